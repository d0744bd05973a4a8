// The page addresses (hash routes) and the screen each shows. A screen is
// imported from its feature folder's index; building a screen never touches
// this table. The home screen and the layout around it are in the start-up
// script; every other screen is a chunk fetched when it is first shown.

import { Navigate, type RouteObject } from "./router";
import { HomePage } from "@/features/home";
import { MainLayout } from "@/features/layout";
import { lazyScreen, type LazyScreen } from "./lazyScreen";

const DeployWizard = lazyScreen(() => import("@/features/deploy").then((m) => m.DeployWizard));
const DashboardPage = lazyScreen(() => import("@/features/dashboard").then((m) => m.DashboardPage));
const ConfigPage = lazyScreen(() => import("@/features/config").then((m) => m.ConfigPage));
const MonitorPage = lazyScreen(() => import("@/features/monitor").then((m) => m.MonitorPage));
const HelpPage = lazyScreen(() => import("@/features/help").then((m) => m.HelpPage));
const SettingsPage = lazyScreen(() => import("@/features/settings").then((m) => m.SettingsPage));
const PopupPage = lazyScreen(() => import("@/features/popup").then((m) => m.PopupPage));

/** The screens that load on demand. */
export const LAZY_SCREENS: readonly LazyScreen[] = [
  DeployWizard,
  DashboardPage,
  ConfigPage,
  MonitorPage,
  HelpPage,
  SettingsPage,
  PopupPage,
];

export const ROUTES: RouteObject[] = [
  {
    path: "/",
    element: <MainLayout />,
    children: [
      { index: true, element: <HomePage /> },
      { path: "deploy", element: <DeployWizard /> },
      { path: "dashboard", element: <DashboardPage /> },
      { path: "config", element: <ConfigPage /> },
      { path: "monitor", element: <MonitorPage /> },
      { path: "help", element: <HelpPage /> },
      { path: "settings", element: <SettingsPage /> },
    ],
  },
  { path: "/popup", element: <PopupPage /> },
  // An address outside the table (typed, or left by an older version) shows the home route.
  { path: "*", element: <Navigate to="/" /> },
];
