// The banner that offers another machine's changes: checked when the window regains focus and
// every 5 minutes, at most once a minute; it never writes under the live stores by itself.

import { useEffect, useState } from "react";
import { Button, tr } from "@halvern/ui";
import { applyRemoteAndReload, remoteChangeCount } from "./cloudSync";

const EVERY_MS = 5 * 60_000;
const AT_MOST_MS = 60_000;

const BANNER = {
  display: "flex",
  alignItems: "center",
  gap: 8,
  padding: "4px 10px",
  background: "var(--s3)",
  borderBottom: "1px solid var(--line2)",
  color: "var(--hi)",
} as const;

export function RemoteChangeBanner() {
  const [count, setCount] = useState(0);
  useEffect(() => {
    let last = -Infinity;
    let alive = true;
    const check = () => {
      const now = Date.now();
      if (now - last < AT_MOST_MS) return;
      last = now;
      void remoteChangeCount().then((n) => {
        if (alive) setCount(n);
      });
    };
    const timer = setInterval(check, EVERY_MS);
    window.addEventListener("focus", check);
    return () => {
      alive = false;
      clearInterval(timer);
      window.removeEventListener("focus", check);
    };
  }, []);
  if (count === 0) return null;
  return (
    <div className="ht-sync-banner" role="status" style={BANNER}>
      <span>{tr("Your drawings or settings changed on another device")}</span>
      <Button size="sm" variant="ghost" onClick={() => setCount(0)}>
        {tr("Later")}
      </Button>
      <Button size="sm" variant="primary" onClick={() => void applyRemoteAndReload()}>
        {tr("Reload")}
      </Button>
    </div>
  );
}
