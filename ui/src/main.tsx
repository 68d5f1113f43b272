// Style sheets in their order: fonts, design tokens, component classes, application overrides.
import "@halvern/ui/fonts.css";
import "@halvern/tokens/tokens.css";
import "@halvern/ui/base.css";
import "@halvern/ui/kit.css";
import "./styles.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { loadTranslations } from "@halvern/ui";
import { boot } from "./boot";
import { holdStartupFeed } from "./dock/startupFeed";
import { askLockStatusEarly } from "./services/lockStatus";
import { askSessionEarly } from "./services/sessionRead";
// Every window loads the sound cues itself: its first gesture readies the audio output.
import "./services/soundPlayback";
import { Root } from "./Root";
import { routeOf } from "./shared/routing";

const container = document.getElementById("root");
if (!container) {
  throw new Error("index.html has no #root element");
}

const route = routeOf(window.location.search);
// The lock gate's question goes out beside the boot's, not after the first render.
if (route.kind !== "ghost") askLockStatusEarly();
// The main window's first ladder: its market data starts now, beside the steps before the render.
if (route.kind === "main") holdStartupFeed();
// So is the main window's session, which the terminal's first render waits for.
if (route.kind === "main") askSessionEarly();
// A page in Russian has its table before the boot's steps and the first render translate anything.
void loadTranslations()
  .then(() => boot())
  .then((render) => {
    if (!render) return;
    createRoot(container).render(
      <StrictMode>
        <Root route={route} />
      </StrictMode>,
    );
  });
