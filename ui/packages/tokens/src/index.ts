export {
  DEFAULT_THEME,
  THEMES,
  isThemeId,
  mix,
  rgba,
  themeDef,
  themeVars,
  type ThemeBase,
  type ThemeColors,
  type ThemeDef,
  type ThemeId,
} from "./themes";
export { rgbOf, withAlpha } from "./color";
export {
  followRootTheme,
  refreshTheme,
  theme,
  type CanvasColorKey,
  type CanvasTheme,
} from "./canvasTheme";
