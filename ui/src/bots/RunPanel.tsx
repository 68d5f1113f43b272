// A test run of a certified script on one symbol: the mode, the service-held key for a LIVE run,
// the script's declared parameters through the parameter form, and run (create, then start).
// A LIVE run starts only after the trader confirms the key's account and the risk per trade, and
// the start carries that confirmation. A refusal of the service shows under the form with its own
// words.

import { useEffect, useState } from "react";
import {
  Button,
  Dropdown,
  Input,
  ParamsForm,
  paramOverrides,
  paramValue,
  paramsInvalid,
  tr,
  type ParamMeta,
} from "@halvern/ui";
import { confirmDialog } from "../shared/dialogs";
import { botsApi, type LiveConfirmation } from "./botsApi";
import type { BotInstance, BotKey, BotScript, InstanceMode } from "./botsTypes";

export interface RunPanelProps {
  script: BotScript;
  onStarted: (instance: BotInstance) => void;
}

type ParamsState = readonly ParamMeta[] | "loading" | "unavailable";

export interface RunReadiness {
  certified: boolean;
  mode: InstanceMode;
  keyId: string | null;
  hasValidation: boolean;
  params: ParamsState;
  values: Readonly<Record<string, number>>;
  busy: boolean;
}

/** Whether run is offered: a certified script, a key for LIVE and a validation report, the
 *  parameters loaded and every typed value valid. */
export function canRun(r: RunReadiness): boolean {
  if (!r.certified || r.busy || r.params === "loading") return false;
  if (r.mode === "LIVE" && (r.keyId === null || !r.hasValidation)) return false;
  return !(Array.isArray(r.params) && paramsInvalid(r.params as ParamMeta[], r.values));
}

/** The risk per trade a run will trade with: its RISK_PCT as typed or by default, null when the
 *  script declares none. */
export function runRiskPct(
  params: readonly ParamMeta[] | null,
  values: Readonly<Record<string, number>>,
): number | null {
  const risk = params?.find((p) => p.name === "RISK_PCT");
  return risk === undefined ? null : paramValue(risk, values);
}

export function RunPanel({ script, onStarted }: RunPanelProps) {
  const [symbol, setSymbol] = useState("BTCUSDT");
  const [mode, setMode] = useState<InstanceMode>("PAPER");
  const [keys, setKeys] = useState<BotKey[]>([]);
  const [keyId, setKeyId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [params, setParams] = useState<ParamsState>("unavailable");
  const [values, setValues] = useState<Record<string, number>>({});
  const certified = script.status === "CERTIFIED";

  useEffect(() => {
    botsApi.listKeys().then(setKeys, () => undefined);
  }, []);

  // A new id, verdict or parse means other parameters: the typed values go with the old ones.
  const paramsKey = `${script.id}\u0000${script.status}\u0000${script.astHash ?? ""}`;
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  if (paramsKey !== loadedFor) {
    setLoadedFor(paramsKey);
    setValues({});
    setParams(certified ? "loading" : "unavailable");
  }
  useEffect(() => {
    if (!certified) return;
    let live = true;
    botsApi.getScriptParams(script.id).then(
      (reply) => {
        if (live) setParams(reply.params ?? "unavailable");
      },
      () => {
        if (live) setParams("unavailable");
      },
    );
    return () => {
      live = false;
    };
  }, [paramsKey, certified, script.id]);

  const ready = canRun({
    certified,
    mode,
    keyId,
    hasValidation: script.validationReport !== null,
    params,
    values,
    busy,
  });

  const confirmLive = async (): Promise<LiveConfirmation | null> => {
    const key = keys.find((k) => k.id === keyId);
    if (key === undefined) return null;
    const riskPct = runRiskPct(Array.isArray(params) ? (params as ParamMeta[]) : null, values);
    const yes = await confirmDialog({
      title: tr("Start a LIVE run?"),
      message: tr(
        "The bot will trade real money on {symbol} with the account “{account}”. Risk per trade: {risk}. Every entry goes out with its stop; stop closes the run's position at market.",
        {
          symbol,
          account: key.label,
          risk: riskPct === null ? tr("set by the script") : `${riskPct}%`,
        },
      ),
      confirmLabel: tr("Start LIVE"),
    });
    return yes ? { account: key.label, riskPct } : null;
  };

  const run = async () => {
    let confirm: LiveConfirmation | undefined;
    if (mode === "LIVE") {
      const confirmed = await confirmLive();
      if (confirmed === null) return;
      confirm = confirmed;
    }
    setBusy(true);
    setError(null);
    try {
      const created = await botsApi.createInstance({
        scriptId: script.id,
        symbol,
        mode,
        ...(mode === "LIVE" && keyId !== null ? { keyId } : {}),
        params: Array.isArray(params) ? paramOverrides(params as ParamMeta[], values) : {},
      });
      onStarted(await botsApi.startInstance(created.id, confirm));
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  if (!certified) {
    return (
      <div style={{ color: "var(--low)" }}>{tr("Script is not CERTIFIED — compile it first.")}</div>
    );
  }
  return (
    <div style={{ display: "grid", gap: 8 }}>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 8, alignItems: "center" }}>
        <label style={{ display: "flex", gap: 4, alignItems: "center" }}>
          <span>{tr("Symbol")}</span>
          <Input mono value={symbol} onChange={(e) => setSymbol(e.target.value.toUpperCase())} />
        </label>
        <Dropdown<InstanceMode>
          label={tr("Mode")}
          value={mode}
          options={[
            { value: "PAPER", label: "PAPER" },
            { value: "LIVE", label: "LIVE" },
          ]}
          onChange={setMode}
        />
        {mode === "LIVE" &&
          (keys.length === 0 ? (
            <span style={{ color: "var(--low)" }}>{tr("no saved keys")}</span>
          ) : (
            <Dropdown
              label={tr("Key")}
              value={keyId ?? ""}
              options={[
                { value: "", label: tr("— select a key —") },
                ...keys.map((k) => ({ value: k.id, label: k.label })),
              ]}
              onChange={(v) => setKeyId(v === "" ? null : v)}
            />
          ))}
      </div>
      <div style={{ display: "grid", gap: 4 }}>
        <strong>{tr("Bot settings")}</strong>
        {params === "loading" && <span>{tr("Loading settings…")}</span>}
        {params === "unavailable" && (
          <span style={{ color: "var(--low)" }}>
            {tr("Settings are unavailable right now — the bot will run with its defaults.")}
          </span>
        )}
        {Array.isArray(params) && (
          <ParamsForm
            params={params as ParamMeta[]}
            values={values}
            onChange={setValues}
            disabled={busy}
          />
        )}
      </div>
      <div>
        <Button variant="primary" disabled={!ready} onClick={() => void run()}>
          {busy ? tr("starting…") : tr("run")}
        </Button>
      </div>
      {error !== null && (
        <div role="alert" style={{ color: "var(--bear)" }}>
          {error}
        </div>
      )}
    </div>
  );
}
