// The root of the page: the language provider around the hash router, and,
// except in the popup window, the global start-up component and the toast host.

import { useMemo } from "react";
import { createHashRouter, RouterProvider } from "@/router/router";
import { LanguageProvider } from "@/i18n";
import { ToastHost } from "@/components/toast";
import { GlobalStartup } from "@/features/startup";
import { ROUTES } from "@/router/routes";

export function AppRoot({ popup }: { popup: boolean }) {
  const router = useMemo(() => createHashRouter(ROUTES), []);
  return (
    <LanguageProvider>
      <RouterProvider router={router} />
      {!popup && <GlobalStartup />}
      {!popup && <ToastHost />}
    </LanguageProvider>
  );
}
