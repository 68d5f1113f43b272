// The middle-button ruler: pressed inside the plot it marks the price under the pointer; while
// the pointer moves, a band to the pointer and a label with the signed change in percent and the
// pointer's price; releasing over the plot hides it.

const BAND = "rgba(255,184,77,0.10)";
const EDGE = "rgba(255,184,77,0.65)";
const START_LINE = "rgba(255,184,77,0.40)";
const START_LABEL = "rgba(255,184,77,0.7)";
const LABEL_BG = "rgba(10,14,22,0.92)";
const START_BG = "rgba(10,14,22,0.85)";
const TEXT = "#FFB84D";

/** "+1.234%  65000.1234": the change from the start and the pointer's price. */
export function rulerText(start: number, price: number): string {
  const pct = start !== 0 ? ((price - start) / start) * 100 : 0;
  return `${pct >= 0 ? "+" : ""}${pct.toFixed(3)}%  ${price.toFixed(4)}`;
}

export interface RulerScale {
  /** Plot-relative CSS pixels to price and back. */
  priceAt(y: number): number;
  yOf(price: number): number;
  width(): number;
  height(): number;
}

export class Ruler {
  private readonly line: HTMLDivElement;
  private readonly startLabel: HTMLDivElement;
  private readonly band: HTMLDivElement;
  private readonly label: HTMLDivElement;
  private start: number | null = null;

  constructor(
    over: HTMLElement,
    private readonly scale: RulerScale,
  ) {
    const make = (css: string) => {
      const el = document.createElement("div");
      el.className = "ht-ruler";
      el.style.cssText = `position:absolute;pointer-events:none;display:none;${css}`;
      over.append(el);
      return el;
    };
    this.line = make(`left:0;right:0;height:0;border-top:1px solid ${START_LINE}`);
    this.startLabel = make(
      `left:4px;padding:0 4px;font:10px monospace;color:${START_LABEL};background:${START_BG}`,
    );
    this.band = make(
      `left:0;right:0;background:${BAND};border-top:1px dashed ${EDGE};border-bottom:1px dashed ${EDGE}`,
    );
    this.label = make(
      `padding:1px 5px;font:11px monospace;white-space:nowrap;color:${TEXT};background:${LABEL_BG};border:1px solid ${EDGE}`,
    );
    this.label.dataset.ruler = "label";
  }

  get active(): boolean {
    return this.start !== null;
  }

  begin(y: number): void {
    const price = this.scale.priceAt(y);
    if (!Number.isFinite(price)) return;
    this.start = price;
    this.line.style.top = `${y}px`;
    this.line.style.display = "";
    this.startLabel.textContent = price.toFixed(4);
    this.startLabel.style.top = `${y - 14}px`;
    this.startLabel.style.display = "";
  }

  move(x: number, y: number): void {
    if (this.start === null) return;
    const cy = Math.min(this.scale.height(), Math.max(0, y));
    const sy = this.scale.yOf(this.start);
    this.band.style.top = `${Math.min(sy, cy)}px`;
    this.band.style.height = `${Math.abs(cy - sy)}px`;
    this.band.style.display = "";
    this.label.textContent = rulerText(this.start, this.scale.priceAt(cy));
    this.label.style.left = `${Math.min(x + 14, this.scale.width() - 130)}px`;
    this.label.style.top = `${Math.max(4, cy - 14)}px`;
    this.label.style.display = "";
  }

  end(): void {
    this.start = null;
    for (const el of [this.line, this.startLabel, this.band, this.label]) el.style.display = "none";
  }

  destroy(): void {
    for (const el of [this.line, this.startLabel, this.band, this.label]) el.remove();
  }
}
