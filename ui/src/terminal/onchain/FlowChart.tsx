// The money-flow chart: net taker flow as bars around a dashed zero line and the open interest as
// a line over the full height, with a hover read-out of the nearest point.

import { useState, type MouseEvent } from "react";
import { tr } from "@halvern/ui";
import { fmtNum, fmtUsd } from "./format";
import { FLOW_BOX, flowGeometry, flowTimeLabel, type FlowSeries } from "./model";

export function FlowChart({ series }: { series: FlowSeries }) {
  const [hover, setHover] = useState<number | null>(null);
  const g = flowGeometry(series);
  if (!g) {
    return (
      <div className="oc-flow oc-flow--empty">
        <span>{tr("NO DATA")}</span>
      </div>
    );
  }
  const { w, h, left, right, top, bottom } = FLOW_BOX;
  const plotH = h - top - bottom;
  const n = series.ts.length;
  const lineD = g.line.map((p, i) => `${i === 0 ? "M" : "L"}${p.x},${p.y}`).join(" ");
  const fillD = `${lineD} L${g.line[n - 1]!.x},${top + plotH} L${g.line[0]!.x},${top + plotH} Z`;
  const lastOi = series.oiUsd[n - 1]!;
  const labelAt = [0, Math.floor((n - 1) / 2), n - 1];

  const onMove = (e: MouseEvent<SVGSVGElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const x = ((e.clientX - box.left) / (box.width || w)) * w;
    let best = 0;
    for (let i = 1; i < n; i++) {
      if (Math.abs(g.xs[i]! - x) < Math.abs(g.xs[best]! - x)) best = i;
    }
    setHover(best);
  };

  return (
    <div className="oc-flow">
      <svg
        className="oc-flow__svg"
        viewBox={`0 0 ${w} ${h}`}
        onMouseMove={onMove}
        onMouseLeave={() => setHover(null)}
      >
        <defs>
          <linearGradient id="oc-flow-fill" x1="0" x2="0" y1="0" y2="1">
            <stop offset="0" style={{ stopColor: "var(--acc)", stopOpacity: 0.25 }} />
            <stop offset="1" style={{ stopColor: "var(--acc)", stopOpacity: 0 }} />
          </linearGradient>
        </defs>
        {[0.25, 0.5, 0.75].map((f) => (
          <line
            key={f}
            x1={left}
            x2={w - right}
            y1={top + plotH * f}
            y2={top + plotH * f}
            style={{ stroke: "var(--line)", strokeWidth: 1 }}
          />
        ))}
        <line
          x1={left}
          x2={w - right}
          y1={g.zeroY}
          y2={g.zeroY}
          style={{ stroke: "var(--line3)", strokeWidth: 1, strokeDasharray: "3 3" }}
        />
        {g.bars.map((b, i) => (
          <rect
            key={i}
            className="oc-flow__bar"
            x={b.x}
            y={b.y}
            width={b.w}
            height={b.h}
            style={{
              fill: b.up ? "var(--bull)" : "var(--bear)",
              opacity: hover === null || hover === i ? 0.9 : 0.45,
            }}
          />
        ))}
        <path d={fillD} style={{ fill: "url(#oc-flow-fill)", stroke: "none" }} />
        <path
          className="oc-flow__oi"
          d={lineD}
          style={{ fill: "none", stroke: "var(--acc)", strokeWidth: 1.5 }}
        />
        <text className="oc-flow__axis" x={w - right + 6} y={top + 8}>
          {fmtNum(lastOi)}
        </text>
        <text className="oc-flow__axis" x={w - right + 6} y={g.zeroY + 4}>
          0
        </text>
        {labelAt.map((i, k) => (
          <text
            key={k}
            className="oc-flow__axis"
            x={g.xs[i]!}
            y={h - 6}
            textAnchor={k === 0 ? "start" : k === 2 ? "end" : "middle"}
          >
            {flowTimeLabel(series.ts[i]!)}
          </text>
        ))}
        {hover !== null && (
          <line
            x1={g.xs[hover]!}
            x2={g.xs[hover]!}
            y1={top}
            y2={top + plotH}
            style={{ stroke: "var(--mid)", strokeWidth: 1 }}
          />
        )}
      </svg>
      {hover !== null && (
        <div
          className="oc-flow__tip"
          style={
            g.xs[hover]! > w * 0.6
              ? { right: `${100 - (g.xs[hover]! / w) * 100 + 1}%` }
              : { left: `${(g.xs[hover]! / w) * 100 + 1}%` }
          }
        >
          <div>{flowTimeLabel(series.ts[hover]!)}</div>
          <div>
            {tr("flow")} {fmtUsd(series.netflowUsd[hover], true)}
          </div>
          <div>
            {tr("OI")} {fmtUsd(series.oiUsd[hover])}
          </div>
        </div>
      )}
      <div className="oc-flow__legend">
        <span className="oc-flow__key oc-flow__key--flow">{tr("taker buy − sell (USD)")}</span>
        <span className="oc-flow__key oc-flow__key--oi">{tr("open interest")}</span>
      </div>
    </div>
  );
}
