import { describe, expect, it } from "vitest";
import { catalogueRowsPerPage, pageRangeText, specText } from "./catalogue";

describe("the instrument catalogue", () => {
  it.each([
    [700, 7],
    [779, 7],
    [780, 10],
    [1200, 10],
  ])("a window %i px high shows %i rows a page", (h, rows) => {
    expect(catalogueRowsPerPage(h)).toBe(rows);
  });

  it.each([
    [null, "—"],
    [undefined, "—"],
    [Number.NaN, "—"],
    [0, "0"],
    [0.0001, "0.0001"],
    [0.012345, "0.012"],
    [0.5, "0.5"],
    [1, "1"],
    [12.5, "12.5"],
  ])("prints %s as %s", (n, text) => {
    expect(specText(n)).toBe(text);
  });

  it.each([
    [0, 10, 57, "1–10 / 57"],
    [5, 10, 57, "51–57 / 57"],
    [0, 7, 3, "1–3 / 3"],
  ])("page %i of %i rows out of %i reads %s", (page, per, total, text) => {
    expect(pageRangeText(page, per, total)).toBe(text);
  });
});
