// The main window's dialogs, each a chunk of its own fetched the first time
// it is needed, so the start-up script holds only the first screen. Their
// places mount them once they were first opened.

import { useState } from "react";
import { lazyScreen, type LazyScreen } from "./lazyScreen";

type DialogProps = { open: boolean; onClose: () => void };

export const AboutDialog = lazyScreen<DialogProps>(() => import("@/features/support/AboutDialog").then((m) => m.AboutDialog));
export const CustomerServiceDialog = lazyScreen<DialogProps>(() =>
  import("@/features/support/CustomerServiceDialog").then((m) => m.CustomerServiceDialog),
);
export const UpdateDialog = lazyScreen(() => import("@/features/upgrade/UpdateDialog").then((m) => m.UpdateDialog));

/** The dialogs that load on demand. */
export const LAZY_DIALOGS: readonly Pick<LazyScreen, "preload">[] = [AboutDialog, CustomerServiceDialog, UpdateDialog];

/** True from the first render in which `open` is true: a lazy dialog stays mounted once it was shown. */
export function useOpenedOnce(open: boolean): boolean {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened || open;
}
