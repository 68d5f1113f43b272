// One dark tooltip per window, served by one delegated listener: every hint in the interface is
// a data-tip attribute (a native title is moved there on first hover), so the system's own
// tooltip never shows and no control carries hover handlers of its own.

let installed = false;

export function installTooltips(delay = 400): void {
  if (installed || typeof document === "undefined") return;
  installed = true;

  const tip = document.createElement("div");
  tip.className = "ht-tooltip";
  tip.setAttribute("role", "tooltip");
  document.body.appendChild(tip);

  let target: Element | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const hide = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    tip.setAttribute("data-show", "false");
  };

  const show = (el: Element) => {
    const text = el.getAttribute("data-tip") ?? "";
    if (text === "") return;
    tip.textContent = text;
    const r = el.getBoundingClientRect();
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    const pos = el.getAttribute("data-tip-pos");
    let left: number;
    let top: number;
    if (pos === "right") {
      left = r.right + 8;
      top = r.top + r.height / 2 - h / 2;
    } else {
      left = r.left + r.width / 2 - w / 2;
      top = r.bottom + 6;
      if (pos === "top" || top + h > window.innerHeight - 4) top = r.top - 6 - h;
    }
    left = Math.max(4, Math.min(left, window.innerWidth - 4 - w));
    tip.style.left = `${left}px`;
    tip.style.top = `${top}px`;
    tip.setAttribute("data-show", "true");
  };

  document.addEventListener("pointerover", (e) => {
    const from = e.target instanceof Element ? e.target : null;
    const titled = from?.closest("[title]");
    if (titled && !titled.hasAttribute("data-tip")) {
      const title = titled.getAttribute("title") ?? "";
      if (title !== "") {
        titled.setAttribute("data-tip", title);
        titled.removeAttribute("title");
      }
    }
    const next = from?.closest("[data-tip]") ?? null;
    if (next === target) return;
    target = next;
    hide();
    if (next) timer = setTimeout(() => show(next), delay);
  });
  const reset = () => {
    target = null;
    hide();
  };
  document.addEventListener("pointerdown", reset, true);
  window.addEventListener("scroll", reset, true);
  window.addEventListener("blur", reset);
}
