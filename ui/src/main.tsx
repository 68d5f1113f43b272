// Style sheets in their order: fonts, design tokens, component classes, application overrides.
import "@halvern/ui/fonts.css";
import "@halvern/tokens/tokens.css";
import "@halvern/ui/base.css";
import "@halvern/ui/kit.css";
import "./styles.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { boot } from "./boot";
// Every window loads the sound cues itself: its first gesture readies the audio output.
import "./services/soundPlayback";
import { Root } from "./Root";
import { routeOf } from "./shared/routing";

const container = document.getElementById("root");
if (!container) {
  throw new Error("index.html has no #root element");
}

void boot().then((render) => {
  if (!render) return;
  createRoot(container).render(
    <StrictMode>
      <Root route={routeOf(window.location.search)} />
    </StrictMode>,
  );
});
