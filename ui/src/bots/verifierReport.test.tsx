// The verifier report's verdicts and where each finding points: a compile error at its line and
// column (or its code when the compile could not place it), a verifier finding as a card.

import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import type { BotScript, CompileError } from "./botsTypes";
import { VerifierReport } from "./VerifierReport";

const script = (status: BotScript["status"], report: BotScript["report"]): BotScript => ({
  id: "s1",
  name: "MyBot",
  source: "",
  builderJson: null,
  version: 1,
  astHash: null,
  status,
  report,
  createdAt: "2026-01-01T00:00:00Z",
  updatedAt: "2026-01-01T00:00:00Z",
  bookRequired: false,
  validationReport: null,
  validationPendingSince: null,
  validationSymbol: null,
});

afterEach(cleanup);

describe("verifier report", () => {
  it.each<[string, CompileError, string]>([
    ["line and column", { code: "SYNTAX", message: "expected :", line: 4, col: 12 }, "line 4:12"],
    ["a line alone", { code: "SYNTAX", message: "expected :", line: 4 }, "line 4"],
    ["no place", { code: "EMPTY", message: "no handler" }, "EMPTY"],
  ])("shows a compile error with %s", (_, error, place) => {
    const { container } = render(<VerifierReport script={script("REJECTED", [error])} />);
    const row = container.querySelector("[data-compile-error]");
    expect(row?.firstElementChild?.textContent).toBe(place);
    expect(row?.lastElementChild?.textContent).toBe(error.message);
  });

  it.each<[BotScript["status"], BotScript["report"], string]>([
    ["DRAFT", null, "Not compiled yet"],
    ["CERTIFIED", null, "CERTIFIED"],
    [
      "REJECTED",
      [{ code: "NO_SL", goal: "every entry has a stop", line: 9, col: 8, scenario: "LONG entry" }],
      "line 9:8",
    ],
  ])("shows a %s script", (status, report, shown) => {
    const { container } = render(<VerifierReport script={script(status, report)} />);
    expect(container.textContent).toContain(shown);
  });
});
