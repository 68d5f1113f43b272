export interface SymbolScale {
  base: string;
  mult: number;
  quote: string;
}

const QUOTES = ["USDT", "USDC", "USD", "BUSD", "PERP"];
const MULTIPLIERS: readonly [string, number][] = [
  ["1M", 1_000_000],
  ["1000000", 1_000_000],
  ["100000", 100_000],
  ["10000", 10_000],
  ["1000", 1000],
  ["100", 100],
];

/** Splits a contract symbol into its base coin, contract multiplier and quote. */
export function parseSymbolScale(symbol: string): SymbolScale {
  const text = symbol.toUpperCase();
  let core = text;
  let quote = "";
  // The shortest leading part that leaves one of the quotes as the whole tail.
  for (let cut = 1; cut < text.length; cut++) {
    const tail = text.slice(cut);
    if (QUOTES.includes(tail)) {
      core = text.slice(0, cut);
      quote = tail;
      break;
    }
  }
  for (const [prefix, mult] of MULTIPLIERS) {
    if (core.startsWith(prefix) && core.length > prefix.length) {
      return { base: core.slice(prefix.length), mult, quote };
    }
  }
  // The shortest base followed by a multiplier.
  for (let cut = 1; cut < core.length; cut++) {
    const tail = core.slice(cut);
    const hit = MULTIPLIERS.find(([suffix]) => suffix === tail);
    if (hit) return { base: core.slice(0, cut), mult: hit[1], quote };
  }
  return { base: core, mult: 1, quote };
}
