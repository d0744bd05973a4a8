// The page's global start-up in the main window: starts the measurement, the
// update check and the popup scheduler shortly after start, and holds the
// update dialog. Each of those features adds its start here.

import { useEffect } from "react";
import { hasFeature } from "@/config/app-config";
import { startMeasurement, stopMeasurement } from "@/features/measurement";
import { startPopupScheduler } from "@/features/popup/scheduler";
import { UpdateDialog, useUpdateTriggers } from "@/features/upgrade";

export function GlobalStartup() {
  const updates = hasFeature("vinfoUpdate");
  useEffect(() => {
    startMeasurement();
    void startPopupScheduler();
    return () => stopMeasurement();
  }, []);
  useUpdateTriggers(updates);
  return updates ? <UpdateDialog /> : null;
}
