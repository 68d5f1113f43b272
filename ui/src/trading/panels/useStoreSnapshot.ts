// A store list read once per change: the stores hand out a fresh array on every read, so the
// panel keeps the last one and reads again only after the store said something changed.

import { useCallback, useRef, useSyncExternalStore } from "react";

export function useStoreSnapshot<T>(
  subscribe: (listener: () => void) => () => void,
  read: () => T,
): T {
  const held = useRef<{ value: T } | null>(null);
  const onStore = useCallback(
    (listener: () => void) =>
      subscribe(() => {
        held.current = null;
        listener();
      }),
    [subscribe],
  );
  const snapshot = useCallback(() => {
    held.current ??= { value: read() };
    return held.current.value;
  }, [read]);
  return useSyncExternalStore(onStore, snapshot);
}
