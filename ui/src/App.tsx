// Nothing of the terminal exists yet, so the root view shows only the name.
export function App() {
  return (
    <main className="app-root">
      <span className="app-name">Halvern Terminal</span>
    </main>
  );
}
