// The test-run panel: when run is offered, what a run sends (only changed declared values, a key
// only for LIVE, and a LIVE start only after the trader confirmed the key's account and the risk
// per trade), and the service's refusal shown in its own words.

import { act } from "react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { cleanup, click, render } from "@halvern/ui/testing";
import type { BotScript, ParamMeta } from "./botsTypes";
import { startFakeBotService, type FakeBotService } from "./botServiceFake";
import { canRun, type RunPanel as RunPanelType, type RunReadiness } from "./RunPanel";

// The confirmation the trader answers: the test says what the answer is and reads what was asked.
const confirmDialog = vi.hoisted(() => vi.fn());
vi.mock("../shared/dialogs", () => ({ confirmDialog }));

// Answers come over loopback; a loaded machine can take longer than the default second.
const WAIT = { timeout: 5000 };

const RISK: ParamMeta = {
  name: "RISK_PCT",
  default: 0.5,
  label: "Risk",
  min: 0.1,
  max: 1,
  step: 0.05,
};

describe("run offered", () => {
  const base: RunReadiness = {
    certified: true,
    mode: "PAPER",
    keyId: null,
    hasValidation: false,
    params: [RISK],
    values: {},
    busy: false,
  };
  it.each<[string, Partial<RunReadiness>, boolean]>([
    ["a certified PAPER run with valid values", {}, true],
    ["a script not certified", { certified: false }, false],
    ["a LIVE run without a key", { mode: "LIVE", hasValidation: true }, false],
    ["a LIVE run without a validation report", { mode: "LIVE", keyId: "k" }, false],
    ["a LIVE run with key and report", { mode: "LIVE", keyId: "k", hasValidation: true }, true],
    ["parameters still loading", { params: "loading" }, false],
    ["parameters unavailable", { params: "unavailable" }, true],
    ["a value outside its bounds", { values: { RISK_PCT: 2 } }, false],
    ["a run already starting", { busy: true }, false],
  ])("%s: %s", (_name, change, expected) => {
    expect(canRun({ ...base, ...change })).toBe(expected);
  });
});

const script: BotScript = {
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

let service: FakeBotService;
let RunPanel: typeof RunPanelType;

beforeAll(async () => {
  service = await startFakeBotService(({ url }) => {
    if (url === "/bots/s1/params") return { body: { params: [RISK] } };
    if (url === "/bot-keys") {
      return {
        body: [{ id: "k1", exchange: "BINANCE", label: "main", testnet: false, createdAt: "" }],
      };
    }
    if (url === "/bot-instances") return { body: { id: "i1" } };
    return { status: 501, body: { error: "PAPER runs are not available on this service yet" } };
  });
  RunPanel = (await import("./RunPanel")).RunPanel;
});

afterAll(() => service.close());
afterEach(() => {
  cleanup();
  service.writes.length = 0;
  confirmDialog.mockReset();
});

describe("run panel", () => {
  it("sends no unchanged value and shows the service's refusal under the form", async () => {
    const onStarted = vi.fn();
    const { container } = render(<RunPanel script={script} onStarted={onStarted} />);
    const runButton = () =>
      [...container.querySelectorAll("button")].find(
        (b) => b.textContent === "run",
      ) as HTMLButtonElement;
    await vi.waitFor(async () => {
      await act(async () => {});
      expect(container.querySelector('[role="spinbutton"]')).not.toBeNull();
    }, WAIT);
    expect(runButton().disabled).toBe(false);
    click(runButton());
    await vi.waitFor(async () => {
      await act(async () => {});
      expect(container.querySelector('[role="alert"]')?.textContent).toBe(
        "PAPER runs are not available on this service yet",
      );
    }, WAIT);
    expect(service.writes).toEqual([
      {
        method: "POST",
        url: "/bot-instances",
        body: { scriptId: "s1", symbol: "BTCUSDT", mode: "PAPER", params: {} },
      },
      { method: "POST", url: "/bot-instances/i1/start", body: {} },
    ]);
    expect(onStarted).not.toHaveBeenCalled();
  });

  it.each<[string, boolean]>([
    ["a confirmed LIVE run starts with the account and the risk per trade", true],
    ["a LIVE run the trader does not confirm sends nothing", false],
  ])("%s", async (_name, confirmed) => {
    confirmDialog.mockResolvedValue(confirmed);
    const { container } = render(
      <RunPanel
        script={{
          ...script,
          validationReport: { source: "paper" } as BotScript["validationReport"],
        }}
        onStarted={() => {}}
      />,
    );
    await vi.waitFor(async () => {
      await act(async () => {});
      expect(container.querySelector('[role="spinbutton"]')).not.toBeNull();
    }, WAIT);
    const choose = (label: string, option: string) => {
      click(container.querySelector(`button[aria-label="${label}"]`));
      const found = [...document.querySelectorAll('[role="option"]')].find(
        (o) => o.textContent === option,
      );
      click(found);
    };
    choose("Mode", "LIVE");
    await vi.waitFor(async () => {
      await act(async () => {});
      expect(container.querySelector('button[aria-label="Key"]')).not.toBeNull();
    }, WAIT);
    choose("Key", "main");
    const runButton = [...container.querySelectorAll("button")].find(
      (b) => b.textContent === "run",
    ) as HTMLButtonElement;
    await act(async () => {});
    expect(runButton.disabled).toBe(false);
    click(runButton);
    await vi.waitFor(async () => {
      await act(async () => {});
      expect(confirmDialog).toHaveBeenCalledTimes(1);
    }, WAIT);
    expect(confirmDialog).toHaveBeenCalledWith({
      title: "Start a LIVE run?",
      message:
        "The bot will trade real money on BTCUSDT with the account “main”. Risk per trade: 0.5%. Every entry goes out with its stop; stop closes the run's position at market.",
      confirmLabel: "Start LIVE",
    });
    if (!confirmed) {
      await act(async () => {});
      expect(service.writes).toEqual([]);
      return;
    }
    await vi.waitFor(async () => {
      await act(async () => {});
      expect(service.writes.length).toBe(2);
    }, WAIT);
    expect(service.writes).toEqual([
      {
        method: "POST",
        url: "/bot-instances",
        body: { scriptId: "s1", symbol: "BTCUSDT", mode: "LIVE", keyId: "k1", params: {} },
      },
      {
        method: "POST",
        url: "/bot-instances/i1/start",
        body: { confirm: { account: "main", riskPct: 0.5 } },
      },
    ]);
  });

  it("offers nothing to run for a script that is not certified", () => {
    const { container } = render(
      <RunPanel script={{ ...script, status: "DRAFT" }} onStarted={() => {}} />,
    );
    expect(container.textContent).toBe("Script is not CERTIFIED — compile it first.");
    expect(container.querySelector("button")).toBeNull();
  });
});
