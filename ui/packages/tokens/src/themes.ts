// The colour themes. A theme is 18 colours; every other colour token is derived from them here,
// so that a new theme cannot forget a token and the stylesheet never carries a theme of its own.

export type ThemeId =
  | "graphite"
  | "dark"
  | "light"
  | "midnight"
  | "slate"
  | "nocturne"
  | "viridian"
  | "dawn"
  | "contrast"
  | "colorblind";

export type ThemeBase = "dark" | "light";

export interface ThemeColors {
  void: string;
  s1: string;
  s2: string;
  s3: string;
  s4: string;
  line: string;
  line2: string;
  line3: string;
  hi: string;
  mid: string;
  low: string;
  dis: string;
  acc: string;
  accHi: string;
  bull: string;
  bear: string;
  warn: string;
  violet: string;
}

export interface ThemeDef {
  id: ThemeId;
  /** Plain English; the picker shows it through `tr`. */
  label: string;
  base: ThemeBase;
  /** One line for the swatch's tooltip; also shown through `tr`. */
  hint: string;
  c: ThemeColors;
}

// Surfaces and lines in the order void, s1, s2, s3, s4, line, line2, line3; then text, accent and
// market colours in the order hi, mid, low, dis, acc, accHi, bull, bear, warn, violet.
function colors(surfaces: string, text: string): ThemeColors {
  const [void_, s1, s2, s3, s4, line, line2, line3] = surfaces.split(" ") as [
    string,
    string,
    string,
    string,
    string,
    string,
    string,
    string,
  ];
  const [hi, mid, low, dis, acc, accHi, bull, bear, warn, violet] = text.split(" ") as [
    string,
    string,
    string,
    string,
    string,
    string,
    string,
    string,
    string,
    string,
  ];
  return {
    void: void_,
    s1,
    s2,
    s3,
    s4,
    line,
    line2,
    line3,
    hi,
    mid,
    low,
    dis,
    acc,
    accHi,
    bull,
    bear,
    warn,
    violet,
  };
}

const CLASSIC_SURFACES = "#05070E #0A0E18 #111726 #18202F #1E2740 #1B2233 #2A3346 #3A465E";

export const THEMES: readonly ThemeDef[] = [
  {
    id: "graphite",
    label: "Graphite",
    base: "dark",
    hint: "Neutral graphite, calm green — the default",
    c: colors(
      "#0C0F13 #12161B #171C22 #1E242B #262D35 #222830 #2B323B #3A424D",
      "#E9ECEF #9BA4AE #656E79 #3D444D #3DDC97 #5FE6AC #3DDC97 #F2607F #F5B454 #9A8CFF",
    ),
  },
  {
    id: "dark",
    label: "Classic dark",
    base: "dark",
    hint: "Deep blue-black, mint accent — the original look",
    c: colors(
      CLASSIC_SURFACES,
      "#E6EAF2 #8C96AC #566079 #3A4256 #2CF5A7 #6BFFCB #2CF5A7 #FF5C87 #FFB84D #8B7CFF",
    ),
  },
  {
    id: "light",
    label: "Light",
    base: "light",
    hint: "Warm paper — soft on the eyes in daylight",
    c: colors(
      "#D8D2C5 #EAE5DA #E2DCCF #D8D1C2 #CCC3B0 #CBC2AF #BAAF98 #9E9179",
      "#1C1914 #4A4337 #6F6754 #A0977F #22774A #2B8C58 #22774A #AE4636 #8A600F #5F50AC",
    ),
  },
  {
    id: "midnight",
    label: "Midnight",
    base: "dark",
    hint: "Deep navy, sky-blue accent — the calmest dark",
    c: colors(
      "#060912 #0A1020 #10182C #17223C #1E2C4C #1A2540 #2A3A5E #3C5080",
      "#E4ECF7 #8A9AB8 #566588 #38455F #38BDF8 #7DD3FC #34D399 #FB7185 #FBBF24 #A78BFA",
    ),
  },
  {
    id: "slate",
    label: "Slate",
    base: "dark",
    hint: "Warm graphite, amber accent — low saturation",
    c: colors(
      "#0D0D0F #141416 #1B1B1E #242428 #2E2E34 #262629 #37373D #4C4C54",
      "#ECECEA #9A9A94 #66665F #454540 #E0A458 #EDBE82 #7FB069 #D6685A #E0A458 #9B8BC4",
    ),
  },
  {
    id: "nocturne",
    label: "Nocturne",
    base: "dark",
    hint: "Plum-tinted, violet accent — the design palette",
    c: colors(
      "#131320 #1A1A2B #232338 #2D2D47 #383858 #2A2A42 #3D3D5C #55557A",
      "#E9E9EF #9A97B5 #6A6788 #47476A #9184D9 #A99EDF #4BD0A0 #F2708A #F2C14E #B8A9FF",
    ),
  },
  {
    id: "viridian",
    label: "Viridian",
    base: "dark",
    hint: "Near-black, phosphor green — the terminal look",
    c: colors(
      "#050806 #081109 #0D1A0F #142718 #1C3622 #142A18 #244A2C #356B40",
      "#D8F0DD #7BA585 #4D7A56 #2E4C36 #34D058 #5BE07C #34D058 #F2555A #E8C547 #6AD0A0",
    ),
  },
  {
    id: "dawn",
    label: "Dawn",
    base: "light",
    hint: "Cool blue-grey light — crisp and bright",
    c: colors(
      "#E6EAF0 #FFFFFF #F4F6FA #EAEEF5 #DDE4EE #E2E7EF #CFD7E3 #AEB9C9",
      "#1E2733 #56627A #8A94A6 #B4BFCF #4A7FD0 #6E9EE0 #1E9E6B #D64A6B #C08430 #6A5FC0",
    ),
  },
  {
    id: "contrast",
    label: "High contrast",
    base: "dark",
    hint: "Pure black, white text, strong lines",
    c: colors(
      "#000000 #0B0B0B #141414 #1E1E1E #2A2A2A #3A3A3A #5A5A5A #8A8A8A",
      "#FFFFFF #D0D0D0 #9A9A9A #666666 #00FF99 #66FFC2 #00FF7F #FF3B5C #FFD400 #B49CFF",
    ),
  },
  {
    id: "colorblind",
    label: "Colour-blind safe",
    base: "dark",
    hint: "Blue/orange instead of green/red (Okabe-Ito palette)",
    c: colors(
      CLASSIC_SURFACES,
      "#E6EAF2 #8C96AC #566079 #3A4256 #4DA8F5 #7EC4FF #4DA8F5 #E67300 #F0E442 #CC79A7",
    ),
  },
];

export const DEFAULT_THEME: ThemeId = "graphite";

export function isThemeId(id: unknown): id is ThemeId {
  return typeof id === "string" && THEMES.some((t) => t.id === id);
}

/** The theme with that id; an unknown id gives the first theme (graphite). */
export function themeDef(id: string): ThemeDef {
  return THEMES.find((t) => t.id === id) ?? (THEMES[0] as ThemeDef);
}

function channels(hex: string): [number, number, number] {
  let digits = hex.replace(/^#/, "");
  if (digits.length === 3) digits = [...digits].map((d) => d + d).join("");
  return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16)) as [number, number, number];
}

/** rgba(r,g,b,a) of a "#RGB" or "#RRGGBB" colour. */
export function rgba(hex: string, alpha: number): string {
  return `rgba(${channels(hex).join(",")},${alpha})`;
}

/** Per channel a × t + b × (1 − t), halves rounded up, as "#RRGGBB". */
export function mix(a: string, b: string, t: number): string {
  const ca = channels(a);
  const cb = channels(b);
  // The small bias keeps an exact half that binary floating point lands just under from rounding
  // down.
  const out = ca.map((v, i) => Math.round(v * t + (cb[i] as number) * (1 - t) + 1e-9));
  return "#" + out.map((v) => v.toString(16).padStart(2, "0").toUpperCase()).join("");
}

// Values that depend only on the base block, not on the theme's colours.
const BASE_FIXED: Record<ThemeBase, Record<string, string>> = {
  dark: {
    "--on-acc": "#04121F",
    "--on-bull": "#04140D",
    "--on-bear": "#1A0308",
    "--w-hover": "rgba(233,236,239,.04)",
    "--w-zebra": "rgba(255,255,255,.025)",
    "--w-scrim": "rgba(3,5,10,.62)",
    "--shadow-float": "0 18px 50px rgba(0,0,0,.55), 0 0 0 1px rgba(150,175,225,.08)",
    "--shadow-dropdown": "0 10px 28px rgba(0,0,0,.5), 0 0 0 1px rgba(150,175,225,.07)",
    "--info": "#5CB8FF",
    "--brand": "#2CF5A7",
    "--shadow-ghost": "0 20px 44px rgba(0,0,0,.6)",
  },
  light: {
    "--on-acc": "#FFFFFF",
    "--on-bull": "#FFFFFF",
    "--on-bear": "#FFFFFF",
    "--w-hover": "rgba(20,40,90,.05)",
    "--w-zebra": "rgba(0,0,0,.025)",
    "--w-scrim": "rgba(20,28,40,.4)",
    "--shadow-float": "0 18px 50px rgba(30,45,80,.22), 0 0 0 1px rgba(20,40,90,.08)",
    "--shadow-dropdown": "0 10px 28px rgba(30,45,80,.18), 0 0 0 1px rgba(20,40,90,.07)",
    "--info": "#08679A",
    "--brand": "#22774A",
    "--shadow-ghost": "0 20px 44px rgba(70,60,40,.26)",
  },
};

/** Every colour token that a theme paints on the root, by token name. */
export function themeVars(id: string): Record<string, string> {
  const { base, c } = themeDef(id);
  return {
    "--void": c.void,
    "--s1": c.s1,
    "--s2": c.s2,
    "--s3": c.s3,
    "--s4": c.s4,
    "--line": c.line,
    "--line2": c.line2,
    "--line3": c.line3,
    "--hi": c.hi,
    "--mid": c.mid,
    "--low": c.low,
    "--dis": c.dis,
    "--acc": c.acc,
    "--bull": c.bull,
    "--bear": c.bear,
    "--warn": c.warn,
    "--violet": c.violet,
    "--acc-hi": c.accHi,
    "--acc-deep": rgba(c.acc, 0.16),
    "--t-num-bull": mix(c.bull, c.hi, 0.85),
    "--t-num-bear": mix(c.bear, c.hi, 0.85),
    "--bull-deep": rgba(c.bull, 0.16),
    "--bear-deep": rgba(c.bear, 0.16),
    "--warn-deep": rgba(c.warn, 0.16),
    "--violet-deep": rgba(c.violet, 0.16),
    "--neutral-deep": c.line,
    "--surface-float": rgba(c.s2, base === "dark" ? 0.86 : 0.97),
    "--level": c.low,
    "--liq": c.bear,
    "--w-bull": rgba(c.bull, 0.14),
    "--w-bear": rgba(c.bear, 0.14),
    "--w-bull-strong": rgba(c.bull, 0.28),
    "--w-bear-strong": rgba(c.bear, 0.28),
    "--w-warn": rgba(c.warn, 0.16),
    "--w-acc": rgba(c.acc, 0.14),
    "--w-acc-border": rgba(c.acc, 0.45),
    "--w-violet": rgba(c.violet, 0.14),
    "--w-liq": rgba(c.bear, 0.18),
    // Glows and the primary button's lower gradient stop follow the accent. The engine has no
    // color-mix(), so they are mixed here rather than in the stylesheet.
    "--glow-focus": `0 0 0 1px ${rgba(c.acc, 0.35)}, 0 0 22px -6px ${rgba(c.acc, 0.4)}`,
    "--glow-acc": `0 0 18px -4px ${rgba(c.acc, 0.5)}`,
    "--glow-modal": `0 0 0 1px ${rgba(c.acc, 0.22)}, 0 0 60px -12px ${rgba(c.acc, 0.3)}, 0 30px 80px -20px rgba(0,0,0,0.8)`,
    "--acc-lo": mix(c.acc, c.void, 0.72),
    ...BASE_FIXED[base],
  };
}
