// The instrument catalogue's paging and the way it prints a venue's specs.

/** Ten rows a page, seven in a window less than 780 px high. */
export function catalogueRowsPerPage(innerHeight: number): number {
  return innerHeight < 780 ? 7 : 10;
}

/** A tick, lot step or minimum quantity: "—" unknown, "0" for zero, two significant digits
 *  without trailing zeros below 1, the plain number otherwise. */
export function specText(n: number | null | undefined): string {
  if (n === null || n === undefined || !Number.isFinite(n)) return "—";
  if (n === 0) return "0";
  if (Math.abs(n) < 1) return String(Number(n.toPrecision(2)));
  return String(n);
}

/** The first and last row numbers of a page and the total, "11–20 / 57". */
export function pageRangeText(page: number, perPage: number, total: number): string {
  const first = page * perPage + 1;
  const last = Math.min(total, (page + 1) * perPage);
  return `${first}–${last} / ${total}`;
}
