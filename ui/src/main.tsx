import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "@halvern/tokens/theme.css";
import "./styles.css";
import { App } from "./App";

const container = document.getElementById("root");
if (!container) {
  throw new Error("index.html has no #root element");
}

createRoot(container).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
