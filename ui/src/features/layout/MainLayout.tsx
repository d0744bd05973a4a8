// The main window's body: title bar, content area with the current page, the
// main menu and the two dialogs. A deployed machine moves on from "/" to the
// dashboard.

import { useCallback, useEffect, useRef, useState } from "react";
import { Outlet, useLocation, useNavigate } from "@/router/router";
import { APP_CONFIG } from "@/config/app-config";
import { openExternalUrl } from "@/config/helpers";
import { EventCode, reportEvent, setAnalyticsLocale, trackEvent } from "@/features/measurement";
import { useI18n } from "@/i18n";
import { call } from "@/api";
import { AboutDialog, CustomerServiceDialog, useOpenedOnce } from "@/router/lazyDialogs";
import { exitApplication } from "./exit";
import { MainMenu, type MenuActions } from "./MainMenu";
import { TitleBar } from "./TitleBar";

export function MainLayout() {
  const location = useLocation();
  const navigate = useNavigate();
  const { chooseLanguage } = useI18n();
  const [menuOpen, setMenuOpen] = useState(false);
  const [menuPosition, setMenuPosition] = useState({ top: 48, right: 16 });
  const [languagesExpanded, setLanguagesExpanded] = useState(false);
  const [supportOpen, setSupportOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const supportMounted = useOpenedOnce(supportOpen);
  const aboutMounted = useOpenedOnce(aboutOpen);
  const menuButton = useRef<HTMLButtonElement>(null);
  const menuPanel = useRef<HTMLDivElement>(null);

  // Every arrival at "/" asks whether Korvex is deployed.
  useEffect(() => {
    if (location.pathname !== "/") return;
    let alive = true;
    call("is_korvex_deployed").then(
      (deployed) => {
        if (alive && deployed === true) navigate("/dashboard", { replace: true });
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, [location.pathname, location.key, navigate]);

  // A press outside the menu and its button closes the menu.
  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (target && (menuPanel.current?.contains(target) || menuButton.current?.contains(target))) return;
      setMenuOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [menuOpen]);

  const toggleMenu = useCallback(() => {
    setMenuOpen((open) => {
      if (!open && menuButton.current) {
        const r = menuButton.current.getBoundingClientRect();
        setMenuPosition({ top: r.bottom + 8, right: window.innerWidth - r.right });
      }
      return !open;
    });
  }, []);

  const openSupport = useCallback(() => {
    reportEvent(EventCode.OPEN_CUSTOMER_SERVICE);
    trackEvent("feature_open", { feature: "customer_service" });
    setSupportOpen(true);
  }, []);

  const actions: MenuActions = {
    customerService: () => {
      setMenuOpen(false);
      openSupport();
    },
    tutorial: () => {
      setMenuOpen(false);
      reportEvent(EventCode.OPEN_GUIDE);
      trackEvent("feature_open", { feature: "guide" });
      void openExternalUrl(APP_CONFIG.website.guideUrl);
    },
    website: () => {
      setMenuOpen(false);
      reportEvent(EventCode.OPEN_WEBSITE);
      trackEvent("feature_open", { feature: "website" });
      void openExternalUrl(APP_CONFIG.website.officialUrl);
    },
    about: () => {
      setMenuOpen(false);
      setAboutOpen(true);
    },
    settings: () => {
      navigate("/settings");
      setMenuOpen(false);
    },
    redeploy: () => {
      reportEvent(EventCode.REDEPLOY);
      trackEvent("deploy_start", { is_redeploy: true });
      navigate("/deploy");
      setMenuOpen(false);
    },
    exit: () => {
      setMenuOpen(false);
      void exitApplication();
    },
    chooseLanguage: (code) => {
      chooseLanguage(code);
      setAnalyticsLocale(code);
      trackEvent("language_change", { to_language: code });
      setLanguagesExpanded(false);
      setMenuOpen(false);
    },
    toggleLanguages: () => setLanguagesExpanded((x) => !x),
  };

  return (
    <div className="flex h-full flex-col bg-gradient-to-br from-slate-900 via-slate-800 to-slate-900 text-white" data-testid="main-layout">
      <TitleBar ref={menuButton} menuOpen={menuOpen} onToggleMenu={toggleMenu} onCustomerService={openSupport} />
      <main className="min-h-0 flex-1 overflow-auto" data-testid="content">
        <Outlet />
      </main>
      {menuOpen && (
        <MainMenu
          ref={menuPanel}
          position={menuPosition}
          languagesExpanded={languagesExpanded}
          actions={actions}
          onClose={() => {
            setMenuOpen(false);
            menuButton.current?.focus();
          }}
        />
      )}
      {supportMounted && <CustomerServiceDialog open={supportOpen} onClose={() => setSupportOpen(false)} />}
      {aboutMounted && <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />}
    </div>
  );
}
