// Will hold the trade journal.
export {};
