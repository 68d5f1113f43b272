// Colours of the default (dark) theme. Each one is also declared as a custom
// property in theme.css, which is what the stylesheets read; theme.test.ts
// keeps the two in step.

/** Window background. The desktop smoke test samples this exact colour. */
export const APP_BG = "#05070E";

/** Text that should be readable but not draw the eye. */
export const TEXT_MUTED = "#5B6477";
