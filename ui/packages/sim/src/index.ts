// Order, trail, history and R rules that the terminal and the service apply alike.
export * from "./orders";
export * from "./trail";
export * from "./history";
export * from "./rMultiple";
