import React from "react";
import ReactDOM from "react-dom/client";
import * as bridge from "./bridge";
import { AppRoot } from "./AppRoot";
import { applyPageSettings } from "./config/settings";
import { installDevtoolsKeys } from "./features/startup/devtools";
import { installMeasurement } from "./features/measurement";
import { afterFirstScreen, markFirstScreenRendered } from "./features/startup/firstScreen";
import { isPopupHash, markPopupRoot } from "./features/startup/popupMode";
import { applyStartupTheme } from "./features/startup/theme";
import { i18n } from "./i18n";
import "./styles.css";

bridge.installDragRegions();

// A handle on the bridge for the developer console and the end-to-end tests;
// it reaches nothing that the page itself cannot.
(window as unknown as { __halvane: typeof bridge }).__halvane = bridge;

applyStartupTheme();
// The edit menu is a chunk of its own, fetched once the first screen is up;
// when it cannot load, the page keeps working without it.
afterFirstScreen()
  .then(() => import("./features/edit-menu"))
  .then(
    (m) => m.setupEditContextMenu(),
    (e: unknown) => console.error("[edit-menu] not loaded", e),
  );
installDevtoolsKeys();

const root = document.getElementById("root")!;
const popup = isPopupHash(window.location.hash);
if (popup) markPopupRoot(root);
// Measurement runs in the main window only; its code arrives once the first
// screen is up.
else installMeasurement(afterFirstScreen());

// The build's setting values hold unless the back end reports others (a
// HALVANE_<NAME> override); the page renders once it knows, or after 1 s,
// and once the texts of its language are at hand.
const settingsKnown = Promise.race([
  bridge.getPageSettings().then(applyPageSettings, () => {}),
  new Promise((r) => setTimeout(r, 1000)),
]);

void Promise.all([settingsKnown, i18n.ready()]).then(() => {
  ReactDOM.createRoot(root).render(
    <React.StrictMode>
      <AppRoot popup={popup} />
    </React.StrictMode>,
  );
  markFirstScreenRendered();
});
