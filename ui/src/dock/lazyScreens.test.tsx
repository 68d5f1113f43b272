import { lazy, Suspense } from "react";
import { afterEach, expect, it } from "vitest";
import { cleanup, render } from "@halvern/ui/testing";
import { keyOwner, openLayers } from "../trading/keyGate";
import { DialogLoading } from "./lazyScreens";

afterEach(cleanup);

it("a dialog whose chunk is still loading already holds the trading keys", () => {
  const Pending = lazy(() => new Promise<{ default: () => null }>(() => {}));
  render(
    <Suspense fallback={<DialogLoading />}>
      <Pending />
    </Suspense>,
  );
  expect(keyOwner(openLayers())).toBe("dialog");
});
