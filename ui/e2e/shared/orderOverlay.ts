// The ladder's order overlay as a trader uses it: expanded if collapsed, a size typed in coins,
// so that the ladder's clicks send that size.

import type { Page } from "playwright-core";

/** Types `qty` coins as the size of the `nth` ladder of the page. */
export async function setLadderSize(page: Page, qty: number, nth = 0): Promise<void> {
  const panel = page.locator(".ht-ladder-panel").nth(nth);
  const collapsed = panel.locator(".ht-ovl--collapsed");
  const overlay = panel.locator(".ht-ovl");
  const sizeTab = overlay.getByRole("tab", { name: "Size" });
  // The overlay comes folded or open: whichever it shows is waited for before it is read, so a
  // folded one drawn a moment late is still opened.
  await sizeTab.or(collapsed).first().waitFor({ timeout: 30_000 });
  if ((await collapsed.count()) > 0) await collapsed.click();
  try {
    await sizeTab.click({ timeout: 10_000 });
  } catch (e) {
    // Says what held the overlay shut: still folded, or a menu or dialog open over the page
    // (whose press gate keeps the press from the chip).
    const open = await page
      .locator('[role="menu"], [aria-modal="true"]')
      .allTextContents()
      .catch(() => []);
    throw new Error(
      `the ladder's order overlay did not open (folded: ${(await collapsed.count()) > 0}; ` +
        `open menus and dialogs: ${JSON.stringify(open)})`,
      { cause: e },
    );
  }
  await overlay.getByRole("button", { name: "coin", exact: true }).click();
  await overlay.locator(".ht-ovl__size").click();
  const field = overlay.getByLabel("Edit size");
  await field.fill(String(qty));
  await field.press("Enter");
}
