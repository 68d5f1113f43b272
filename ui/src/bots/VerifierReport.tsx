// The verdict of the service's compile on a script: not compiled yet, certified, or rejected with
// the verifier's findings or the compile errors.

import { tr } from "@halvern/ui";
import { isReportItems, type BotScript, type CompileError, type ReportItem } from "./botsTypes";

export function VerifierReport({ script }: { script: BotScript }) {
  if (script.status !== "CERTIFIED" && script.status !== "REJECTED") {
    return (
      <div style={{ padding: 16, color: "var(--mid)" }}>
        <div>{tr("Not compiled yet")}</div>
        <div style={{ color: "var(--low)" }}>
          {tr("Press “Compile” or Ctrl+Enter in the editor")}
        </div>
      </div>
    );
  }
  const certified = script.status === "CERTIFIED";
  const report = script.report ?? [];
  return (
    <div style={{ padding: 16, display: "grid", gap: 8, alignContent: "start" }}>
      <div
        data-verdict={script.status}
        style={{ fontSize: 28, fontWeight: 700, color: certified ? "var(--bull)" : "var(--bear)" }}
      >
        {script.status}
      </div>
      <div style={{ color: "var(--mid)" }}>{script.name}</div>
      {certified && (
        <div>
          {tr(
            "The verifier found no scenario that violates the checked properties (stop-loss, risk limits, stop-distance bound).",
          )}
        </div>
      )}
      {!certified &&
        isReportItems(report) &&
        report.map((item: ReportItem, i) => (
          <div
            key={i}
            data-report-item
            style={{ border: "1px solid var(--line)", borderRadius: 6, padding: 8 }}
          >
            <div style={{ color: "var(--low)" }}>
              {tr("line")} {item.line}:{item.col}
            </div>
            <div style={{ fontWeight: 600 }}>{item.goal}</div>
            <div>{item.scenario}</div>
            <div style={{ color: "var(--low)" }}>{item.code}</div>
          </div>
        ))}
      {!certified &&
        !isReportItems(report) &&
        (report as CompileError[]).map((e, i) => (
          <div key={i} data-compile-error style={{ display: "flex", gap: 8 }}>
            <span style={{ color: "var(--low)" }}>
              {e.line === undefined
                ? e.code
                : `${tr("line")} ${e.line}${e.col === undefined ? "" : `:${e.col}`}`}
            </span>
            <span>{e.message}</span>
          </div>
        ))}
    </div>
  );
}
