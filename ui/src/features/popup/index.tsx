// The popup window's page (route "/popup", only in the window "popup-window"):
// the campaign picture with a close button, reporting to the main window
// through window-to-window events.

import { X } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { appWindow, emit, openUrl } from "@/bridge";
import { useT } from "@/i18n";
import { decodeLaunchConfig, dismissDaysOf, isAllowedImage } from "./logic";

const close = () => void appWindow.close().catch(() => {});

export function PopupPage() {
  const t = useT();
  const config = useMemo(() => decodeLaunchConfig(window.location.hash), []);
  const [loaded, setLoaded] = useState(false);
  const [menu, setMenu] = useState(false);
  const usable = config !== null && config !== undefined && isAllowedImage(config.image_url);

  useEffect(() => {
    // A configuration that cannot be read (or a picture from elsewhere) closes the window.
    if (config === null || (config !== undefined && !usable)) close();
  }, [config, usable]);

  useEffect(() => {
    if (!menu) return;
    const onDown = (e: MouseEvent) => {
      if (!(e.target instanceof Element) || !e.target.closest("[data-popup-strip]")) setMenu(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [menu]);

  if (!usable || !config) return <div className="popup-window h-screen w-screen bg-transparent" data-testid="popup-empty" />;

  const closeType = config.close_behavior?.type ?? "normal";
  const days = dismissDaysOf(config.close_behavior);
  const closed = async () => {
    await emit("popup-closed").catch(() => {});
    close();
  };
  const dismissed = async (payload: Record<string, unknown>) => {
    await emit("popup-dismissed", payload).catch(() => {});
    await closed();
  };
  const clicked = async () => {
    const target = String(config.click_action?.target ?? "");
    if (config.click_action?.type === "url") {
      await emit("popup-clicked", { action: "url", target }).catch(() => {});
      await openUrl(target).catch(() => {});
    } else {
      await emit("popup-clicked", { action: "app_route", target }).catch(() => {});
    }
    close();
  };

  return (
    <div className="popup-window relative h-screen w-screen overflow-hidden bg-transparent" data-testid="popup-page">
      <div className={`h-full w-full ${loaded ? "popup-content-in" : "opacity-0"}`}>
        <img
          src={config.image_url}
          alt=""
          draggable={false}
          className="h-full w-full cursor-pointer select-none object-cover"
          data-testid="popup-image"
          role="button"
          tabIndex={0}
          aria-label={t("common.open")}
          onKeyDown={(e) => {
            if (e.key !== "Enter" && e.key !== " ") return;
            e.preventDefault();
            void clicked();
          }}
          onLoad={() => {
            setLoaded(true);
            void emit("popup-shown").catch(() => {});
          }}
          onError={close}
          onClick={() => void clicked()}
        />
      </div>
      <div data-drag-region data-popup-strip className="absolute inset-x-0 top-0 flex h-8 items-start justify-end">
        <div className="relative">
          <button
            type="button"
            aria-label="close"
            data-testid="popup-close"
            className="m-1 flex h-6 w-6 items-center justify-center rounded-full text-white opacity-70 drop-shadow-[0_1px_2px_rgba(0,0,0,0.8)] hover:opacity-100"
            onClick={() => (closeType === "normal" ? void closed() : setMenu((m) => !m))}
          >
            <X className="h-4 w-4" aria-hidden />
          </button>
          {menu && (
            <div
              role="menu"
              data-testid="popup-menu"
              className="popup-menu-in absolute right-1 top-8 min-w-[130px] overflow-hidden rounded-control bg-slate-900/95 py-gap-1 text-xs text-white shadow-lg"
            >
              <button type="button" role="menuitem" className="block w-full px-gap-3 py-gap-2 text-left hover:bg-white/10" onClick={() => void closed()}>
                关闭
              </button>
              <button
                type="button"
                role="menuitem"
                className="block w-full px-gap-3 py-gap-2 text-left hover:bg-white/10"
                onClick={() => void dismissed({ type: "days", dismissDays: days })}
              >
                {days}天内不再提醒
              </button>
              {closeType === "dismiss_forever" && (
                <button
                  type="button"
                  role="menuitem"
                  className="block w-full px-gap-3 py-gap-2 text-left hover:bg-white/10"
                  onClick={() => void dismissed({ type: "forever" })}
                >
                  不再提醒
                </button>
              )}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
