// The interface package: translations and the component kit every window is built from.

export {
  getLang,
  langIsUnset,
  setLang,
  subscribeLang,
  useLang,
  LANG_KEY,
  type Lang,
} from "./i18n/lang";
export { loadTranslations, pick, tr, trText, type TrVars } from "./i18n/tr";

export {
  Button,
  HoldButton,
  IconButton,
  Kbd,
  type ButtonProps,
  type ButtonSize,
  type ButtonVariant,
  type HoldButtonProps,
  type IconButtonProps,
} from "./kit/Button";
export { Input, NumberField, type InputProps, type NumberFieldProps } from "./kit/Field";
export {
  Dropdown,
  Select,
  type DropdownOption,
  type DropdownProps,
  type SelectProps,
} from "./kit/Dropdown";
export {
  Badge,
  Segmented,
  Spinner,
  Tabs,
  Toggle,
  type BadgeProps,
  type BadgeTone,
  type SegmentedProps,
  type TabItem,
  type TabsProps,
  type ToggleProps,
} from "./kit/Choice";
export {
  EmptyState,
  Modal,
  SearchField,
  type EmptyStateProps,
  type ModalProps,
  type SearchFieldProps,
} from "./kit/Modal";
export * from "./kit/icons";
export {
  IndicatorCatalog,
  IndicatorList,
  IndicatorQuickBar,
  type IndicatorCatalogProps,
  type IndicatorItem,
  type IndicatorListProps,
  type IndicatorQuickBarProps,
} from "./kit/Indicators";
export { installTooltips } from "./kit/tooltips";
export { prefersReducedMotion } from "./kit/motion";
export { parseSymbolScale, type SymbolScale } from "./kit/symbolScale";
export { cfont, fpx, fsScale } from "./kit/canvasFont";

export { Rail, railBadgeText, type RailGroup, type RailItem, type RailProps } from "./frame/Rail";
export {
  ModePill,
  SectionTransition,
  StatusBar,
  StatusItem,
  TitleRow,
  type ConnState,
  type StatusItemProps,
  type TitleRowProps,
  type TradeMode,
} from "./frame/Frame";
export {
  SettingRowView,
  SettingsGroupTitle,
  SettingsNavItem,
  type SettingRowViewProps,
  type SettingsNavItemProps,
} from "./settings/SettingsViews";
export {
  decimals,
  groupParams,
  isBounded,
  paramError,
  paramOverrides,
  paramPrecision,
  paramStep,
  paramValue,
  paramsInvalid,
  type ParamGroup,
  type ParamMeta,
  type ParamValues,
} from "./settings/params";
export { ParamsForm, type ParamsFormProps } from "./settings/ParamsForm";
export {
  dragNavWidth,
  dragPreviewWidth,
  SettingsLayout,
  type SettingsLayoutProps,
  type SettingsWidths,
} from "./settings/SettingsLayout";
export { ThemeGrid, type ThemeGridProps } from "./settings/ThemeGrid";
