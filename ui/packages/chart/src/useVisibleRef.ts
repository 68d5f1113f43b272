// Whether a canvas is on screen, as a ref rather than state: draw loops read it every frame and
// return at once while it is false, and a change never re-renders the component.

import { useEffect, useRef, type RefObject } from "react";

export function useVisibleRef(elementRef: RefObject<Element | null>): RefObject<boolean> {
  const visible = useRef(true);
  useEffect(() => {
    const el = elementRef.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    // An inactive dock tab (display none), a zero-sized element and one scrolled away all
    // report as not intersecting.
    const observer = new IntersectionObserver((entries) => {
      for (const entry of entries) visible.current = entry.isIntersecting;
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [elementRef]);
  return visible;
}
