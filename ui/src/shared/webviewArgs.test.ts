import { describe, expect, it } from "vitest";
import { WEBVIEW_BROWSER_ARGS, sharedWebviewOptions } from "./webviewArgs";

// Written out again on purpose: the profile compares the string byte for byte,
// so any edit to the source must show up here as a failure.
const EXPECTED =
  "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion --disable-background-timer-throttling --disable-backgrounding-occluded-windows --disable-renderer-backgrounding";

describe("WEBVIEW_BROWSER_ARGS", () => {
  it("is the exact argument string of the main window", () => {
    expect(WEBVIEW_BROWSER_ARGS).toBe(EXPECTED);
    expect(WEBVIEW_BROWSER_ARGS).toHaveLength(202);
  });

  it("separates switches by single blanks and nothing else", () => {
    expect(WEBVIEW_BROWSER_ARGS).not.toMatch(/^\s|\s$|\s{2}|[\t\r\n]/);
    for (const word of WEBVIEW_BROWSER_ARGS.split(" ")) {
      expect(word).toMatch(/^--[a-z]/);
    }
  });
});

describe("sharedWebviewOptions", () => {
  it("carries the argument string unchanged and nothing more", () => {
    expect(sharedWebviewOptions).toEqual({ additionalBrowserArgs: EXPECTED });
  });

  it("cannot be altered by a caller at run time", () => {
    expect(Object.isFrozen(sharedWebviewOptions)).toBe(true);
  });
});
