// Will hold the charting code of the terminal.
export {};
