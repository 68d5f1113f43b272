// Publishing an idea (the coin, the plan, the thesis and the tags) and editing a posted one's
// words and visibility. The plan itself cannot change after posting: the service tracks it.

import { useEffect, useMemo, useState } from "react";
import { Button, Input, Modal, Segmented, tr } from "@halvern/ui";
import { fetchTickers24h, type Ticker24h } from "../../shared/tickers";
import { useTradableUniverse } from "../../shared/useUniverse";
import { useDrawings } from "../chart/drawings/DrawingProvider";
import type { Drawing } from "../chart/drawings/drawingStore";
import type { PublishDraft, SituationsApi } from "./api";
import {
  computeAvgRR,
  fieldNumber,
  fmtPrice,
  fmtRR,
  MAX_TARGETS,
  PRESET_TAGS,
  toSiteDrawings,
  toSiteIndicators,
  type Situation,
} from "./model";
import { rrTone } from "./parts";
import {
  EditorDrawings,
  NO_EDITOR_STUDIES,
  PlanEditorChart,
  type EditorStudies,
} from "./PlanChart";

export interface PublishPlan {
  side: "LONG" | "SHORT";
  entry?: number;
  sl?: number;
  tps?: number[];
}

export interface SituationEditing {
  id: string;
  title: string;
  summary: string;
  tags: string[];
  isPublic: boolean;
}

export interface PublishSituationModalProps {
  symbol: string;
  initial?: PublishPlan;
  api: SituationsApi;
  onClose: () => void;
  onPublished?: (s: Situation) => void;
  editing?: SituationEditing;
  /** Markup the dialog's chart starts with on the caller's symbol; alerts never leave. */
  drawings?: readonly Drawing[];
  /** Studies the dialog's chart starts with. */
  studies?: { frvp: boolean; globalLevels: boolean };
}

const text = (v: number | undefined) => (v === undefined ? "" : String(v));

/** The post the dialog sends for a plan; null while it cannot be published. */
export function buildDraft(
  f: {
    symbol: string;
    side: "LONG" | "SHORT";
    entry: string;
    sl: string;
    tps: readonly string[];
    title: string;
    summary: string;
    tags: readonly string[];
    isPublic: boolean;
    drawings?: readonly Drawing[];
    studies?: { frvp: boolean; globalLevels: boolean };
  },
  now: number,
): PublishDraft | null {
  const symbol = f.symbol.trim().toUpperCase();
  const entry = fieldNumber(f.entry);
  if (symbol === "" || entry === null || !(entry > 0) || f.title.trim() === "") return null;
  const sl = fieldNumber(f.sl);
  const tps = f.tps.map(fieldNumber).filter((v): v is number => v !== null);
  return {
    id: `t${now.toString(36)}`,
    symbol,
    sym: symbol.endsWith("USDT") ? symbol.slice(0, -4) : symbol,
    side: f.side,
    entry,
    sl,
    tp: tps[0] ?? null,
    tps,
    rr: computeAvgRR(entry, sl, tps, f.side),
    title: f.title.trim(),
    summary: f.summary.trim(),
    tags: [...f.tags],
    isPublic: f.isPublic,
    savedDrawings: toSiteDrawings(f.drawings ?? []),
    indicators: toSiteIndicators(f.studies ?? { frvp: false, globalLevels: false }),
  };
}

export function PublishSituationModal(p: PublishSituationModalProps) {
  return p.editing ? <EditForm {...p} editing={p.editing} /> : <CreateForm {...p} />;
}

function Visibility({ value, onChange }: { value: boolean; onChange: (v: boolean) => void }) {
  return (
    <Segmented
      label={tr("Visibility")}
      value={value ? "public" : "private"}
      options={[
        { value: "public", label: tr("Public") },
        { value: "private", label: tr("Private") },
      ]}
      onChange={(v) => onChange(v === "public")}
    />
  );
}

function TagToggles({ tags, onChange }: { tags: string[]; onChange: (t: string[]) => void }) {
  return (
    <div className="st-tags">
      {PRESET_TAGS.map((t) => {
        const on = tags.includes(t);
        return (
          <button
            key={t}
            type="button"
            className={`st-tag${on ? " st-tone-acc st-tag--on" : ""}`}
            aria-pressed={on}
            onClick={() => onChange(on ? tags.filter((x) => x !== t) : [...tags, t])}
          >
            {tr(t)}
          </button>
        );
      })}
    </div>
  );
}

const failText = (e: unknown, fallback: string) =>
  e instanceof Error && e.message !== "" ? e.message : tr(fallback);

/** The two dialogs' words for the same fields. */
interface IdeaTexts {
  titleHint: string;
  summary: string;
  summaryHint: string;
  tags: string;
}
const EDIT_TEXTS: IdeaTexts = {
  titleHint: "What's the setup?",
  summary: "THESIS",
  summaryHint: "Why this trade — the read, the level, the invalidation…",
  tags: "TAGS",
};
const CREATE_TEXTS: IdeaTexts = {
  titleHint: "One-line thesis…",
  summary: "Summary",
  summaryHint: "Why this setup? Context, triggers, invalidation…",
  tags: "Tags",
};

/** Title, summary, tags and the refusal of either dialog. */
function IdeaFields({
  texts,
  title,
  setTitle,
  summary,
  setSummary,
  tags,
  setTags,
  error,
}: {
  texts: IdeaTexts;
  title: string;
  setTitle: (v: string) => void;
  summary: string;
  setSummary: (v: string) => void;
  tags: string[];
  setTags: (t: string[]) => void;
  error: string | null;
}) {
  return (
    <>
      <label>
        {tr("Title")}
        <Input
          value={title}
          placeholder={tr(texts.titleHint)}
          onChange={(e) => setTitle(e.target.value)}
        />
      </label>
      <label>
        {tr(texts.summary)}
        <textarea
          className="st-textarea"
          value={summary}
          placeholder={tr(texts.summaryHint)}
          onChange={(e) => setSummary(e.target.value)}
        />
      </label>
      <span>{tr(texts.tags)}</span>
      <TagToggles tags={tags} onChange={setTags} />
      {error && <div className="st-tone-bear">{error}</div>}
    </>
  );
}

function EditForm({
  symbol,
  api,
  editing,
  onClose,
  onPublished,
}: PublishSituationModalProps & { editing: SituationEditing }) {
  const [title, setTitle] = useState(editing.title);
  const [summary, setSummary] = useState(editing.summary);
  const [tags, setTags] = useState(editing.tags);
  const [isPublic, setPublic] = useState(editing.isPublic);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = () => {
    setBusy(true);
    setError(null);
    api.edit(editing.id, { title: title.trim(), summary: summary.trim(), tags, isPublic }).then(
      (s) => {
        onPublished?.(s);
        onClose();
      },
      (e: unknown) => {
        setBusy(false);
        setError(failText(e, "Could not publish — try again."));
      },
    );
  };
  return (
    <Modal
      title={tr("Edit situation — {symbol}", { symbol })}
      onClose={onClose}
      width={480}
      footer={
        <>
          <Button onClick={onClose}>{tr("Cancel")}</Button>
          <Button variant="primary" disabled={busy || title.trim() === ""} onClick={save}>
            {tr("Save changes")}
          </Button>
        </>
      }
    >
      <div className="st-form">
        <Visibility value={isPublic} onChange={setPublic} />
        <IdeaFields
          texts={EDIT_TEXTS}
          {...{ title, setTitle, summary, setSummary, tags, setTags, error }}
        />
      </div>
    </Modal>
  );
}

// Tall enough for the chart's full left tool rail.
export const EDITOR_CHART_HEIGHT = 460;

/** The dialog's chart draws into a store of its own, seeded with the caller's markup. */
function CreateForm(p: PublishSituationModalProps) {
  return (
    <EditorDrawings symbol={p.symbol.toUpperCase()} drawings={p.drawings ?? []}>
      <CreateFormBody {...p} />
    </EditorDrawings>
  );
}

function CreateFormBody({
  symbol: initialSymbol,
  initial,
  api,
  onClose,
  onPublished,
  studies: initialStudies,
}: PublishSituationModalProps) {
  const [symbol, setSymbol] = useState(initialSymbol.toUpperCase());
  const [studies, setStudies] = useState<EditorStudies>({
    ...NO_EDITOR_STUDIES,
    ...initialStudies,
  });
  // The markup drawn for the symbol on show is what is published.
  const drawings = useDrawings().drawings[symbol];
  const [side, setSide] = useState<"LONG" | "SHORT">(initial?.side ?? "LONG");
  const [entry, setEntry] = useState(text(initial?.entry));
  const [sl, setSl] = useState(text(initial?.sl));
  const [tps, setTps] = useState<string[]>(
    initial?.tps && initial.tps.length > 0 ? initial.tps.map(String) : [""],
  );
  const [title, setTitle] = useState("");
  const [summary, setSummary] = useState("");
  const [tags, setTags] = useState<string[]>([]);
  const [isPublic, setPublic] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [tickers, setTickers] = useState<Map<string, Ticker24h> | null>(null);
  const universe = useTradableUniverse();

  useEffect(() => {
    let alive = true;
    fetchTickers24h().then(
      (m) => alive && setTickers(m),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);

  const picks = useMemo(() => {
    const q = query.trim().toUpperCase();
    const symbols = universe.map((u) => u.symbol);
    if (q !== "") {
      return symbols
        .filter((s) => s.includes(q))
        .slice(0, 8)
        .map((s) => ({ symbol: s, last: tickers?.get(s)?.last ?? null }));
    }
    return symbols
      .map((s) => ({ symbol: s, vol: tickers?.get(s)?.quoteVolume ?? 0 }))
      .sort((a, b) => b.vol - a.vol)
      .slice(0, 8)
      .map((x) => ({ symbol: x.symbol, last: tickers?.get(x.symbol)?.last ?? null }));
  }, [query, universe, tickers]);

  const pick = (s: string, last: number | null) => {
    setSymbol(s);
    if (last !== null && Number.isFinite(last)) setEntry(String(last));
    setSl("");
    setTps([""]);
  };

  const targets = tps.map(fieldNumber).filter((v): v is number => v !== null);
  const rr = computeAvgRR(fieldNumber(entry), fieldNumber(sl), targets, side);
  const form = { symbol, side, entry, sl, tps, title, summary, tags, isPublic, drawings, studies };
  const plan = { side, entry: fieldNumber(entry), sl: fieldNumber(sl), tps: targets };
  const ready = buildDraft(form, 0) !== null;

  const publish = () => {
    const draft = buildDraft(form, Date.now());
    if (!draft) return;
    setBusy(true);
    setError(null);
    api.publish(draft).then(
      (s) => {
        onPublished?.(s);
        onClose();
      },
      (e: unknown) => {
        setBusy(false);
        setError(failText(e, "Could not publish — try again."));
      },
    );
  };

  return (
    <Modal
      title={
        <span>
          {tr("Publish a market situation")}{" "}
          <span className="st-dim">{tr("Pick a coin · set your plan · add tags · publish")}</span>
        </span>
      }
      onClose={onClose}
      width={1100}
      footer={
        <>
          <Visibility value={isPublic} onChange={setPublic} />
          <span className="st-grow" />
          <Button onClick={onClose}>{tr("Cancel")}</Button>
          <Button variant="primary" disabled={busy || !ready} onClick={publish}>
            {isPublic ? tr("Publish situation") : tr("Save private")}
          </Button>
        </>
      }
    >
      <div className="st-publish">
        <div className="st-coins">
          <Input
            value={query}
            placeholder={tr("Search…")}
            aria-label={tr("Search…")}
            onChange={(e) => setQuery(e.target.value.toUpperCase())}
          />
          {picks.map((c) => (
            <button
              key={c.symbol}
              type="button"
              className={`st-chip${c.symbol === symbol ? " st-tone-acc" : ""}`}
              onClick={() => pick(c.symbol, c.last)}
            >
              {c.symbol}
              {c.last !== null && <span className="st-dim"> {fmtPrice(c.last)}</span>}
            </button>
          ))}
          {query.trim() !== "" && picks.length === 0 && (
            <span className="st-dim">{tr("no match")}</span>
          )}
          <b className="st-publish__symbol">{symbol}</b>
        </div>
        <div className="st-plan">
          <Segmented
            label={tr("Direction")}
            value={side}
            options={[
              { value: "LONG", label: "LONG" },
              { value: "SHORT", label: "SHORT" },
            ]}
            onChange={setSide}
          />
          <label>
            {tr("Entry")}
            <Input mono value={entry} onChange={(e) => setEntry(e.target.value)} />
          </label>
          <label>
            {tr("Stop loss")}
            <Input mono value={sl} onChange={(e) => setSl(e.target.value)} />
          </label>
          {tps.map((t, i) => (
            <label key={i}>
              {tps.length > 1 ? `TP${i + 1}` : tr("Take profit")}
              <Input
                mono
                value={t}
                onChange={(e) => setTps(tps.map((x, j) => (j === i ? e.target.value : x)))}
              />
              {tps.length > 1 && (
                <button
                  type="button"
                  className="st-iconbtn"
                  aria-label={tr("Remove target")}
                  onClick={() => setTps(tps.filter((_, j) => j !== i))}
                >
                  ×
                </button>
              )}
            </label>
          ))}
          {tps.length < MAX_TARGETS && (
            <Button size="sm" variant="ghost" onClick={() => setTps([...tps, ""])}>
              {tr("+ Add target")}
            </Button>
          )}
          <span className={`st-metric__value st-tone-${rrTone(rr)}`}>R:R {fmtRR(rr)}</span>
        </div>
        <div className="st-publish__main">
          <PlanEditorChart
            symbol={symbol}
            plan={plan}
            height={EDITOR_CHART_HEIGHT}
            studies={studies}
            onToggleStudy={(k) => setStudies((v) => ({ ...v, [k]: !v[k] }))}
          />
          <div className="st-form">
            <IdeaFields
              texts={CREATE_TEXTS}
              {...{ title, setTitle, summary, setSummary, tags, setTags, error }}
            />
          </div>
        </div>
      </div>
    </Modal>
  );
}
