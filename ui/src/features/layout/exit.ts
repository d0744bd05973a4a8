// The end of the program as the page hands it to the back end: hide, report,
// flush the measurement for at most 3 s, announce the exit, close the main
// window. Every step is best effort: a failing step never keeps the program
// running.

import { appWindow } from "@/bridge";
import { call } from "@/api";
import { measureExit } from "@/features/measurement";

async function attempt(step: () => Promise<unknown>): Promise<void> {
  try {
    await step();
  } catch (e) {
    console.warn("[exit]", e);
  }
}

export async function exitApplication(): Promise<void> {
  await attempt(() => appWindow.hide());
  // The APP_EXIT report and "app_exit" event, delivered for at most 3 s.
  await measureExit();
  await attempt(() => call("request_exit"));
  await attempt(() => appWindow.close());
}

/**
 * The title bar's close button: to the tray when the setting says so (through the
 * window's close, so that the shell minimises instead while the desktop shows no
 * tray), else the exit sequence.
 */
export async function closeWindow(): Promise<void> {
  let toTray = false;
  try {
    const settings = await call("get_app_settings");
    toTray = settings?.close_to_tray === true;
  } catch {
    toTray = false;
  }
  if (toTray) {
    try {
      await appWindow.close();
      return;
    } catch {
      // could not close to the tray: end the program instead
    }
  }
  await exitApplication();
}
