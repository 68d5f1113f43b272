// How far a fill landed from the price the terminal showed when the order was sent, per unit and
// in basis points of that reference; positive is adverse (paid more on a buy, got less on a
// sell).

export interface SlippageResult {
  usd: number;
  bps: number;
}

export function computeSlippage(side: string, reference: number, fill: number): SlippageResult {
  if (!(reference > 0) || !(fill > 0)) return { usd: 0, bps: 0 };
  const usd = side === "BUY" ? fill - reference : reference - fill;
  return { usd, bps: (usd / reference) * 10_000 };
}
