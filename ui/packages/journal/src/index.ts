// The trade journal screen and its data rules, shared by the terminal and the service's site.
export { TradeJournal, type TradeJournalProps } from "./TradeJournal";
export type { Api, JournalRow, PositionRisk, Trade } from "./model";
