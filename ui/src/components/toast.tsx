// The toast host (bottom centre of the window) and the toast call that
// screens use for the outcome of a user action: toast.success(text),
// toast.error(text), toast(text).

import { Toaster, toast } from "sonner";

export { toast };

export function ToastHost() {
  return (
    <Toaster
      position="bottom-center"
      offset={24}
      toastOptions={{
        style: {
          background: "var(--popover)",
          color: "var(--popover-foreground)",
          border: "1px solid var(--border)",
          fontFamily: "var(--font-sans)",
        },
      }}
    />
  );
}
