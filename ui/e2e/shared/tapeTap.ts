// An init script for pages with a tape: it keeps the rows of the newest paint of each tape canvas
// (the centred price and the right-aligned quantity of every row, top to bottom), so that a test
// can read what the tape shows without looking at pixels.

export const TAPE_TAP = `(() => {
  const tap = { paints: 0, rows: [] };
  const proto = CanvasRenderingContext2D.prototype;
  const fillRect = proto.fillRect;
  const fillText = proto.fillText;
  let current = null;
  proto.fillRect = function (x, y, w, h) {
    const c = this.canvas;
    // Each paint starts with the background over the whole element.
    if (c && c.classList && c.classList.contains("ht-tape__canvas") && x === 0 && y === 0 &&
        h === c.clientHeight) {
      current = [];
      tap.rows = current;
      tap.paints++;
    }
    return fillRect.call(this, x, y, w, h);
  };
  proto.fillText = function (text, x, y) {
    const c = this.canvas;
    if (current && c && c.classList && c.classList.contains("ht-tape__canvas")) {
      if (this.textAlign === "center" && x > c.clientWidth / 2) current.push({ price: text, qty: null });
      else if (this.textAlign === "right" && current.length > 0) current[current.length - 1].qty = text;
    }
    return fillText.call(this, text, x, y);
  };
  window.__tapeTap = tap;
})();`;

export interface TapeTap {
  paints: number;
  rows: { price: string; qty: string | null }[];
}

declare global {
  interface Window {
    __tapeTap: TapeTap;
  }
}
