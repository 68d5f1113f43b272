import { describe, expect, it } from "vitest";
import {
  addGroup,
  applyLayout,
  deleteGroup,
  duplicateRow,
  moveRow,
  parseLayout,
  removeRow,
  renameGroup,
  reorderGroups,
  type LGroup,
} from "./settingsLayout";

const g = (id: string, rows: string[], title = id): LGroup => ({ id, title, rows });
const registry = [g("Guards", ["a", "b"]), g("Protection", ["c", "d"])];

describe("the saved arrangement over the registry's groups", () => {
  it.each([
    ["nothing saved gives the registry as it is", undefined, registry],
    [
      "a row the registry no longer has is dropped",
      [g("Protection", ["c", "gone", "d"]), g("Guards", ["b", "a"])],
      [g("Protection", ["c", "d"]), g("Guards", ["b", "a"])],
    ],
    [
      "a row the saved layout never saw lands in its registry group",
      [g("Guards", ["a", "b"]), g("Protection", ["c"])],
      [g("Guards", ["a", "b"]), g("Protection", ["c", "d"])],
    ],
    [
      "a registry group the saved layout lost is re-created at the end",
      [g("custom:1", ["a", "b"], "Mine"), g("Protection", ["c", "d"])],
      [g("custom:1", ["a", "b"], "Mine"), g("Protection", ["c", "d"])],
    ],
    [
      "a new row whose group the layout deleted comes back in that group",
      [g("custom:1", ["a", "c", "d"], "Mine")],
      [g("custom:1", ["a", "c", "d"], "Mine"), g("Guards", ["b"])],
    ],
  ])("%s", (_name, saved, want) => {
    expect(applyLayout(saved, registry)).toEqual(want);
  });
});

describe("editing the groups", () => {
  const two = [g("A", ["x", "y"]), g("B", ["z"])];

  it.each([
    [
      "moves a row to another group at an index",
      moveRow(two, "x", "A", "B", 0),
      [g("A", ["y"]), g("B", ["x", "z"])],
    ],
    [
      "clamps the index and appends without one",
      moveRow(two, "x", "A", "B", 99),
      [g("A", ["y"]), g("B", ["z", "x"])],
    ],
    [
      "reorders inside one group",
      moveRow(two, "y", "A", "A", 0),
      [g("A", ["y", "x"]), g("B", ["z"])],
    ],
    [
      "a row the target already shows only leaves the source",
      moveRow([g("A", ["x"]), g("B", ["x"])], "x", "A", "B"),
      [g("A", []), g("B", ["x"])],
    ],
    ["an unknown target changes nothing", moveRow(two, "x", "A", "Q"), two],
    ["a row not in the source changes nothing", moveRow(two, "z", "A", "B"), two],
    [
      "copies a row once",
      duplicateRow(duplicateRow(two, "x", "B"), "x", "B"),
      [g("A", ["x", "y"]), g("B", ["z", "x"])],
    ],
    [
      "removes a copy while another stands",
      removeRow([g("A", ["x"]), g("B", ["x"])], "x", "A"),
      [g("A", []), g("B", ["x"])],
    ],
    ["keeps the last copy", removeRow(two, "x", "A"), two],
    ["reorders groups, clamped", reorderGroups(two, "B", -5), [g("B", ["z"]), g("A", ["x", "y"])]],
    ["an unknown group id reorders nothing", reorderGroups(two, "Q", 0), two],
    [
      "renames to the trimmed title",
      renameGroup(two, "A", "  Mine "),
      [g("A", ["x", "y"], "Mine"), g("B", ["z"])],
    ],
    ["a blank title keeps the old one", renameGroup(two, "A", "   "), two],
    ["a group with rows cannot be deleted", deleteGroup(two, "A"), two],
    ["an empty group can", deleteGroup([...two, g("C", [])], "C"), two],
  ])("%s", (_name, got, want) => {
    expect(got).toEqual(want);
  });

  it("numbers added groups from the smallest free custom id", () => {
    const start = [g("custom:1", [], "One")];
    const out = addGroup(addGroup(start, "Two"), " ");
    expect(out.map((x) => [x.id, x.title])).toEqual([
      ["custom:1", "One"],
      ["custom:2", "Two"],
      ["custom:3", "New group"],
    ]);
  });
});

describe("the stored arrangement", () => {
  it.each([
    ["not JSON", "{oops"],
    ["no sections object", '{"sections":[]}'],
    ["a bare number", "7"],
    ["nothing stored", null],
  ])("%s reads as the empty layout", (_name, text) => {
    expect(parseLayout(text)).toEqual({ sections: {}, widths: null });
  });

  it("drops groups that are not groups and rows that are not ids", () => {
    const text = JSON.stringify({
      sections: { trading: [{ id: "A", title: "A", rows: ["x", 3] }, { id: 1 }, "junk"] },
    });
    expect(parseLayout(text)).toEqual({
      sections: { trading: [g("A", ["x"])] },
      widths: null,
    });
  });
});
