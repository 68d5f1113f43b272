// Which root view a window shows, from its query string alone: the page never looks at its own
// window label. Secondary windows are opened with these queries by their openers.

export type DockSeed = { template: string } | { kind: string; symbol: string };

export type Route =
  | { kind: "ghost" }
  | { kind: "botInstance"; id: string }
  | { kind: "graphBot"; scriptId: string }
  | { kind: "popout"; symbol: string; focusPrice: number | null; layout: "focus" | "pair" }
  | { kind: "dock"; windowId: string; seed: DockSeed | null }
  | { kind: "main" };

export function routeOf(search: string): Route {
  const q = new URLSearchParams(search);
  // Absent and empty count as absent, except where a Part says otherwise.
  const get = (name: string): string | null => {
    const v = q.get(name);
    return v === null || v === "" ? null : v;
  };

  if (q.get("ghost") === "1") return { kind: "ghost" };
  const instance = get("popoutInstance");
  if (instance !== null) return { kind: "botInstance", id: instance };
  const graph = get("graphBot");
  if (graph !== null) return { kind: "graphBot", scriptId: graph };
  const symbol = get("popoutSymbol");
  if (symbol !== null) {
    const price = Number(get("focusPrice") ?? Number.NaN);
    return {
      kind: "popout",
      symbol,
      focusPrice: Number.isFinite(price) && price !== 0 ? price : null,
      layout: q.get("layout") === "focus" ? "focus" : "pair",
    };
  }
  const dock = get("dock");
  if (dock !== null) {
    const template = get("seedTemplate");
    const kind = get("seedKind");
    // A present but empty seed symbol still counts.
    const seedSymbol = q.get("seedSymbol");
    let seed: DockSeed | null = null;
    if (template !== null) seed = { template };
    else if (kind !== null && seedSymbol !== null) seed = { kind, symbol: seedSymbol };
    return { kind: "dock", windowId: dock, seed };
  }
  return { kind: "main" };
}
