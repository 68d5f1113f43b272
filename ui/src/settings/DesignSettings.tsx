// The design-token editor: single colours, font sizes and radii over the chosen theme, live in
// every window as they are typed; each row beside a small mock drawn with the live variables.

import { useState, useSyncExternalStore } from "react";
import { Button, Input, Segmented, tr } from "@halvern/ui";
import {
  clearAllDesignOverrides,
  clearDesignOverride,
  DESIGN_GROUPS,
  DESIGN_TOKENS,
  getDesignOverrides,
  setDesignOverride,
  subscribeDesign,
  type DesignToken,
} from "../prefs/appearance";
import { isHexColour } from "./colourFavourites";

function Mock({ group }: { group: string }) {
  switch (group) {
    case "Accent":
      return (
        <div className="ht-design-mock">
          <span className="ht-design-mock__chip ht-design-mock__chip--primary">
            {tr("Primary")}
          </span>
          <span className="ht-design-mock__link">{tr("Link")}</span>
          <span style={{ color: "var(--bull)" }}>+2.4%</span>
          <span style={{ color: "var(--bear)" }}>-1.1%</span>
          <span style={{ color: "var(--warn)" }}>{tr("risk")}</span>
        </div>
      );
    case "Typography":
      return (
        <div className="ht-design-mock ht-design-mock--col">
          <span style={{ fontSize: "var(--fs-base)" }}>{tr("The quick brown fox")} 0.07692</span>
          <span style={{ fontSize: "var(--fs-sm)", color: "var(--mid)" }}>
            {tr("Secondary line")} · 12 345
          </span>
          <span style={{ fontSize: "var(--fs-xs)", color: "var(--low)" }}>
            {tr("micro caption")}
          </span>
        </div>
      );
    case "Text":
      return (
        <div className="ht-design-mock ht-design-mock--col">
          <span style={{ color: "var(--hi)" }}>{tr("Primary text")}</span>
          <span style={{ color: "var(--mid)" }}>{tr("Secondary text")}</span>
          <span style={{ color: "var(--low)" }}>{tr("Muted text")}</span>
        </div>
      );
    default:
      return (
        <div className="ht-design-mock ht-design-mock--panel">
          <div className="ht-design-mock__header">{tr("Panel header")}</div>
          <div className="ht-design-mock__body">
            <span className="ht-design-mock__chip">{tr("Tab")}</span>
            <span className="ht-design-mock__button">{tr("Button")}</span>
          </div>
        </div>
      );
  }
}

function TokenRow({ token, value }: { token: DesignToken; value: string | undefined }) {
  const label = tr(token.label);
  return (
    <div className="ht-design-row" data-token={token.cssVar}>
      <div className="ht-design-row__name">
        <span>{label}</span>
        <code>{token.cssVar}</code>
      </div>
      <div className="ht-design-row__edit">
        {token.kind === "color" && (
          <input
            type="color"
            aria-label={label}
            // Not overridden: the token's own colour; overridden with a text that is no hex
            // colour: black, the text staying as typed beside it.
            value={isHexColour(value ?? token.fallback) ? (value ?? token.fallback) : "#000000"}
            onChange={(e) => setDesignOverride(token.cssVar, e.target.value)}
          />
        )}
        <Input
          aria-label={`${label} (${token.cssVar})`}
          style={{ width: token.kind === "color" ? 110 : 90 }}
          placeholder={token.fallback}
          value={value ?? ""}
          onChange={(e) => setDesignOverride(token.cssVar, e.target.value)}
        />
        {value !== undefined && (
          <Button
            size="sm"
            variant="ghost"
            title={tr("Reset to theme default")}
            onClick={() => clearDesignOverride(token.cssVar)}
          >
            {tr("reset")}
          </Button>
        )}
      </div>
      <Mock group={token.group} />
    </div>
  );
}

export function DesignSettings() {
  const overrides = useSyncExternalStore(subscribeDesign, getDesignOverrides);
  const [group, setGroup] = useState(DESIGN_GROUPS[0] ?? "");
  return (
    <div className="ht-design">
      <div className="ht-design__head">
        <strong>{tr("Design")}</strong>
        {Object.keys(overrides).length > 0 && (
          <Button size="sm" onClick={clearAllDesignOverrides}>
            {tr("Reset all")}
          </Button>
        )}
      </div>
      <Segmented
        label={tr("Group")}
        value={group}
        options={DESIGN_GROUPS.map((g) => ({ value: g, label: tr(g) }))}
        onChange={setGroup}
      />
      <div className="ht-design__rows">
        {DESIGN_TOKENS.filter((t) => t.group === group).map((t) => (
          <TokenRow key={t.cssVar} token={t} value={overrides[t.cssVar]} />
        ))}
      </div>
    </div>
  );
}
