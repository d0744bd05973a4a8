import React from "react";
import ReactDOM from "react-dom/client";
import { HashRouter, Route, Routes } from "react-router-dom";
import * as bridge from "./bridge";
import { FirstScreen } from "./screens/FirstScreen";
import { LanguageProvider } from "./i18n";
import "./styles.css";

bridge.installDragRegions();

// A handle on the bridge for the developer console and the end-to-end tests;
// it reaches nothing that the page itself cannot.
(window as unknown as { __halvane: typeof bridge }).__halvane = bridge;

ReactDOM.createRoot(document.getElementById("root")!).render(
  <React.StrictMode>
    <LanguageProvider>
      <HashRouter>
        <Routes>
          <Route path="*" element={<FirstScreen />} />
        </Routes>
      </HashRouter>
    </LanguageProvider>
  </React.StrictMode>,
);
