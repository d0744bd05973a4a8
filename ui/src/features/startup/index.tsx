// The page's global start-up in the main window: starts the measurement, the
// update check and the popup scheduler shortly after start. Renders nothing.
// Each of those features adds its start here.

import { useEffect } from "react";
import { startMeasurement, stopMeasurement } from "@/features/measurement";

export function GlobalStartup() {
  useEffect(() => {
    startMeasurement();
    return () => stopMeasurement();
  }, []);
  return null;
}
