// How the order overlay writes its figures: quantities in coin or dollars, prices and distances
// with the decimals their size needs, money in dollars, and a dash for what is not known.

export type QtyUnit = "coin" | "usd";

const DASH = "—";

/** A coin quantity with at most 4 decimals, trailing zeros and point removed. */
export function coinText(qty: number): string {
  return String(Number(qty.toFixed(4)));
}

/** A quantity in the overlay's unit: dollars only when a price is known. */
export function qtyText(qty: number, unit: QtyUnit, price: number | null): string {
  if (unit === "usd" && price !== null && price > 0) return `$${(qty * price).toFixed(2)}`;
  return coinText(qty);
}

/** A price or a distance: 2 decimals from 100 (or without a price), 4 from 1, else 6. */
export function priceText(value: number, price: number | null): string {
  const decimals = price === null || price >= 100 ? 2 : price >= 1 ? 4 : 6;
  return value.toFixed(decimals);
}

export function moneyText(usd: number | null): string {
  return usd === null || !Number.isFinite(usd) ? DASH : `$${usd.toFixed(2)}`;
}

export { DASH };
