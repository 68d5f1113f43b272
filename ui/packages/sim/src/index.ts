// Will hold the trading simulator.
export {};
