// The dashboard's home panel: automatic-start boxes, gateway control, chat,
// terminal, service overview, quick start and resources.

import { MessageSquare, Play, RefreshCw, Square, TerminalSquare } from "lucide-react";
import { useT } from "@/i18n";
import { gatewayAction, openChat, openTerminal, readResources, retryAutoStart } from "./controller";
import { barWidth, formatBytes, uptimeText, percentText, share } from "./format";
import { useDashboardStore } from "./store";
import { Bar, Card, Spinner } from "./ui";

function AutoStartBoxes() {
  const t = useT();
  const a = useDashboardStore((s) => s.autoStart);
  return (
    <>
      {a.trying && (
        <div className="rounded-card border border-blue-500/40 bg-blue-500/10 p-gap-4 text-sm text-blue-200" data-testid="autostart-trying">
          <div className="flex items-center gap-gap-2">
            <Spinner />
            <span>{t("dashboard.starting_service", { attempt: a.attempt, maxAttempts: a.maxAttempts })}</span>
          </div>
          {a.lastError && (
            <p className="mt-gap-2 break-words text-xs text-blue-200/80">
              {t("dashboard.last_error")} {a.lastError}
            </p>
          )}
        </div>
      )}
      {a.failed && (
        <div className="rounded-card border border-red-500/40 bg-red-500/10 p-gap-4 text-sm text-red-200" data-testid="autostart-failed">
          <p className="font-medium">{t("dashboard.start_failed", { maxAttempts: a.maxAttempts })}</p>
          {a.lastError && (
            <p className="mt-gap-2 text-xs text-red-200/80">
              {t("dashboard.error_info")} {t("dashboard.error_detail")}
            </p>
          )}
          <button
            className="mt-gap-3 rounded-control bg-red-600 px-gap-4 py-1.5 text-xs font-medium text-white hover:bg-red-500"
            onClick={() => retryAutoStart(t)}
            data-testid="autostart-retry"
          >
            {t("dashboard.retry_start")}
          </button>
        </div>
      )}
    </>
  );
}

function ServiceCard() {
  const t = useT();
  const status = useDashboardStore((s) => s.status);
  const pending = useDashboardStore((s) => s.pending);
  const trying = useDashboardStore((s) => s.autoStart.trying);
  const running = status === "running";
  const disabled = pending !== null || status === "loading" || trying;
  const busy = pending === "start" || pending === "stop" || status === "loading";
  const restart = () => {
    if (pending === null) void gatewayAction("restart");
  };
  return (
    <div className="relative">
      <button
        className={`flex h-full w-full flex-col items-start gap-gap-2 rounded-card border p-gap-4 text-left transition-colors disabled:cursor-not-allowed disabled:opacity-70 ${
          running ? "border-red-500/30 bg-red-500/10 hover:bg-red-500/15" : "border-green-500/30 bg-green-500/10 hover:bg-green-500/15"
        }`}
        disabled={disabled}
        onClick={() => void gatewayAction(running ? "stop" : "start")}
        data-testid="service-card"
      >
        <span className={`flex h-10 w-10 items-center justify-center rounded-control ${running ? "bg-red-500/20 text-red-300" : "bg-green-500/20 text-green-300"}`}>
          {busy ? <Spinner className="h-5 w-5" /> : running ? <Square className="h-5 w-5" /> : <Play className="h-5 w-5" />}
        </span>
        <span className="font-semibold">{t(running ? "dashboard.stop_service" : "dashboard.start_service")}</span>
        <span className="text-xs text-ink-muted">{t(running ? "dashboard.stop_korvex" : "dashboard.start_korvex")}</span>
        <span className="mt-auto flex items-center gap-gap-2 pt-gap-2 text-xs text-ink-muted">
          <span className={`h-2 w-2 rounded-full ${running ? "bg-green-500" : "bg-slate-500"}`} />
          {t(running ? "dashboard.service_running" : "dashboard.service_stopped")}
        </span>
      </button>
      {running && (
        <span
          role="button"
          tabIndex={0}
          aria-disabled={pending !== null}
          className={`absolute bottom-gap-4 right-gap-4 text-xs ${pending === null ? "cursor-pointer text-primary-ink hover:underline" : "cursor-not-allowed text-ink-faint"}`}
          onClick={(e) => {
            e.stopPropagation();
            restart();
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              e.stopPropagation();
              restart();
            }
          }}
          data-testid="restart-link"
        >
          {t(pending === "restart" ? "dashboard.restarting" : "dashboard.restart_service")}
        </span>
      )}
    </div>
  );
}

function ChatCard() {
  const t = useT();
  return (
    <button
      className="flex w-full flex-col items-start gap-gap-2 rounded-card border border-blue-500/30 bg-blue-500/10 p-gap-4 text-left transition-colors hover:bg-blue-500/15"
      onClick={() => void openChat(t)}
      data-testid="chat-card"
    >
      <span className="flex h-10 w-10 items-center justify-center rounded-control bg-blue-500/20 text-blue-300">
        <MessageSquare className="h-5 w-5" />
      </span>
      <span className="font-semibold">{t("dashboard.open_chat")}</span>
      <span className="text-xs text-ink-muted">{t("dashboard.chat_with_ai")}</span>
      <span className="mt-auto pt-gap-2 text-xs text-primary-ink">{t("dashboard.start_chat")} →</span>
    </button>
  );
}

function Row({ title, desc, children }: { title: string; desc: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-gap-4 py-gap-3">
      <div className="min-w-0">
        <p className="text-sm">{title}</p>
        <p className="text-xs text-ink-muted">{desc}</p>
      </div>
      <div className="shrink-0 text-sm">{children}</div>
    </div>
  );
}

function Overview() {
  const t = useT();
  const status = useDashboardStore((s) => s.status);
  const uptime = useDashboardStore((s) => s.uptime);
  const version = useDashboardStore((s) => s.version);

  return (
    <Card>
      <h3 className="mb-gap-1 font-semibold">{t("dashboard.service_overview")}</h3>
      <div className="divide-y divide-line">
        <Row title={t("dashboard.current_status")} desc={t("dashboard.service_status_desc")}>
          <span
            className={`rounded-full px-gap-3 py-0.5 text-xs ${status === "running" ? "bg-green-500/20 text-green-300" : "bg-slate-500/30 text-ink-muted"}`}
            data-testid="status-badge"
          >
            {t(status === "running" ? "dashboard.running" : "dashboard.stopped")}
          </span>
        </Row>
        <Row title={t("dashboard.uptime")} desc={t("dashboard.uptime_desc")}>
          <span data-testid="uptime">{uptimeText(t, uptime)}</span>
        </Row>
        <Row title={t("dashboard.version_info")} desc={t("dashboard.version_desc")}>
          <span className="font-mono text-xs" data-testid="version-text">
            {typeof version === "string" ? version : t(version.key)}
          </span>
        </Row>
      </div>
    </Card>
  );
}

function Resources() {
  const t = useT();
  const r = useDashboardStore((s) => s.resources);
  const rows = [
    {
      id: "cpu",
      label: t("dashboard.cpu_usage"),
      value: r ? percentText(r.cpu_usage) : "--",
      width: r ? barWidth(r.cpu_usage) : "0%",
    },
    {
      id: "memory",
      label: t("dashboard.memory_usage"),
      value: r ? `${formatBytes(r.memory_used_bytes)} / ${formatBytes(r.memory_total_bytes)}` : "--",
      width: r ? barWidth(share(r.memory_used_bytes, r.memory_total_bytes)) : "0%",
    },
    {
      id: "disk",
      label: t("dashboard.disk_usage"),
      value: r && r.disk_total_bytes > 0 ? `${formatBytes(r.disk_used_bytes)} / ${formatBytes(r.disk_total_bytes)}` : "--",
      width: r ? barWidth(share(r.disk_used_bytes, r.disk_total_bytes)) : "0%",
    },
  ];
  return (
    <Card>
      <div className="mb-gap-3 flex items-center justify-between">
        <h3 className="font-semibold">{t("dashboard.system_resources")}</h3>
        <button
          className="flex items-center gap-gap-1 rounded-control px-gap-2 py-1 text-xs text-primary-ink hover:bg-hover"
          onClick={() => void readResources(t)}
          data-testid="refresh-resources"
        >
          <RefreshCw className="h-3.5 w-3.5" />
          {t("dashboard.refresh")}
        </button>
      </div>
      <div className="space-y-gap-3">
        {rows.map((row) => (
          <div key={row.id}>
            <div className="mb-gap-1 flex justify-between text-xs">
              <span className="text-ink-muted">{row.label}</span>
              <span data-testid={`resource-${row.id}`}>{row.value}</span>
            </div>
            <Bar width={row.width} testId={`bar-${row.id}`} />
          </div>
        ))}
      </div>
    </Card>
  );
}

export function HomePanel() {
  const t = useT();
  return (
    <div className="space-y-gap-4 p-gap-6">
      <div>
        <h2 className="text-xl font-semibold">{t("dashboard.control_panel")}</h2>
        <p className="text-sm text-ink-muted">{t("dashboard.control_panel_desc")}</p>
      </div>
      <AutoStartBoxes />
      <div className="grid grid-cols-2 gap-gap-4">
        <ServiceCard />
        <ChatCard />
      </div>
      <Card className="flex items-center justify-between gap-gap-4">
        <div className="flex min-w-0 items-center gap-gap-3">
          <TerminalSquare className="h-6 w-6 shrink-0 text-ink-muted" />
          <div className="min-w-0">
            <p className="font-semibold">{t("dashboard.cli_tools")}</p>
            <p className="text-xs text-ink-muted">{t("dashboard.cli_tools_desc")}</p>
          </div>
        </div>
        <button
          className="shrink-0 rounded-control bg-surface-raised px-gap-4 py-2 text-sm hover:bg-slate-600"
          onClick={() => void openTerminal()}
          data-testid="open-terminal"
        >
          {t("dashboard.open_terminal")}
        </button>
      </Card>
      <Overview />
      <Card>
        <h3 className="font-semibold">{t("dashboard.quick_start")}</h3>
        <p className="mb-gap-3 text-xs text-ink-muted">{t("dashboard.quick_start_desc")}</p>
        <ol className="space-y-gap-2 text-sm">
          {(["dashboard.step1", "dashboard.step2", "dashboard.step3"] as const).map((key, i) => (
            <li key={key} className="flex items-start gap-gap-3">
              <span className="flex h-5 w-5 shrink-0 items-center justify-center rounded-full bg-primary/20 text-xs text-primary-ink">{i + 1}</span>
              <span>{t(key)}</span>
            </li>
          ))}
        </ol>
      </Card>
      <Resources />
    </div>
  );
}
