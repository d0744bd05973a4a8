// The root of the page: the language provider around the hash router, and,
// except in the popup window, the global start-up component and the toast host.

import { useEffect, useMemo, useState } from "react";
import { createHashRouter, RouterProvider } from "@/router/router";
import { LanguageProvider } from "@/i18n";
import { ToastHost } from "@/components/toast";
import { afterFirstScreen, firstScreenShown } from "@/features/startup/firstScreen";
import { lazyScreen } from "@/router/lazyScreen";
import { ROUTES } from "@/router/routes";

// The global start-up (measurement, update check, popup) is a chunk of its
// own, fetched and mounted once the first screen is on screen.
const GlobalStartup = lazyScreen(() => import("@/features/startup").then((m) => m.GlobalStartup));

function LaterStartup() {
  const [shown, setShown] = useState(firstScreenShown);
  useEffect(() => {
    if (shown) return;
    let alive = true;
    void afterFirstScreen().then(() => alive && setShown(true));
    return () => {
      alive = false;
    };
  }, [shown]);
  return shown ? <GlobalStartup /> : null;
}

export function AppRoot({ popup }: { popup: boolean }) {
  const router = useMemo(() => createHashRouter(ROUTES), []);
  return (
    <LanguageProvider>
      <RouterProvider router={router} />
      {!popup && <LaterStartup />}
      {!popup && <ToastHost />}
    </LanguageProvider>
  );
}
