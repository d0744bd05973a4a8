// The monitor page (route "/monitor"): gateway state and the machine's CPU,
// memory and disk use, refreshed on timers while the page is shown.

import { useEffect, useState } from "react";
import { Link } from "@/router/router";
import { Activity, ArrowLeft, Clock, Cpu, HardDrive, MemoryStick, type LucideIcon } from "lucide-react";
import { barWidth, formatBytes, percentText, share, uptimeText } from "@/features/dashboard/format";
import type { SystemResources } from "@/features/dashboard/store";
import { ScreenTimers } from "@/features/dashboard/timers";
import { Bar, Card } from "@/features/dashboard/ui";
import { useT } from "@/i18n";
import { call } from "@/api";

/** The three shares of the monitor: 0 before the first answer, null for a disk without a total. */
export function monitorPercents(r: SystemResources | null) {
  if (!r) return { cpu: 0, memory: 0, disk: 0 as number | null };
  return {
    cpu: Number.isFinite(r.cpu_usage) ? r.cpu_usage : 0,
    memory: share(r.memory_used_bytes, r.memory_total_bytes) ?? 0,
    disk: share(r.disk_used_bytes, r.disk_total_bytes),
  };
}

function UsageRow({ icon: Icon, label, detail, value, width, id }: { icon: LucideIcon; label: string; detail: string; value: string; width: string; id: string }) {
  return (
    <Card>
      <div className="mb-gap-2 flex items-center gap-gap-3">
        <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-control bg-primary/15 text-primary-ink">
          <Icon className="h-5 w-5" />
        </span>
        <div className="min-w-0 flex-1">
          <p className="text-sm font-medium">{label}</p>
          <p className="truncate text-xs text-ink-muted" data-testid={`monitor-detail-${id}`}>
            {detail}
          </p>
        </div>
        <span className="text-2xl font-semibold tabular-nums" data-testid={`monitor-${id}`}>
          {value}
        </span>
      </div>
      <Bar width={width} />
    </Card>
  );
}

export function MonitorPage() {
  const t = useT();
  const [resources, setResources] = useState<SystemResources | null>(null);
  const [running, setRunning] = useState(false);
  // Seconds since the gateway process started, from its status; null while it is not running.
  const [seconds, setSeconds] = useState<number | null>(null);

  useEffect(() => {
    let alive = true;
    const timers = new ScreenTimers();
    const readResources = () =>
      call("get_system_resources").then(
        (r) => alive && setResources(r),
        (e) => console.error("获取系统资源失败:", e),
      );
    const checkStatus = () =>
      call("check_gateway_status", { korvexBin: null }).then(
        (s) => {
          if (!alive) return;
          setRunning(!!s?.running);
          setSeconds(s?.running && typeof s.uptime_secs === "number" ? s.uptime_secs : null);
        },
        () => {
          if (!alive) return;
          setRunning(false);
          setSeconds(null);
        },
      );
    void readResources();
    void checkStatus();
    timers.every(3000, () => void readResources());
    timers.every(10000, () => void checkStatus());
    timers.every(1000, () => alive && setSeconds((s) => (s === null ? null : s + 1)));
    return () => {
      alive = false;
      timers.clear();
    };
  }, []);

  const p = monitorPercents(resources);
  const realtime = t("monitor.realtime_monitor");
  const detail = (used: number | undefined, total: number | undefined) =>
    resources && used !== undefined && total !== undefined ? `${formatBytes(used)} / ${formatBytes(total)}` : realtime;
  const up = uptimeText(t, seconds);
  const tiles = [
    { label: t("monitor.gateway_status"), value: t(running ? "monitor.status_running" : "monitor.status_stopped"), id: "gateway" },
    { label: t("monitor.cpu_usage"), value: percentText(p.cpu), id: "cpu" },
    { label: t("monitor.memory_usage"), value: resources ? formatBytes(resources.memory_used_bytes) : "--", id: "memory" },
    { label: t("monitor.disk_usage"), value: resources ? formatBytes(resources.disk_used_bytes) : "--", id: "disk" },
  ];

  return (
    <div className="min-h-full space-y-gap-4 bg-app p-gap-6 text-ink" data-testid="monitor-page">
      <Link to="/" className="inline-flex items-center gap-gap-1 text-sm text-primary-ink hover:underline">
        <ArrowLeft className="h-4 w-4" />
        {t("common.back_home")}
      </Link>
      <div>
        <h1 className="text-2xl font-semibold">{t("monitor.title")}</h1>
        <p className="text-sm text-ink-muted">{t("monitor.subtitle")}</p>
      </div>
      <div className="grid grid-cols-2 gap-gap-4">
        <Card className="flex items-center gap-gap-3">
          <Activity className={`h-6 w-6 shrink-0 ${running ? "text-green-400" : "text-ink-muted"}`} />
          <div>
            <p className="text-xs text-ink-muted">{t("monitor.running_status")}</p>
            <p className={`font-semibold ${running ? "text-green-400" : "text-ink-muted"}`} data-testid="monitor-running">
              {t(running ? "monitor.running" : "monitor.not_running")}
            </p>
          </div>
        </Card>
        <Card className="flex items-center gap-gap-3">
          <Clock className="h-6 w-6 shrink-0 text-primary-ink" />
          <div>
            <p className="text-xs text-ink-muted">{t("monitor.uptime")}</p>
            <p className="font-semibold" data-testid="monitor-uptime">
              {up}
            </p>
          </div>
        </Card>
      </div>
      <UsageRow icon={Cpu} id="cpu" label={t("monitor.cpu_usage")} detail={realtime} value={percentText(p.cpu)} width={barWidth(p.cpu)} />
      <UsageRow
        icon={MemoryStick}
        id="memory"
        label={t("monitor.memory_usage")}
        detail={detail(resources?.memory_used_bytes, resources?.memory_total_bytes)}
        value={percentText(p.memory)}
        width={barWidth(p.memory)}
      />
      <UsageRow
        icon={HardDrive}
        id="disk"
        label={t("monitor.disk_usage")}
        detail={resources && resources.disk_total_bytes > 0 ? detail(resources.disk_used_bytes, resources.disk_total_bytes) : resources ? "--" : realtime}
        value={resources ? percentText(p.disk) : percentText(0)}
        width={barWidth(p.disk)}
      />
      <div className="grid grid-cols-4 gap-gap-3">
        {tiles.map((tile) => (
          <Card key={tile.id} className="p-gap-3">
            <p className="truncate text-xs text-ink-muted">{tile.label}</p>
            <p className="mt-gap-1 truncate font-semibold" data-testid={`monitor-tile-${tile.id}`}>
              {tile.value}
            </p>
          </Card>
        ))}
      </div>
    </div>
  );
}
