// A bot described in words: the service writes, compiles and verifies it and returns source only
// for a certified script; every refusal shows as the text for its code.

import { useState } from "react";
import { Button, Modal, tr } from "@halvern/ui";
import { ApiError } from "../services/api";
import { botsApi } from "./botsApi";
import type { AiResult } from "./botsTypes";

export const AI_MIN_CHARS = 10;
export const AI_MAX_CHARS = 1500;

const ERROR_TEXTS: Readonly<Record<string, string>> = {
  daily_max: "You reached the daily AI generation limit. More tomorrow.",
  ai_paused: "AI generation is paused until 00:00 UTC.",
  busy: "A generation is already running.",
  ai_unavailable:
    "AI generation needs a model server: start the service with HALVERN_SERVICE_AI_URL (an OpenAI-compatible chat-completions API, such as http://127.0.0.1:8080/v1) and HALVERN_SERVICE_AI_MODEL, and HALVERN_SERVICE_AI_KEY when the model server asks for a key.",
  bad_description: "Describe the bot in 10 to 1500 characters.",
};

/** The text for a failed generation: by the service's code, or no answer at all. */
export function aiErrorText(failure: unknown): string {
  if (failure instanceof ApiError) {
    const known = ERROR_TEXTS[failure.message];
    return tr(known ?? "AI generation failed. Try again in a minute.");
  }
  return tr("The server did not answer.");
}

export interface AiDescribeModalProps {
  onCreate: (name: string, source: string) => void;
  onClose: () => void;
}

export function AiDescribeModal({ onCreate, onClose }: AiDescribeModalProps) {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<AiResult | null>(null);
  const [error, setError] = useState<string | null>(null);

  const generate = async () => {
    setBusy(true);
    setError(null);
    setResult(null);
    try {
      setResult(await botsApi.generateWithAi(text));
    } catch (failure) {
      setError(aiErrorText(failure));
    } finally {
      setBusy(false);
    }
  };

  const certified = result?.status === "CERTIFIED" && typeof result.source === "string";
  const footer = (
    <>
      <Button variant="ghost" onClick={onClose}>
        {tr("Cancel")}
      </Button>
      {certified ? (
        <Button
          variant="primary"
          onClick={() => onCreate(result.name || "AI bot", result.source as string)}
        >
          {tr("Create script")}
        </Button>
      ) : (
        <Button
          variant="primary"
          disabled={busy || text.trim().length < AI_MIN_CHARS}
          onClick={() => void generate()}
        >
          {busy ? tr("Generating…") : tr("Generate")}
        </Button>
      )}
    </>
  );
  return (
    <Modal title={tr("Describe your bot")} width={560} onClose={onClose} footer={footer}>
      <div style={{ display: "grid", gap: 8 }}>
        <p style={{ margin: 0, color: "var(--mid)" }}>
          {tr(
            "Say when to enter, which coin and timeframe, and where the stop goes. The result is compiled and verified before you see it.",
          )}
        </p>
        <textarea
          className="ht-input"
          rows={6}
          maxLength={AI_MAX_CHARS}
          value={text}
          placeholder={tr(
            "Buy ETH on the 15 minute chart when RSI drops below 30 with a volume spike. Stop 2 ATR below the entry.",
          )}
          onChange={(e) => {
            setText(e.target.value);
            setResult(null);
            setError(null);
          }}
        />
        {error !== null && (
          <div role="alert" style={{ color: "var(--bear)" }}>
            {error}
          </div>
        )}
        {result && (
          <div data-ai-result style={{ display: "grid", gap: 4 }}>
            <strong>{certified ? result.name || "AI bot" : tr("No bot")}</strong>
            <span>{result.status}</span>
            <span>{certified ? result.summary : result.message}</span>
            {!certified && (result.problems ?? []).length > 0 && (
              <ul data-ai-problems style={{ margin: 0, paddingLeft: 18, color: "var(--mid)" }}>
                {(result.problems ?? []).map((p, i) => (
                  <li key={i}>{p}</li>
                ))}
              </ul>
            )}
          </div>
        )}
      </div>
    </Modal>
  );
}
