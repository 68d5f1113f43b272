// The high-volume zones of a binned volume profile: runs of rows that carry at least a share of
// the point of control's volume, merged across small gaps, strongest first.

export interface ProfileRow {
  price: number;
  buy: number;
  sell: number;
  total: number;
  delta: number;
}

export interface VolumeNode {
  /** Volume-weighted centre. */
  price: number;
  lo: number;
  hi: number;
  total: number;
  delta: number;
  /** total / the strongest zone's total, 0..1: the painters scale a zone's width and ink by it,
   *  and a zone of many rows carries several times the POC row's volume. */
  strength: number;
  /** The zone holds the POC row. */
  poc: boolean;
}

export interface VolumeNodeOpts {
  minFracOfPoc: number;
  mergeGapBins: number;
  maxNodes: number;
}

export const DEFAULT_VOLUME_NODE_OPTS: Readonly<VolumeNodeOpts> = Object.freeze({
  minFracOfPoc: 0.35,
  mergeGapBins: 2,
  maxNodes: 8,
});

/** `rows` ascending by price. */
export function volumeNodes(
  rows: readonly ProfileRow[],
  binSize: number,
  opts: Partial<VolumeNodeOpts> = {},
): VolumeNode[] {
  const o = { ...DEFAULT_VOLUME_NODE_OPTS, ...opts };
  if (rows.length === 0 || !(binSize > 0)) return [];
  let poc = rows[0] as ProfileRow;
  for (const r of rows) if (r.total > poc.total) poc = r;
  if (!(poc.total > 0)) return [];
  const floor = poc.total * o.minFracOfPoc;
  const gap = o.mergeGapBins * binSize + 0.5 * binSize;

  const zones: ProfileRow[][] = [];
  let zone: ProfileRow[] | null = null;
  for (const r of rows) {
    if (r.total < floor) {
      zone = null;
      continue;
    }
    const prev = zone?.[zone.length - 1];
    if (zone && prev && r.price - prev.price > gap) zone = null;
    if (!zone) {
      zone = [];
      zones.push(zone);
    }
    zone.push(r);
  }

  const nodes = zones.map((z): VolumeNode => {
    let total = 0;
    let delta = 0;
    let weighted = 0;
    for (const r of z) {
      total += r.total;
      delta += r.delta;
      weighted += r.price * r.total;
    }
    const lo = (z[0] as ProfileRow).price;
    const hi = (z[z.length - 1] as ProfileRow).price;
    return {
      price: total === 0 ? lo : weighted / total,
      lo,
      hi,
      total,
      delta,
      strength: total,
      poc: poc.price >= lo && poc.price <= hi,
    };
  });
  const strongest = Math.max(...nodes.map((n) => n.total));
  for (const n of nodes) n.strength = n.total / strongest;
  nodes.sort((a, b) => b.total - a.total);
  const pocAt = nodes.findIndex((n) => n.poc);
  if (pocAt >= o.maxNodes) {
    const [pocNode] = nodes.splice(pocAt, 1);
    nodes.splice(o.maxNodes - 1, 0, pocNode as VolumeNode);
  }
  return nodes.slice(0, o.maxNodes);
}
