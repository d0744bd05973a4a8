import React from "react";
import ReactDOM from "react-dom/client";
import { HashRouter, Route, Routes } from "react-router-dom";
import { installDragRegions } from "./bridge";
import { FirstScreen } from "./screens/FirstScreen";
import { LanguageProvider } from "./i18n";
import "./styles.css";

installDragRegions();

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
