// The risk guards: the real gate's limits on `get_risk_state` / `set_risk_config`, the paper
// account's own lock (saved at once, it never reaches the gate), the default leverage and the
// service's drawdown-watcher switch. Nothing is sent before the gate answered,
// so zero limits can never reach the real gate from a pane that has not loaded.

import { useEffect, useState, useSyncExternalStore } from "react";
import { Button, Input, tr } from "@halvern/ui";
import { confirmDialog } from "../../shared/dialogs";
import { invoke } from "../../shared/ipc";
import {
  getPaperRiskConfig,
  setPaperRiskConfig,
  subscribePaperRisk,
} from "../../trading/paper/paperRisk";
import { asRiskLockState, pushTradeGuardSyncNow, useRiskLock } from "../../trading/riskLock";
import {
  loadDefaultLeverage,
  loadTradeGuardEnabled,
  saveDefaultLeverage,
  saveTradeGuardEnabled,
} from "../../trading/riskSettings";
import { CommitNumber } from "../window/SettingControl";

export interface RiskGuards {
  maxPositionUsd: number;
  dailyLossLimitUsd: number;
  requireSl: boolean;
  tiltLossStreak: number;
  tiltWindowMin: number;
  tiltLockMin: number;
}

const START: RiskGuards = {
  maxPositionUsd: 0,
  dailyLossLimitUsd: 0,
  requireSl: false,
  tiltLossStreak: 3,
  tiltWindowMin: 10,
  tiltLockMin: 30,
};

const num = (v: unknown, fallback: number): number =>
  typeof v === "number" && Number.isFinite(v) ? v : fallback;

/** The guards a `get_risk_state` reply holds, over the starting values. */
export function guardsFromState(reply: unknown): RiskGuards {
  const r = (typeof reply === "object" && reply !== null ? reply : {}) as Record<string, unknown>;
  return {
    maxPositionUsd: num(r.maxPositionUsd, START.maxPositionUsd),
    dailyLossLimitUsd: num(r.dailyLossLimitUsd, START.dailyLossLimitUsd),
    requireSl: r.requireSl === true,
    tiltLossStreak: num(r.tiltLossStreak, START.tiltLossStreak),
    tiltWindowMin: num(r.tiltWindowMin, START.tiltWindowMin),
    tiltLockMin: num(r.tiltLockMin, START.tiltLockMin),
  };
}

/** The text of the first guard the gate would not take, or null. Limits are finite numbers of at
 *  least 0; the tilt fields are whole numbers (the window and the lock at least 1). */
export function guardsError(g: RiskGuards): string | null {
  if (!Number.isFinite(g.maxPositionUsd) || g.maxPositionUsd < 0) {
    return tr("Max position must be a number of at least 0");
  }
  if (!Number.isFinite(g.dailyLossLimitUsd) || g.dailyLossLimitUsd < 0) {
    return tr("Daily loss limit must be a number of at least 0");
  }
  const whole = (n: number, min: number) => Number.isInteger(n) && n >= min;
  if (!whole(g.tiltLossStreak, 0) || !whole(g.tiltWindowMin, 1) || !whole(g.tiltLockMin, 1)) {
    return tr("Tilt-lock fields must be whole numbers");
  }
  return null;
}

// The latest time a date can hold; a lock past it (the gate's lock after a damaged risk file) has
// no end of its own.
const LAST_DATE_MS = 8.64e15;

/** Whether saving `guards` ends the daily loss lock in force: the gate drops a lock with an end
 *  once the limit is 0 or below (it is then off), at its next refresh. The lock without an end
 *  stays until "Unlock trading…". */
export function endsDailyLock(lockedUntilMs: number | null | undefined, g: RiskGuards): boolean {
  return (
    typeof lockedUntilMs === "number" && lockedUntilMs < LAST_DATE_MS && !(g.dailyLossLimitUsd > 0)
  );
}

function timeText(ms: number): string {
  if (ms >= LAST_DATE_MS) return tr("it is unlocked here");
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getUTCFullYear()}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())} ${two(d.getUTCHours())}:${two(d.getUTCMinutes())} UTC`;
}

/** A limit taken as typed: anything but a number is kept as NaN and refused on save. The pane
 *  mounts it again once the gate answered, so it starts from the gate's value. */
function LimitField({
  value,
  onChange,
  label,
}: {
  value: number;
  onChange: (n: number) => void;
  label: string;
}) {
  const [text, setText] = useState(String(value));
  return (
    <Input
      mono
      aria-label={label}
      style={{ width: 96 }}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        const t = e.target.value.trim();
        onChange(t === "" ? NaN : Number(t.replace(",", ".")));
      }}
    />
  );
}

export function RiskGuardsPane() {
  const lock = useRiskLock();
  const [guards, setGuards] = useState<RiskGuards>(START);
  const [loaded, setLoaded] = useState(false);
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const [leverage, setLeverage] = useState(loadDefaultLeverage);
  const [watcher, setWatcher] = useState(loadTradeGuardEnabled);

  useEffect(() => {
    let live = true;
    invoke("get_risk_state").then(
      (reply) => {
        if (!live || asRiskLockState(reply) === null) return;
        setGuards(guardsFromState(reply));
        setLoaded(true);
      },
      (err: unknown) => console.warn("[settings] risk", err),
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (status === null || status.error) return;
    const t = setTimeout(() => setStatus(null), 1500);
    return () => clearTimeout(t);
  }, [status]);

  const patch = (p: Partial<RiskGuards>) => setGuards((g) => ({ ...g, ...p }));

  const save = () => {
    if (!loaded) return;
    const problem = guardsError(guards);
    if (problem !== null) {
      setStatus({ text: problem, error: true });
      return;
    }
    const store = () =>
      invoke("set_risk_config", { config: guards }).then(
        () => {
          setStatus({ text: tr("Saved"), error: false });
          // The gate does not announce a new configuration; asking for it tells every window.
          invoke("get_risk_state").catch(() => {});
        },
        (err: unknown) => {
          console.warn("[settings] risk", err);
          setStatus({ text: String(err instanceof Error ? err.message : err), error: true });
        },
      );
    // A limit of 0 ends the daily lock in force: that is an unlock, asked for as one.
    if (endsDailyLock(lock.lockedUntilMs, guards)) {
      void confirmDialog({
        title: tr("Unlock trading?"),
        message: tr(
          "A daily loss limit of 0 switches the limit off: the risk gate's lock ends now. Today's realized loss stays as it is.",
        ),
        confirmLabel: tr("Unlock trading"),
        tone: "danger",
      }).then((yes) => {
        if (yes) void store();
      });
      return;
    }
    void store();
  };

  const unlock = () => {
    void confirmDialog({
      title: tr("Unlock trading?"),
      message: tr(
        "The risk gate's lock ends now and today's realized loss starts again from 0. The limits stay as they are.",
      ),
      confirmLabel: tr("Unlock trading"),
      tone: "danger",
    }).then((yes) => {
      if (!yes) return;
      invoke("unlock_risk").then(
        () => invoke("get_risk_state").catch(() => {}),
        (err: unknown) =>
          setStatus({ text: String(err instanceof Error ? err.message : err), error: true }),
      );
    });
  };

  const until = lock.lockedUntilMs ?? lock.tiltLockedUntilMs ?? null;

  return (
    <div className="ht-riskpane">
      {lock.tradingBlocked && (
        <div className="ht-riskpane__blocked" role="alert">
          <span>
            {tr("Trading is blocked")}: {lock.blockedReason ?? tr("risk gate")}
            {typeof until === "number" && ` — ${tr("until")} ${timeText(until)}`}
          </span>
          <Button size="sm" variant="danger" onClick={unlock}>
            {tr("Unlock trading…")}
          </Button>
        </div>
      )}
      <div className="ht-riskpane__cols">
        <div className="ht-riskpane__col">
          <div className="ht-riskpane__hd">{tr("Real account")}</div>
          <label className="ht-riskpane__check">
            <input
              type="checkbox"
              checked={guards.requireSl}
              onChange={(e) => patch({ requireSl: e.target.checked })}
            />
            {tr("Require a stop-loss to enter")}
          </label>
          <div className="ht-riskpane__row">
            <span>{tr("Max position, USD")}</span>
            <LimitField
              key={loaded ? "gate" : "start"}
              label={tr("Max position, USD")}
              value={guards.maxPositionUsd}
              onChange={(n) => patch({ maxPositionUsd: n })}
            />
          </div>
          <div className="ht-riskpane__row">
            <span>{tr("Daily loss limit, USD (0 = off)")}</span>
            <LimitField
              key={loaded ? "gate" : "start"}
              label={tr("Daily loss limit, USD (0 = off)")}
              value={guards.dailyLossLimitUsd}
              onChange={(n) => patch({ dailyLossLimitUsd: n })}
            />
          </div>
          <div
            className="ht-riskpane__row"
            data-tip={tr(
              "N losing fills in a row, all within the window, locks new orders for the lock duration.",
            )}
          >
            <span>{tr("Tilt-lock — losses in a row (0 = off)")}</span>
          </div>
          <TiltFields
            labels={[tr("Losses in a row"), tr("Window, min"), tr("Lock, min")]}
            value={guards}
            onChange={patch}
          />
          <div className="ht-riskpane__save">
            <Button size="sm" variant="primary" disabled={!loaded} onClick={save}>
              {loaded ? tr("Save guards") : tr("Loading…")}
            </Button>
            {status !== null && (
              <span className="ht-riskpane__status" data-error={status.error ? "true" : undefined}>
                {status.text}
              </span>
            )}
          </div>
        </div>
        <div className="ht-riskpane__col">
          <div className="ht-riskpane__hd">{tr("Paper account")}</div>
          <PaperGuards />
          <div
            className="ht-riskpane__row"
            data-tip={tr(
              "Set on opening a symbol when the exchange's value differs; the per-symbol chip still overrides it.",
            )}
          >
            <span>{tr("Default leverage")}</span>
            <CommitNumber
              label={tr("Default leverage")}
              value={leverage}
              min={1}
              width={60}
              onCommit={(n) => {
                saveDefaultLeverage(n);
                setLeverage(loadDefaultLeverage());
              }}
            />
          </div>
        </div>
      </div>
      <label
        className="ht-riskpane__check"
        data-tip={tr(
          "Sends the real daily loss limit and today's loss to the service with each risk update. While this is on and the service keeps your Binance key, the service closes every losing Binance USD-M position by market once today's loss (realized plus open) reaches the daily limit, also while the terminal is closed.",
        )}
      >
        <input
          type="checkbox"
          checked={watcher}
          onChange={(e) => {
            saveTradeGuardEnabled(e.target.checked);
            setWatcher(loadTradeGuardEnabled());
            pushTradeGuardSyncNow();
          }}
        />
        {tr("Server-side drawdown watcher")}
      </label>
    </div>
  );
}

/** The paper account's lock, each field saved as it is committed; an empty limit counts as 0. */
function PaperGuards() {
  const cfg = useSyncExternalStore(subscribePaperRisk, getPaperRiskConfig);
  return (
    <>
      <div
        className="ht-riskpane__row"
        data-tip={tr(
          "The paper account's own lock, separate from the real one. Once today's paper losses reach it, new paper entries are blocked until 00:00 UTC.",
        )}
      >
        <span>{tr("Daily loss limit, USD (0 = off)")}</span>
        <PaperLimitField
          value={cfg.dailyLossLimitUsd}
          onCommit={(n) => setPaperRiskConfig({ dailyLossLimitUsd: Math.max(0, n) })}
        />
      </div>
      <div
        className="ht-riskpane__row"
        data-tip={tr("Same rule as the real gate's tilt-lock, applied to paper closes only.")}
      >
        <span>{tr("Tilt-lock — losses in a row (0 = off)")}</span>
      </div>
      <TiltFields
        labels={[tr("Paper losses in a row"), tr("Paper window, min"), tr("Paper lock, min")]}
        value={cfg}
        onChange={setPaperRiskConfig}
      />
    </>
  );
}

/** The paper daily limit: committed on blur or Enter, an empty field as 0, a negative one as 0. */
function PaperLimitField({ value, onCommit }: { value: number; onCommit: (n: number) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const commit = () => {
    if (draft === null) return;
    const t = draft.trim();
    const n = t === "" ? 0 : Number(t.replace(",", "."));
    setDraft(null);
    if (Number.isFinite(n)) onCommit(n);
  };
  return (
    <Input
      mono
      aria-label={tr("Paper daily loss limit, USD")}
      style={{ width: 96 }}
      value={draft ?? String(value)}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === "Enter") commit();
      }}
    />
  );
}

interface Tilt {
  tiltLossStreak: number;
  tiltWindowMin: number;
  tiltLockMin: number;
}

/** A losing-streak lock's three fields, as whole numbers: the streak from 0 (off), the window
 *  and the lock from 1 minute. */
function TiltFields({
  labels,
  value,
  onChange,
}: {
  labels: [string, string, string];
  value: Tilt;
  onChange: (patch: Partial<Tilt>) => void;
}) {
  const [streak, windowMin, lockMin] = labels;
  return (
    <div className="ht-riskpane__tilt">
      <CommitNumber
        label={streak}
        value={value.tiltLossStreak}
        min={0}
        width={52}
        onCommit={(n) => onChange({ tiltLossStreak: Math.max(0, Math.round(n)) })}
      />
      <span>{tr("losses in")}</span>
      <CommitNumber
        label={windowMin}
        value={value.tiltWindowMin}
        min={1}
        width={52}
        onCommit={(n) => onChange({ tiltWindowMin: Math.max(1, Math.round(n)) })}
      />
      <span>{tr("min → lock")}</span>
      <CommitNumber
        label={lockMin}
        value={value.tiltLockMin}
        min={1}
        width={52}
        onCommit={(n) => onChange({ tiltLockMin: Math.max(1, Math.round(n)) })}
      />
      <span>{tr("min")}</span>
    </div>
  );
}
