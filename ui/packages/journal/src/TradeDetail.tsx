// The selected trade: its figures, tags, notes and executions.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { tr } from "@halvern/ui";
import { fmtHold, fmtR, signed, tagCategory, type SlimFill, type Trade } from "./model";

const SAVED_MS = 2200;
const BLUR_CANCEL_MS = 160;

const upTo = (v: number, digits: number) => String(Number(v.toFixed(digits)));

export function fmtJournalPrice(p: number): string {
  if (p === 0) return "0";
  const a = Math.abs(p);
  return p.toFixed(a >= 1000 ? 2 : a >= 1 ? 4 : 6);
}

function TagEditor({
  tags,
  side,
  known,
  onChange,
}: {
  tags: string[];
  side: string;
  known: readonly string[];
  onChange: (tags: string[]) => void;
}) {
  const [adding, setAdding] = useState(false);
  const [text, setText] = useState("");
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (blurTimer.current && clearTimeout(blurTimer.current)), []);
  const add = (raw: string) => {
    const tag = raw.trim();
    setAdding(false);
    setText("");
    if (tag === "" || tags.includes(tag)) return;
    onChange([...tags, tag]);
  };
  const suggestions = known.filter(
    (k) => !tags.includes(k) && k.toLowerCase().includes(text.toLowerCase()),
  );
  return (
    <div className="hj-tageditor">
      {tags.map((tag) => (
        <span key={tag} className={`hj-tag hj-tag--${tagCategory(tag)}`}>
          {tag}
          {tag !== side && (
            <button
              aria-label={`Remove ${tag}`}
              onClick={() => onChange(tags.filter((t) => t !== tag))}
            >
              ×
            </button>
          )}
        </span>
      ))}
      {adding ? (
        <span className="hj-tagadd">
          <input
            autoFocus
            placeholder={tr("tag…")}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") add(text);
              if (e.key === "Escape") {
                setAdding(false);
                setText("");
              }
            }}
            onBlur={() => {
              // Late enough for a click on a suggestion to land first.
              blurTimer.current = setTimeout(() => {
                setAdding(false);
                setText("");
              }, BLUR_CANCEL_MS);
            }}
          />
          {suggestions.length > 0 && (
            <span className="hj-suggest" role="listbox">
              {suggestions.map((s) => (
                <button
                  key={s}
                  role="option"
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => add(s)}
                >
                  {s}
                </button>
              ))}
            </span>
          )}
        </span>
      ) : (
        <button className="hj-btn" onClick={() => setAdding(true)}>
          + {tr("ADD")}
        </button>
      )}
    </div>
  );
}

function Notes({ note, onSave }: { note: string; onSave: (note: string) => void }) {
  const [text, setText] = useState(note);
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return (
    <div className="hj-notes">
      <textarea
        placeholder={tr("Setup, signals, plan, reasons to enter…")}
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <div className="hj-notes__foot">
        <button
          className="hj-btn hj-btn--acc"
          onClick={() => {
            onSave(text);
            setSaved(true);
            if (timer.current) clearTimeout(timer.current);
            timer.current = setTimeout(() => setSaved(false), SAVED_MS);
          }}
        >
          {saved ? `✓ ${tr("SAVED")}` : tr("SAVE")}
        </button>
        <span>{tr("{n} chars", { n: text.length })}</span>
      </div>
    </div>
  );
}

function Executions({ trade: t }: { trade: Trade }) {
  const fills: Array<SlimFill & { opening: boolean }> = [
    ...t.openingTrades.map((f) => ({ ...f, opening: true })),
    ...t.closingTrades.map((f) => ({ ...f, opening: false })),
  ].sort((a, b) => a.time - b.time);
  return (
    <div className="hj-execs">
      <h4>
        {tr("EXECUTIONS · {entries} entry / {exits} exit", {
          entries: t.openingTrades.length,
          exits: t.closingTrades.length,
        })}
      </h4>
      <table>
        <thead>
          <tr>
            <th>{tr("TIME")}</th>
            <th>{tr("TYPE")}</th>
            <th>{tr("PRICE")}</th>
            <th>{tr("QTY")}</th>
            <th>{tr("FEE")}</th>
            <th>{tr("VALUE $")}</th>
            <th>{tr("PnL $")}</th>
          </tr>
        </thead>
        <tbody>
          {fills.map((f, i) => {
            const buy = f.opening === (t.side === "LONG");
            const qty = Math.abs(Number(f.qty));
            const price = Number(f.price);
            const pnl = Number(f.realizedPnl);
            return (
              <tr key={`${f.id}-${i}`}>
                <td>
                  {new Date(f.time).toLocaleString("en-GB", {
                    day: "2-digit",
                    month: "short",
                    hour: "2-digit",
                    minute: "2-digit",
                    second: "2-digit",
                  })}
                </td>
                <td className={buy ? "hj-up" : "hj-down"}>{buy ? tr("Buy") : tr("Sell")}</td>
                <td>${fmtJournalPrice(price)}</td>
                <td>{upTo(qty, 4)}</td>
                <td>
                  {Number(f.commission).toFixed(5)} {f.commissionAsset ?? ""}
                </td>
                <td>{(qty * price).toFixed(2)}</td>
                <td className={pnl > 0 ? "hj-up" : pnl < 0 ? "hj-down" : undefined}>
                  {pnl === 0 ? "—" : signed(pnl, 4)}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}

export function TradeDetail({
  trade: t,
  knownTags,
  onChange,
  onJump,
  chart,
}: {
  trade: Trade;
  knownTags: readonly string[];
  onChange: (tags: string[], note: string) => void;
  onJump?: (symbol: string, trade: Trade) => void;
  chart?: ReactNode;
}) {
  const exitLabel = t.status === "open" ? tr("MARK") : tr("EXIT");
  const exitValue = t.exit ?? t.mark ?? t.entry;
  const id = t.id.length > 24 ? t.id.slice(0, 24) + "…" : t.id;
  return (
    <div className="hj-detailin">
      <div className="hj-detail__head">
        <span className={t.side === "LONG" ? "hj-side hj-side--long" : "hj-side hj-side--short"}>
          {t.side}
        </span>
        <b className="hj-sym">
          {t.sym}
          <small>/USDT</small>
        </b>
        <span>
          {t.status === "open" ? tr("open position") : tr("closed {at}", { at: t.closedAt ?? "" })}
        </span>
        {t.paper ? (
          <span className="hj-badge hj-badge--paper">{tr("Paper trade")}</span>
        ) : (
          t.fromService && <span className="hj-badge">{tr("Loaded from Binance")}</span>
        )}
        <span className={t.pnlUsd >= 0 ? "hj-big hj-up" : "hj-big hj-down"}>
          {signed(t.pnlUsd)} $ <small>{tr("incl. commission")}</small>
        </span>
        <span className={t.pnlPct >= 0 ? "hj-up" : "hj-down"}>{signed(t.pnlPct)}%</span>
        {onJump && (
          <button className="hj-btn hj-btn--acc" onClick={() => onJump(t.symbol, t)}>
            {tr("JUMP → CHART")}
          </button>
        )}
      </div>
      <div className="hj-facts">
        <div>
          <small>{tr("ENTRY")}</small>
          <b>{fmtJournalPrice(t.entry)}</b>
        </div>
        <div>
          <small>{exitLabel}</small>
          <b>{fmtJournalPrice(exitValue)}</b>
        </div>
        <div>
          <small>{tr("SIZE")}</small>
          <b>{upTo(t.size, 4)}</b>
        </div>
        {t.status === "closed" && (
          <div>
            <small>R</small>
            <b
              className={t.rMultiple === null ? undefined : t.rMultiple >= 0 ? "hj-up" : "hj-down"}
              title={t.rMultiple === null ? tr("No stop was recorded for this trade") : undefined}
            >
              {fmtR(t.rMultiple)}
            </b>
          </div>
        )}
        {t.holdSec !== null && (
          <div>
            <small>{tr("HOLD")}</small>
            <b>{fmtHold(t.holdSec)}</b>
          </div>
        )}
        <div>
          <small>ID</small>
          <b title={t.id}>{id}</b>
        </div>
      </div>
      <div className="hj-detail__mid">
        {chart}
        <div className="hj-detail__side">
          <h4>{tr("TAGS")}</h4>
          <TagEditor
            tags={t.tags}
            side={t.side}
            known={knownTags}
            onChange={(tags) => onChange(tags, t.note)}
          />
          <h4>{tr("TRADE NOTES")}</h4>
          <Notes note={t.note} onSave={(note) => onChange(t.tags, note)} />
        </div>
      </div>
      {t.openingTrades.length + t.closingTrades.length > 0 && <Executions trade={t} />}
    </div>
  );
}
