// Whether this window shows its terminal section. The main window keeps the terminal mounted while
// another section (History, Bots, …) is shown, so that the chosen size, timeframe and panels stay
// as they were; its window-wide keys ask this first, so that a key pressed on another section
// never trades, undoes a layout or deletes a drawing behind it. Other windows always show theirs.

let shown = true;

export function setTerminalShown(value: boolean): void {
  shown = value;
}

export function terminalShown(): boolean {
  return shown;
}
