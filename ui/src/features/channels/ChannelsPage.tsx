// The channels panel of the dashboard: the channels the Korvex tool reports,
// each with its log and removal, and the add-channel dialog, after which the
// panel waits for the new channel to show up.

import { useCallback, useEffect, useRef, useState } from "react";
import { AlertTriangle, CheckCircle2, FileText, Loader2, Plus, RefreshCw, Trash2, X } from "lucide-react";
import { Modal } from "@/components/Modal";
import { toast } from "@/components/toast";
import { hasFeature } from "@/config/app-config";
import { EventCode, reportEvent, trackEvent } from "@/features/measurement";
import { useT } from "@/i18n";
import { call, errorText, type ResultOf } from "@/api";
import { AddChannelDialog } from "./AddChannelDialog";
import { ChannelLogo } from "./ChannelLogo";
import { cliName, specForRecord, type ChannelSpec } from "./channelTable";

/** One channel as list_channels reports it. */
export type ChannelRecord = ResultOf<"list_channels">[number];

export const SYNC_INTERVAL_MS = 2000;
export const SYNC_LIMIT_MS = 15000;

async function fetchChannels(): Promise<ChannelRecord[] | null> {
  try {
    const list = await call("list_channels");
    return Array.isArray(list) ? list : null;
  } catch {
    return null;
  }
}

function StatusMark({ status }: { status?: string }) {
  if (status === "running" || status === "connected")
    return <CheckCircle2 size={14} className="shrink-0 text-emerald-500" data-testid="status-ok" aria-label={status} />;
  if (status === "error")
    return <AlertTriangle size={14} className="shrink-0 text-red-500" data-testid="status-error" aria-label={status} />;
  return <span className="size-2 shrink-0 rounded-full bg-slate-500" data-testid="status-idle" aria-label={status ?? ""} />;
}

export function ChannelCard({
  record,
  spec,
  onRemoved,
  onViewLogs,
}: {
  record: ChannelRecord;
  spec: ChannelSpec | undefined;
  onRemoved: (id: string) => void;
  onViewLogs: (id: string) => void;
}) {
  const t = useT();
  const [removing, setRemoving] = useState(false);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const remove = async () => {
    setRemoving(true);
    try {
      await call("remove_channel", { channel: record.id });
      toast.success(t("channels.removed_success", { channel: record.id }));
      reportEvent(EventCode.CHANNEL_REMOVE_SUCCESS);
      trackEvent("channel_action", { action: "remove", channel_id: record.id, status: "success" });
      onRemoved(record.id);
    } catch (e) {
      const error = errorText(e);
      toast.error(t("channels.removed_failed", { error }));
      reportEvent(EventCode.CHANNEL_REMOVE_FAIL);
      trackEvent("channel_action", { action: "remove", channel_id: record.id, status: "fail", error });
    } finally {
      if (alive.current) setRemoving(false);
    }
  };

  const name = spec ? t(spec.nameKey) : record.id;
  return (
    <div
      className="flex items-center gap-3 rounded-card border border-line bg-surface px-4 py-3"
      data-testid={`channel-card-${record.id}`}
    >
      <ChannelLogo spec={spec} id={record.id} size={40} />
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="truncate text-sm font-semibold text-ink">{name}</span>
          <StatusMark status={record.status} />
        </div>
        <div className="truncate text-xs text-ink-muted">{record.account || record.id}</div>
      </div>
      <button
        type="button"
        title={t("channels.view_logs")}
        aria-label={t("channels.view_logs")}
        className="rounded-md p-2 text-ink-muted hover:bg-white/5 hover:text-ink"
        onClick={() => onViewLogs(record.id)}
        data-testid={`channel-logs-${record.id}`}
      >
        <FileText size={16} />
      </button>
      <button
        type="button"
        title={t("channels.remove")}
        aria-label={t("channels.remove")}
        className="rounded-md p-2 text-ink-muted hover:bg-red-500/10 hover:text-red-400 disabled:opacity-50"
        disabled={removing}
        onClick={remove}
        data-testid={`channel-remove-${record.id}`}
      >
        {removing ? <Loader2 size={16} className="animate-spin" /> : <Trash2 size={16} />}
      </button>
    </div>
  );
}

export function ChannelLogsDialog({ channel, open, onClose }: { channel: string; open: boolean; onClose: () => void }) {
  const t = useT();
  const [loading, setLoading] = useState(true);
  const [text, setText] = useState("");
  const run = useRef(0);

  const load = useCallback(async () => {
    const token = ++run.current;
    setLoading(true);
    let shown: string;
    try {
      const out = await call("get_channel_logs", { channel, lines: 100 });
      shown = typeof out === "string" ? out : "";
    } catch (e) {
      shown = `Error: ${errorText(e)}`;
    }
    if (token !== run.current) return;
    setText(shown);
    setLoading(false);
  }, [channel]);

  useEffect(() => {
    if (!open) return;
    reportEvent(EventCode.CHANNEL_VIEW_LOGS);
    trackEvent("channel_action", { action: "view_logs", channel_id: channel, status: "success" });
    void load();
    // The counter, not a rendered node: bumping its latest value drops the
    // answer of a load still under way.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    return () => void run.current++;
  }, [open, channel, load]);

  return (
    <Modal open={open} onClose={onClose} className="w-[640px] max-w-[90vw] rounded-panel border border-line bg-surface p-5" labelledBy="channel-logs-title" testId="channel-logs">
      <div className="mb-3 flex items-center gap-2">
        <h3 id="channel-logs-title" className="flex-1 truncate text-base font-semibold text-ink">
          {t("channels.logs_title", { channel })}
        </h3>
        <button
          type="button"
          className="flex items-center gap-1 rounded-md border border-line px-2.5 py-1 text-xs text-ink-muted hover:text-ink disabled:opacity-50"
          disabled={loading}
          onClick={() => void load()}
        >
          <RefreshCw size={13} className={loading ? "animate-spin" : ""} />
          {t("channels.refresh")}
        </button>
        <button
          type="button"
          title={t("deploy.dialog_close")}
          aria-label={t("deploy.dialog_close")}
          className="rounded-md p-1 text-ink-muted hover:text-ink"
          onClick={onClose}
          data-testid="channel-logs-close"
        >
          <X size={16} />
        </button>
      </div>
      <pre
        className="max-h-[400px] overflow-auto whitespace-pre-wrap break-all rounded-card bg-black/40 p-3 font-mono text-xs leading-relaxed text-ink-muted"
        data-testid="channel-logs-text"
      >
        {loading ? t("channels.loading") : text === "" ? t("channels.no_logs") : text}
      </pre>
    </Modal>
  );
}

export interface ChannelsPageProps {
  /** The dashboard's "v2Homepage" switch: dark-theme styles and the mainland description. */
  v2Homepage?: boolean;
}

export function ChannelsPage({ v2Homepage = hasFeature("v2Homepage") }: ChannelsPageProps) {
  const t = useT();
  const [list, setList] = useState<ChannelRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [syncing, setSyncing] = useState(false);
  const [adding, setAdding] = useState(false);
  const [logsFor, setLogsFor] = useState<string | null>(null);
  const alive = useRef(true);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const sleep = (ms: number) =>
    new Promise<boolean>((resolve) => {
      const id = setTimeout(() => {
        timers.current.delete(id);
        resolve(alive.current);
      }, ms);
      timers.current.add(id);
    });

  const load = useCallback(async () => {
    setLoading(true);
    const got = await fetchChannels();
    if (!alive.current) return;
    setList(got ?? []);
    setLoading(false);
  }, []);

  useEffect(() => {
    alive.current = true;
    const pending = timers.current;
    reportEvent(EventCode.ENTER_CHANNELS);
    void load();
    return () => {
      alive.current = false;
      for (const id of pending) clearTimeout(id);
      pending.clear();
    };
  }, [load]);

  // Waits for a newly added channel to appear in the tool's list.
  const waitFor = async (id: string) => {
    const spec = specForRecord(id);
    const names = new Set([id, spec ? cliName(spec) : id]);
    setSyncing(true);
    for (let elapsed = 0; elapsed < SYNC_LIMIT_MS; ) {
      if (!(await sleep(SYNC_INTERVAL_MS))) return;
      elapsed += SYNC_INTERVAL_MS;
      const got = await fetchChannels();
      if (!alive.current) return;
      if (got && got.some((r) => names.has(r.id))) {
        setList(got);
        setSyncing(false);
        return;
      }
    }
    setSyncing(false);
    await load();
  };

  const dark = v2Homepage ? "v2" : "";
  const empty = !loading && list.length === 0;
  return (
    <div className={`flex h-full flex-col gap-4 p-gap-6 ${dark}`} data-testid="channels-page">
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <h2 className="text-lg font-semibold text-ink">{t("channels.title")}</h2>
          <p className="mt-1 text-xs text-ink-muted">{t(v2Homepage ? "channels.desc_cn" : "channels.desc_intl")}</p>
        </div>
        <button
          type="button"
          title={t("channels.refresh")}
          aria-label={t("channels.refresh")}
          className="rounded-md border border-line p-2 text-ink-muted hover:text-ink disabled:opacity-50"
          disabled={loading || syncing}
          onClick={() => void load()}
          data-testid="channels-refresh"
        >
          <RefreshCw size={15} className={loading || syncing ? "animate-spin" : ""} />
        </button>
        <button
          type="button"
          className="flex items-center gap-1.5 rounded-md bg-gradient-to-r from-accent-from to-accent-to px-3 py-2 text-xs font-medium text-white"
          onClick={() => setAdding(true)}
          data-testid="channels-add"
        >
          <Plus size={14} />
          {t("channels.add_channel")}
        </button>
      </div>

      {loading && (
        <div className="flex justify-center py-10" data-testid="channels-loading">
          <Loader2 size={22} className="animate-spin text-ink-muted" />
        </div>
      )}
      {empty && (
        <div className="flex flex-col items-center gap-2 rounded-card border border-dashed border-line bg-surface px-6 py-10 text-center">
          <div className="text-sm font-semibold text-ink">{t("channels.empty_title")}</div>
          <div className="text-xs text-ink-muted">{t("channels.empty_desc")}</div>
          <button
            type="button"
            className="mt-2 flex items-center gap-1.5 rounded-md bg-gradient-to-r from-accent-from to-accent-to px-3 py-2 text-xs font-medium text-white"
            onClick={() => setAdding(true)}
          >
            <Plus size={14} />
            {t("channels.add_first")}
          </button>
        </div>
      )}
      {!loading && list.length > 0 && (
        <div className="flex flex-col gap-2 overflow-y-auto" data-testid="channels-list">
          {list.map((r, i) => (
            <ChannelCard
              key={`${r.id}-${i}`}
              record={r}
              spec={specForRecord(r.id)}
              onRemoved={(id) => alive.current && setList((l) => l.filter((x) => x.id !== id))}
              onViewLogs={setLogsFor}
            />
          ))}
        </div>
      )}
      {syncing && (
        <div className="flex items-center gap-2 px-1 text-xs text-ink-muted" data-testid="channels-syncing">
          <Loader2 size={14} className="animate-spin" />
          {t("channels.syncing")}
        </div>
      )}

      {logsFor !== null && <ChannelLogsDialog channel={logsFor} open onClose={() => setLogsFor(null)} />}
      <AddChannelDialog open={adding} onClose={() => setAdding(false)} onAdded={(id) => void waitFor(id)} v2Homepage={v2Homepage} />
    </div>
  );
}
