// The coin's score as a half dial from −100 to +100, the counted-up number and the bias in the
// middle, and one row per component the service scored.

import { trText } from "@halvern/ui";
import { scoreTone } from "./format";
import type { ScoreComponent } from "./model";
import { CenteredBar, toneColor, useCountUp } from "./pieces";

const CX = 75;
const CY = 78;
const R = 56;
const ARC = `M${CX - R},${CY} A${R},${R} 0 0 1 ${CX + R},${CY}`;
const LENGTH = Math.PI * R;
const TICKS = [-100, -50, 0, 50, 100];

function signed(v: number): string {
  return v > 0 ? `+${v}` : v < 0 ? `\u2212${Math.abs(v)}` : "0";
}

export interface ScoreGaugeProps {
  score: number;
  bias: string;
  components: readonly ScoreComponent[];
}

export function ScoreGauge({ score, bias, components }: ScoreGaugeProps) {
  const clamped = Math.max(-100, Math.min(100, score));
  const shown = useCountUp(clamped);
  const { tone, badge } = scoreTone(clamped);
  const color = toneColor(tone);
  const filled = ((clamped + 100) / 200) * LENGTH;
  return (
    <div className="oc-gauge" data-tone={tone}>
      <div className="oc-gauge__dial">
        <svg width={150} height={92} viewBox="0 0 150 92">
          <defs>
            <linearGradient id="oc-gauge-bg" x1="0" x2="1" y1="0" y2="0">
              <stop offset="0" style={{ stopColor: "var(--bear)", stopOpacity: 0.35 }} />
              <stop offset="0.5" style={{ stopColor: "var(--mid)", stopOpacity: 0.35 }} />
              <stop offset="1" style={{ stopColor: "var(--bull)", stopOpacity: 0.35 }} />
            </linearGradient>
          </defs>
          <path d={ARC} style={{ fill: "none", stroke: "url(#oc-gauge-bg)", strokeWidth: 9 }} />
          <path
            className="oc-gauge__value"
            d={ARC}
            style={{
              fill: "none",
              stroke: color,
              strokeWidth: 9,
              strokeDasharray: `${filled} ${LENGTH}`,
            }}
          />
          {TICKS.map((t) => {
            const a = Math.PI * (1 - (t + 100) / 200);
            const x1 = CX + Math.cos(a) * (R + 6);
            const y1 = CY - Math.sin(a) * (R + 6);
            const x2 = CX + Math.cos(a) * (R + 10);
            const y2 = CY - Math.sin(a) * (R + 10);
            return (
              <line
                key={t}
                x1={x1}
                y1={y1}
                x2={x2}
                y2={y2}
                style={{ stroke: "var(--low)", strokeWidth: 1 }}
              />
            );
          })}
        </svg>
        <div className="oc-gauge__centre">
          <span className="oc-gauge__num" style={{ color }}>
            {signed(shown)}
          </span>
          <span className={`ht-badge ht-badge--${badge}`}>{trText(bias)}</span>
        </div>
      </div>
      <div className="oc-gauge__rows">
        {components.map((c) => {
          const ct = c.value > 0 ? "bull" : c.value < 0 ? "bear" : "low";
          return (
            <div key={c.key || c.label} className="oc-gauge__row">
              <span className="oc-gauge__label">{trText(c.label)}</span>
              <CenteredBar value={c.value} scale={c.max} tone={ct} />
              <span className="oc-gauge__val" style={{ color: toneColor(ct) }}>
                {signed(c.value)}
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
