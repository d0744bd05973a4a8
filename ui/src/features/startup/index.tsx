// The page's global start-up in the main window: starts the measurement, the
// update check and the popup scheduler shortly after start, and holds the
// update dialog. Each of those features adds its start here.

import { useEffect } from "react";
import { hasFeature } from "@/config/app-config";
import { startMeasurement, stopMeasurement } from "@/features/measurement";
import { startPopupScheduler } from "@/features/popup/scheduler";
import { updateDialogOpen, useUpgradeStore } from "@/features/upgrade/store";
import { useUpdateTriggers } from "@/features/upgrade/triggers";
import { UpdateDialog, useOpenedOnce } from "@/router/lazyDialogs";

export function GlobalStartup() {
  const updates = hasFeature("vinfoUpdate");
  useEffect(() => {
    startMeasurement();
    void startPopupScheduler();
    return () => stopMeasurement();
  }, []);
  useUpdateTriggers(updates);
  // The dialog's chunk is fetched the first time an update is offered.
  const dialogMounted = useOpenedOnce(useUpgradeStore(updateDialogOpen));
  return updates && dialogMounted ? <UpdateDialog /> : null;
}
