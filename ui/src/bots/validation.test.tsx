// The 7-day validation of a certified script: its report, the days elapsed while it runs, and a
// start that goes out only after the trader confirmed it, with the service's refusal shown.

import { act } from "react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { cleanup, click, render } from "@halvern/ui/testing";
import type { BotScript, ValidationReport } from "./botsTypes";
import { startFakeBotService, type FakeBotService, type ServiceAnswer } from "./botServiceFake";

const WAIT = { timeout: 5000 };

const base: BotScript = {
  id: "s1",
  name: "P",
  source: "",
  builderJson: null,
  version: 1,
  astHash: "h",
  status: "CERTIFIED",
  report: null,
  createdAt: "",
  updatedAt: "",
  bookRequired: false,
  validationReport: null,
  validationPendingSince: null,
  validationSymbol: null,
};

const report: ValidationReport = {
  source: "paper",
  symbol: "ETHUSDT",
  windowDays: 7,
  trades: 12,
  winRate: 58.3,
  avgR: -0.0421,
  profitFactor: null,
  maxDrawdownR: 2,
  generatedAt: "",
};

let service: FakeBotService;
let status: ServiceAnswer = { body: { ready: false } };
let startAnswer: ServiceAnswer = { body: {} };
let views: typeof import("./ValidationPanel");
let dialogs: typeof import("../shared/dialogs");

beforeAll(async () => {
  service = await startFakeBotService(({ url }) => {
    if (url === "/bots/s1/validation-status") return status;
    if (url === "/bots/s1/validation/start-wait") return startAnswer;
    return { status: 404, body: { error: "not found" } };
  });
  views = await import("./ValidationPanel");
  dialogs = await import("../shared/dialogs");
});
afterAll(() => service.close());
afterEach(() => {
  cleanup();
  service.writes.length = 0;
});

const settle = (check: () => void) =>
  vi.waitFor(async () => {
    await act(async () => {});
    check();
  }, WAIT);
const buttonOf = (label: string) =>
  [...document.querySelectorAll("button")].find((b) => b.textContent === label);

describe("validation panel", () => {
  it.each<[string, Partial<BotScript>, ServiceAnswer, string]>([
    [
      "a report",
      { validationReport: report },
      status,
      "✓ paper · ETHUSDT · 7dtrades 12winRate 58%avgR -0.042PF —",
    ],
    [
      "a run still going",
      { validationSymbol: "SOLUSDT" },
      { body: { ready: false, pending: true, daysElapsed: 2.34, daysRequired: 7 } },
      "paper testing running on SOLUSDT — 2.3 / 7 days elapsed",
    ],
  ])("shows %s", async (_name, change, answer, expected) => {
    status = answer;
    const { container } = render(
      <views.ValidationPanel script={{ ...base, ...change }} onChanged={() => {}} />,
    );
    await settle(() => expect(container.textContent).toBe(`validation${expected}`));
  });

  it("shows nothing for a script that is not certified", () => {
    const { container } = render(
      <views.ValidationPanel script={{ ...base, status: "COMPILED" }} onChanged={() => {}} />,
    );
    expect(container.textContent).toBe("");
  });

  it.each<[string, ServiceAnswer, string | null, number]>([
    ["starts after the confirmation", { body: {} }, null, 1],
    [
      "shows the service's refusal",
      { status: 409, body: { error: "validation already running" } },
      "validation already running",
      0,
    ],
  ])("%s", async (_name, answer, alert, changed) => {
    status = { body: { ready: false } };
    startAnswer = answer;
    const onChanged = vi.fn();
    const { container } = render(
      <>
        <views.ValidationPanel script={base} onChanged={onChanged} />
        <dialogs.DialogHost />
      </>,
    );
    click(buttonOf("Start free 7-day paper testing"));
    await settle(() => expect(buttonOf("Start")).toBeDefined());
    expect(service.writes).toEqual([]);
    click(buttonOf("Start"));
    await settle(() =>
      expect(service.writes).toEqual([
        { method: "POST", url: "/bots/s1/validation/start-wait", body: { symbol: "BTCUSDT" } },
      ]),
    );
    await settle(() => {
      expect(onChanged).toHaveBeenCalledTimes(changed);
      expect(container.querySelector('[role="alert"]')?.textContent ?? null).toBe(alert);
    });
  });
});
