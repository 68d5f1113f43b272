// The chart's DOM furniture over the plot: the last-price flag on the price axis, the order pill
// and the watermark. Plain elements, styled by the page's stylesheet; none takes pointer input.

/** The last-price flag. With `axisLeft` it is a row of the price axis, the price centred on its
 *  level; otherwise a sticker at the right edge. Bear-coloured when the bar is down. */
export function PriceFlag(props: {
  top: number;
  price: string;
  countdown: string | null;
  up: boolean | null;
  axisLeft?: number;
}) {
  const { top, price, countdown, up, axisLeft } = props;
  const axis = axisLeft !== undefined;
  const cls = [
    "ht-priceflag",
    axis ? "ht-priceflag--axis" : "",
    up === false ? "ht-priceflag--bear" : "",
  ]
    .filter(Boolean)
    .join(" ");
  const offset = axis ? 8 : countdown !== null ? 16 : 9;
  return (
    <div
      className={cls}
      style={axis ? { top: top - offset, left: axisLeft } : { top: top - offset }}
      data-price={price}
    >
      <span className="ht-priceflag__price">{price}</span>
      {countdown !== null && <span className="ht-priceflag__timer">{countdown}</span>}
    </div>
  );
}

/** A small pill centred 9 px above `top`. */
export function OrderPill(props: { top: number; tone: "bull" | "bear" | "neutral"; text: string }) {
  return (
    <div className={`ht-orderpill ht-orderpill--${props.tone}`} style={{ top: props.top - 9 }}>
      {props.text}
    </div>
  );
}

/** The symbol's base asset: a quote tail of "USDT", "USDC" or "USD" taken off. */
export function watermarkText(symbol: string): string {
  const m = /^(.+?)(USDT|USDC|USD)$/.exec(symbol);
  return m ? m[1]! : symbol;
}

export function ChartWatermark({ text }: { text: string }) {
  return (
    <div className="ht-chart__watermark" aria-hidden="true">
      {text}
    </div>
  );
}
