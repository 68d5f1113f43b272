// The outside origins the pages request directly. They match the core's endpoint table defaults,
// which also feed the pages' content-security policy; a development copy of the maker's service
// is chosen at build time (VITE_HT_API_ORIGIN), never by the page at run time.

export const BINANCE_FUTURES_REST = "https://fapi.binance.com";

const apiOverride: unknown = import.meta.env.VITE_HT_API_ORIGIN;

export const API_ORIGIN =
  typeof apiOverride === "string" && apiOverride !== "" ? apiOverride : "https://api.halvern.io";
