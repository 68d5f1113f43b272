// Which cards of a section stand open: the middle column must never scroll, so a budget of
// estimated heights decides. Cards the trader opened or closed keep that state; the rest open in
// order while they still fit.

export interface CardShape {
  key: string;
  toggles: number;
  others: number;
  customs: number;
  /** More than one row or a custom row; a single plain row always shows. */
  foldable: boolean;
}

export function foldBudget(innerHeight: number): number {
  return Math.max(520, innerHeight - 200);
}

export function cardHeight(c: CardShape): number {
  return 38 + 36 * Math.ceil(c.toggles / 2) + 36 * c.others + 480 * c.customs + 14;
}

/** The open cards, given the states the trader set (card key → open). */
export function openCards(
  cards: readonly CardShape[],
  userStates: ReadonlyMap<string, boolean>,
  budget: number,
): Set<string> {
  const open = new Set<string>();
  let total = 0;
  for (const c of cards) {
    if (c.foldable) continue;
    open.add(c.key);
    total += cardHeight(c);
  }
  for (const c of cards) {
    if (!c.foldable || userStates.get(c.key) !== true) continue;
    open.add(c.key);
    total += cardHeight(c);
  }
  for (const c of cards) {
    if (!c.foldable || userStates.has(c.key)) continue;
    if (total + cardHeight(c) <= budget) {
      open.add(c.key);
      total += cardHeight(c);
    }
  }
  return open;
}

/** The states after the trader opens `key`: it opens, and every other open foldable card stays
 *  open only while the running total still fits. */
export function openOneCard(
  cards: readonly CardShape[],
  currentlyOpen: ReadonlySet<string>,
  key: string,
  budget: number,
): Map<string, boolean> {
  const states = new Map<string, boolean>();
  let total = 0;
  for (const c of cards) if (!c.foldable) total += cardHeight(c);
  const opened = cards.find((c) => c.key === key);
  if (opened) total += cardHeight(opened);
  states.set(key, true);
  for (const c of cards) {
    if (!c.foldable || c.key === key) continue;
    const fits = currentlyOpen.has(c.key) && total + cardHeight(c) <= budget;
    states.set(c.key, fits);
    if (fits) total += cardHeight(c);
  }
  return states;
}
