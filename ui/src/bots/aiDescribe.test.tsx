// Describing a bot in words: each refusal of the service reads as the text for its code, a
// certified answer offers "Create script" with its source, and a short text cannot be sent.

import { act } from "react";
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { cleanup, click, render } from "@halvern/ui/testing";
import { startFakeBotService, type FakeBotService, type ServiceAnswer } from "./botServiceFake";
import type { AiDescribeModal as Modal, aiErrorText as ErrorText } from "./AiDescribeModal";

// Answers come over loopback; a loaded machine can take longer than the default second.
const WAIT = { timeout: 5000 };

let service: FakeBotService;
let AiDescribeModal: typeof Modal;
let aiErrorText: typeof ErrorText;
let ApiError: typeof import("../services/api").ApiError;
let answer: ServiceAnswer = { body: {} };

beforeAll(async () => {
  service = await startFakeBotService(() => answer);
  ({ AiDescribeModal, aiErrorText } = await import("./AiDescribeModal"));
  ({ ApiError } = await import("../services/api"));
});

afterAll(() => service.close());
afterEach(cleanup);

describe("AI generation texts", () => {
  it.each([
    ["daily_max", "You reached the daily AI generation limit. More tomorrow."],
    ["ai_paused", "AI generation is paused until 00:00 UTC."],
    ["busy", "A generation is already running."],
    [
      "ai_unavailable",
      "AI generation needs a model server: start the service with HALVERN_SERVICE_AI_URL (an OpenAI-compatible chat-completions API, such as http://127.0.0.1:8080/v1) and HALVERN_SERVICE_AI_MODEL, and HALVERN_SERVICE_AI_KEY when the model server asks for a key.",
    ],
    ["bad_description", "Describe the bot in 10 to 1500 characters."],
    ["something_else", "AI generation failed. Try again in a minute."],
  ])("%s reads %s", (code, text) => {
    expect(aiErrorText(new ApiError(503, code))).toBe(text);
  });

  it("says the server did not answer when nothing came back", () => {
    expect(aiErrorText(new TypeError("fetch failed"))).toBe("The server did not answer.");
  });
});

/** Types into the React-controlled text area: the native value setter, then an input event. */
function typeDescription(text: string): void {
  const area = document.querySelector("textarea");
  if (!area) throw new Error("no text area");
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set;
  act(() => {
    setter?.call(area, text);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function button(text: string): HTMLButtonElement | undefined {
  return [...document.querySelectorAll("button")].find((b) => b.textContent === text);
}

async function generate(description: string) {
  typeDescription(description);
  click(button("Generate"));
  await vi.waitFor(async () => {
    await act(async () => {});
    expect(button("Generating…")).toBeUndefined();
  }, WAIT);
}

describe("describe your bot", () => {
  it("keeps Generate off below 10 characters and shows the service's refusal", async () => {
    answer = { status: 503, body: { error: "ai_unavailable" } };
    render(<AiDescribeModal onCreate={() => {}} onClose={() => {}} />);
    typeDescription("  too short ");
    expect(button("Generate")?.disabled).toBe(true);
    await generate("Buy ETH when RSI drops below 30.");
    expect(document.querySelector('[role="alert"]')?.textContent).toBe(
      "AI generation needs a model server: start the service with HALVERN_SERVICE_AI_URL (an OpenAI-compatible chat-completions API, such as http://127.0.0.1:8080/v1) and HALVERN_SERVICE_AI_MODEL, and HALVERN_SERVICE_AI_KEY when the model server asks for a key.",
    );
    expect(service.writes.at(-1)?.body).toEqual({
      description: "Buy ETH when RSI drops below 30.",
    });
  });

  it("offers Create script for a certified answer", async () => {
    answer = {
      body: { status: "CERTIFIED", name: "Dip", summary: "Buys dips", source: 'strategy "Dip"\n' },
    };
    const onCreate = vi.fn();
    render(<AiDescribeModal onCreate={onCreate} onClose={() => {}} />);
    await generate("Buy ETH when RSI drops below 30.");
    expect(document.querySelector("[data-ai-result]")?.textContent).toContain("Buys dips");
    click(button("Create script"));
    expect(onCreate).toHaveBeenCalledWith("Dip", 'strategy "Dip"\n');
  });

  it("shows an uncertified answer's message and no Create script", async () => {
    answer = {
      body: {
        status: "FAILED",
        message: "No stop can be placed.",
        problems: ["line 4: expected an expression"],
      },
    };
    render(<AiDescribeModal onCreate={() => {}} onClose={() => {}} />);
    await generate("Buy everything always, no stop.");
    expect(document.querySelector("[data-ai-result]")?.textContent).toContain("No bot");
    expect(document.querySelector("[data-ai-result]")?.textContent).toContain(
      "No stop can be placed.",
    );
    expect(document.querySelector("[data-ai-problems]")?.textContent).toBe(
      "line 4: expected an expression",
    );
    expect(button("Create script")).toBeUndefined();
  });
});
