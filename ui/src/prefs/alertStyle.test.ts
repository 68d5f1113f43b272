import { describe, expect, it } from "vitest";
import { dashArray, DEFAULT_ALERT_STYLE, parseAlertStyle, type AlertStyle } from "./alertStyle";

describe("the alert-line style", () => {
  it.each([
    ["nothing stored", null, DEFAULT_ALERT_STYLE],
    ["not JSON", "{x", DEFAULT_ALERT_STYLE],
    ["a list", "[1]", DEFAULT_ALERT_STYLE],
    ["a width past 6", '{"widthPx": 9}', { ...DEFAULT_ALERT_STYLE, widthPx: 6 }],
    ["a width of 0", '{"widthPx": 0}', DEFAULT_ALERT_STYLE],
    ["a negative width", '{"widthPx": -2}', DEFAULT_ALERT_STYLE],
    ["an unknown dash", '{"dash": "wavy"}', DEFAULT_ALERT_STYLE],
    ["an empty colour", '{"color": ""}', DEFAULT_ALERT_STYLE],
    [
      "a full style",
      '{"color": "#112233", "widthPx": 2.5, "dash": "dot"}',
      { color: "#112233", widthPx: 2.5, dash: "dot" },
    ],
  ])("%s reads as expected", (_name, text, want) => {
    expect(parseAlertStyle(text)).toEqual(want);
  });

  it.each([
    [{ ...DEFAULT_ALERT_STYLE, dash: "solid" }, []],
    [{ ...DEFAULT_ALERT_STYLE, dash: "dash" }, [5, 4]],
    [{ ...DEFAULT_ALERT_STYLE, dash: "dot", widthPx: 0.5 }, [1, 2]],
    [{ ...DEFAULT_ALERT_STYLE, dash: "dot", widthPx: 3 }, [3, 6]],
  ] as [AlertStyle, number[]][])("dash pattern %#", (style, want) => {
    expect(dashArray(style)).toEqual(want);
  });
});
