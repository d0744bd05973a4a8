// The window's own title bar: a drag region with the logo, title and version,
// and the customer-service, menu and window buttons.

import { Headphones, Menu, Minus, Square, X } from "lucide-react";
import { forwardRef, useEffect, useState } from "react";
import { appWindow, getVersion } from "@/bridge";
import { AppLogo } from "@/components/AppLogo";
import { APP_CONFIG } from "@/config/app-config";
import { useT } from "@/i18n";
import { closeWindow } from "./exit";

interface TitleBarProps {
  onCustomerService(): void;
  onToggleMenu(): void;
  menuOpen: boolean;
}

const iconButton = "flex h-8 w-8 items-center justify-center rounded-control text-white/70 transition-colors hover:bg-white/10 hover:text-white";

export const TitleBar = forwardRef<HTMLButtonElement, TitleBarProps>(function TitleBar({ onCustomerService, onToggleMenu, menuOpen }, menuButton) {
  const t = useT();
  const [version, setVersion] = useState("");
  useEffect(() => {
    let alive = true;
    getVersion().then(
      (v) => alive && setVersion(String(v)),
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  const toggleMaximize = async () => {
    try {
      if (await appWindow.isMaximized()) await appWindow.unmaximize();
      else await appWindow.maximize();
    } catch {
      // the window stays as it is
    }
  };

  return (
    <header
      data-drag-region
      data-testid="titlebar"
      className="relative z-10 flex h-10 shrink-0 items-center justify-between rounded-t-2xl border-b border-white/10 bg-black/40 px-4 select-none"
    >
      <div className="pointer-events-none flex min-w-0 items-center gap-2">
        <AppLogo size={32} />
        <span className="truncate text-base font-bold text-white" data-testid="app-title">
          {t("titlebar.app_title", { productName: APP_CONFIG.brand.productName })}
        </span>
        {version && (
          <span className="text-[10px] text-white/40" data-testid="version">
            v{version}
          </span>
        )}
      </div>
      <div className="flex items-center gap-1">
        <button aria-label={t("menu.customer_service")} title={t("menu.customer_service")} data-testid="titlebar-support" className={iconButton} onClick={onCustomerService}>
          <Headphones size={20} />
        </button>
        <button
          ref={menuButton}
          aria-label={t("titlebar.menu")}
          title={t("titlebar.menu")}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          data-testid="menu-button"
          className={`${iconButton} ${menuOpen ? "bg-white/10 text-white" : ""}`}
          onClick={onToggleMenu}
        >
          <Menu size={20} />
        </button>
        <button aria-label={t("titlebar.minimize")} title={t("titlebar.minimize")} data-testid="window-minimize" className={iconButton} onClick={() => void appWindow.minimize().catch(() => {})}>
          <Minus size={16} />
        </button>
        <button aria-label={t("titlebar.maximize")} title={t("titlebar.maximize")} data-testid="window-maximize" className={iconButton} onClick={() => void toggleMaximize()}>
          <Square size={14} />
        </button>
        <button
          aria-label={t("titlebar.close")}
          title={t("titlebar.close")}
          data-testid="window-close"
          className="flex h-8 w-8 items-center justify-center rounded-control text-white/70 transition-colors hover:bg-[#dc2626] hover:text-white"
          onClick={() => void closeWindow()}
        >
          <X size={16} />
        </button>
      </div>
    </header>
  );
});
