import { afterEach, expect, it, vi } from "vitest";
import { cleanup, click, fire, key, render, typeInto } from "@halvern/ui/testing";
import type { ControlKind } from "../../prefs/settingsRegistry";
import { SettingControl } from "./SettingControl";

afterEach(cleanup);

const OPTIONS = [
  { value: "a", label: "Alpha" },
  { value: "b", label: "Beta" },
];

function changesOf(kind: ControlKind, value: unknown, drive: (root: HTMLElement) => void) {
  const onChange = vi.fn();
  const { container } = render(
    <SettingControl kind={kind} value={value} onChange={onChange} label="Row" />,
  );
  drive(container);
  return onChange.mock.calls.map((c) => c[0] as unknown);
}

it.each<[string, ControlKind, unknown, (root: HTMLElement) => void, unknown[]]>([
  [
    "a toggle flips",
    { type: "toggle" },
    false,
    (r) => click(r.querySelector('[role="switch"]')),
    [true],
  ],
  [
    "a number is clamped to min and max on Enter",
    { type: "number", min: 1, max: 5 },
    2,
    (r) => {
      const input = r.querySelector("input");
      typeInto(input, "9");
      key(input, "Enter");
      typeInto(input, "0,5");
      key(input, "Enter");
    },
    [5, 1],
  ],
  [
    "a number commits when it loses focus, and min defaults to 0",
    { type: "number" },
    2,
    (r) => {
      const input = r.querySelector("input");
      typeInto(input, "-3");
      fire(input, new FocusEvent("focusout", { bubbles: true }));
    },
    [0],
  ],
  [
    "Escape puts the shown value back without a change",
    { type: "number" },
    2,
    (r) => {
      const input = r.querySelector("input");
      typeInto(input, "7");
      key(input, "Escape");
      key(input, "Enter");
    },
    [],
  ],
  [
    "a segmented control sends the chosen value",
    { type: "segmented", options: OPTIONS },
    "a",
    (r) => click([...r.querySelectorAll("button")].find((b) => b.textContent === "Beta")),
    ["b"],
  ],
  [
    "a text field sends what is typed",
    { type: "text", placeholder: "optional" },
    "",
    (r) => typeInto(r.querySelector('input[placeholder="optional"]'), "abc"),
    ["abc"],
  ],
])("%s", (_name, kind, value, drive, want) => {
  expect(changesOf(kind, value, drive)).toEqual(want);
});

it("a password text field is masked, and a colour field shows black for a value that is not hex", () => {
  const { container } = render(
    <>
      <SettingControl
        kind={{ type: "text", password: true }}
        value="s"
        onChange={() => {}}
        label="a"
      />
      <SettingControl kind={{ type: "color" }} value="var(--acc)" onChange={() => {}} label="b" />
    </>,
  );
  expect(container.querySelector('input[aria-label="a"]')?.getAttribute("type")).toBe("password");
  // A colour that is not six-digit hex shows black on the swatch and stays as typed in the text.
  expect((container.querySelector('button[aria-label="b"]') as HTMLElement).style.background).toBe(
    "rgb(0, 0, 0)",
  );
  expect((container.querySelector('input[aria-label="b (hex)"]') as HTMLInputElement).value).toBe(
    "var(--acc)",
  );
});
