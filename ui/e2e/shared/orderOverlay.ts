// The ladder's order overlay as a trader uses it: expanded if collapsed, a size typed in coins,
// so that the ladder's clicks send that size.

import type { Page } from "playwright-core";

/** Types `qty` coins as the size of the `nth` ladder of the page. */
export async function setLadderSize(page: Page, qty: number, nth = 0): Promise<void> {
  const panel = page.locator(".ht-ladder-panel").nth(nth);
  const collapsed = panel.locator(".ht-ovl--collapsed");
  if ((await collapsed.count()) > 0) await collapsed.click();
  const overlay = panel.locator(".ht-ovl");
  await overlay.getByRole("tab", { name: "Size" }).click();
  await overlay.getByRole("button", { name: "coin", exact: true }).click();
  await overlay.locator(".ht-ovl__size").click();
  const field = overlay.getByLabel("Edit size");
  await field.fill(String(qty));
  await field.press("Enter");
}
