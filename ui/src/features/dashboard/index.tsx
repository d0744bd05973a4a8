// The dashboard (route "/dashboard"): header with the gateway's state, the
// navigation column and one panel at a time.

import { useEffect } from "react";
import { Bot, ChevronRight, CircleHelp, House, Puzzle, Radio, Settings, type LucideIcon } from "lucide-react";
import { Placeholder } from "@/components/Placeholder";
import { ChannelsPage } from "@/features/channels";
import { SkillMarketPage } from "@/features/skills/SkillMarketPage";
import { msg, useT, type MessageKey } from "@/i18n";
import { AiModelPanel } from "./AiModelPanel";
import { ConfigPanel } from "./ConfigPanel";
import { choosePanel, enterDashboard } from "./controller";
import { HelpPanel } from "./HelpPanel";
import { HomePanel } from "./HomePanel";
import { useDashboardStore, type GatewayState, type PanelId } from "./store";

export const DASHBOARD_NAV_ITEMS: { id: PanelId; label: MessageKey; icon: LucideIcon }[] = [
  { id: "home", label: msg("dashboard.nav_home"), icon: House },
  { id: "aimodel", label: msg("dashboard.nav_ai_model"), icon: Bot },
  { id: "channels", label: msg("dashboard.nav_channels"), icon: Radio },
  { id: "skills", label: msg("dashboard.nav_skills"), icon: Puzzle },
  { id: "config", label: msg("dashboard.nav_config"), icon: Settings },
  { id: "help", label: msg("dashboard.nav_help"), icon: CircleHelp },
];

const STATUS: Record<GatewayState, { dot: string; text: MessageKey }> = {
  running: { dot: "bg-green-500 animate-pulse", text: msg("dashboard.status_running") },
  loading: { dot: "bg-yellow-400 animate-pulse", text: msg("dashboard.status_checking") },
  stopped: { dot: "bg-slate-500", text: msg("dashboard.status_stopped") },
};

function Panel({ id }: { id: PanelId }) {
  switch (id) {
    case "home":
      return <HomePanel />;
    case "aimodel":
      return <AiModelPanel />;
    case "config":
      return <ConfigPanel />;
    case "help":
      return <HelpPanel />;
    case "channels":
      return <ChannelsPage />;
    case "skills":
      return <SkillMarketPage />;
    default:
      return <Placeholder name={id} />;
  }
}

export function DashboardPage() {
  const t = useT();
  const panel = useDashboardStore((s) => s.panel);
  const status = useDashboardStore((s) => s.status);

  useEffect(() => enterDashboard(t), []); // eslint-disable-line react-hooks/exhaustive-deps

  const s = STATUS[status];
  return (
    <div className="flex h-full min-h-0 flex-col bg-app text-ink" data-testid="dashboard">
      <header className="flex h-14 shrink-0 items-center justify-between border-b border-line px-gap-6">
        <h1 className="truncate text-base font-semibold">{t("dashboard.header_title")}</h1>
        <div className="flex shrink-0 items-center gap-gap-2 text-sm text-ink-muted" data-testid="gateway-status" data-status={status}>
          <span className={`h-2.5 w-2.5 rounded-full ${s.dot}`} />
          <span>{t(s.text)}</span>
        </div>
      </header>
      <div className="flex min-h-0 flex-1">
        <nav className="flex w-52 shrink-0 flex-col gap-gap-1 border-r border-line p-gap-3" aria-label="dashboard">
          {DASHBOARD_NAV_ITEMS.map((item) => {
            const active = item.id === panel;
            const Icon = item.icon;
            return (
              <button
                key={item.id}
                data-testid={`nav-${item.id}`}
                aria-current={active ? "page" : undefined}
                onClick={() => choosePanel(item.id)}
                className={`flex items-center gap-gap-3 rounded-control px-gap-3 py-2.5 text-left text-sm transition-colors ${
                  active ? "bg-primary/20 text-ink" : "text-ink-muted hover:bg-hover hover:text-ink"
                }`}
              >
                <Icon className={`h-4 w-4 shrink-0 ${active ? "text-primary-ink" : ""}`} />
                <span className="hv-phrases min-w-0 flex-1 leading-tight break-words">{t(item.label)}</span>
                {active && <ChevronRight className="h-4 w-4 shrink-0 text-primary-ink" />}
              </button>
            );
          })}
        </nav>
        <main className="min-h-0 min-w-0 flex-1 overflow-y-auto" data-testid={`panel-${panel}`}>
          <Panel id={panel} />
        </main>
      </div>
    </div>
  );
}
