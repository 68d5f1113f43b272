// Will hold the React components shared by the application pages.
export {};
