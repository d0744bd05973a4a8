// The page addresses (hash routes) and the screen each shows. A screen is
// imported from its feature folder's index; building a screen never touches
// this table.

import type { RouteObject } from "react-router-dom";
import { ConfigPage } from "@/features/config";
import { DashboardPage } from "@/features/dashboard";
import { DeployWizard } from "@/features/deploy";
import { HelpPage } from "@/features/help";
import { HomePage } from "@/features/home";
import { MainLayout } from "@/features/layout";
import { MonitorPage } from "@/features/monitor";
import { PopupPage } from "@/features/popup";
import { SettingsPage } from "@/features/settings";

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
];
