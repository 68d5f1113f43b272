// Order, trail and history rules that the terminal and the service apply alike.
export * from "./orders";
export * from "./trail";
export * from "./history";
