// The add-channel dialog's state and what it does: choose a channel kind,
// enter its values, then add it the way its table entry says (plug-in
// install, configuration write, interactive log-in in a terminal, or the
// tool's "channels add"). The values typed are credentials: they go only to
// the back-end command and never into a toast, a report, an analytics event,
// storage or the console. The page around it comes in as `deps`, so the
// store is tested without rendering.

import { createStore, type StoreApi } from "zustand/vanilla";
import { call as realCall, errorText, type Call } from "@/api";
import { openUrl as realOpenUrl } from "@/bridge";
import { toast as realToast } from "@/components/toast";
import { APP_CONFIG } from "@/config/app-config";
import { EventCode, reportEvent, trackEvent } from "@/features/measurement";
import { readCachedDeployConfig, type DeployConfig } from "@/features/remote-config";
import type { MessageKey } from "@/i18n";
import { buildFlags, cliName, docUrls, isFormComplete, resolvePluginPlan, type ChannelSpec, type FormValues } from "./channelTable";

type Code = keyof typeof EventCode;
const code = (name: string): number | undefined => EventCode[name as Code];
const clickCode = (spec: ChannelSpec) => code(`CHANNEL_CLICK_${spec.id.toUpperCase()}`);
const successCode = (spec: ChannelSpec) => code(`CHANNEL_ADD_${spec.id.toUpperCase()}_SUCCESS`);
const failCode = (spec: ChannelSpec) => code(`CHANNEL_ADD_${spec.id.toUpperCase()}_FAIL`);

// Whether a localised documentation page answers, per address, for the life of the page script.
const reachable = new Map<string, boolean>();
export function resetDocReachability(): void {
  reachable.clear();
}

// The tool's plug-in list is passed on as the tool printed it; only `plugins[].id` is read.
interface PluginList {
  plugins?: unknown;
}

type Show = (message: string) => void;

export interface AddChannelDeps {
  /** The current language's text of a key. */
  t(key: MessageKey, params?: Record<string, string | number>): string;
  /** The current interface language's code. */
  language(): string;
  /** The dialog is closed (after an addition too). */
  onClose(): void;
  /** A channel was added: its table id. */
  onAdded(id: string): void;
  call?: Call;
  toast?: { success: Show; error: Show; info: Show };
  openUrl?(url: string): Promise<unknown>;
  report?(code: number): void;
  track?(name: string, params: Record<string, string | number | boolean>): void;
  /** The remote configuration's deploy section, as last cached. */
  deployConfig?(): DeployConfig;
  /** Where the tool's documentation lives; none disables the link. */
  docsOrigin?: string;
}

export interface AddChannelData {
  selected: ChannelSpec | null;
  values: FormValues;
  reveal: Record<string, boolean>;
  installingPlugin: boolean;
  adding: boolean;
  checkingDocs: boolean;
}

export interface AddChannelState extends AddChannelData {
  choose(spec: ChannelSpec): void;
  /** Back to the list of kinds. */
  back(): void;
  setValue(key: string, value: string): void;
  toggleReveal(key: string): void;
  /** Forgets the choice and the values, and closes the dialog. */
  close(): void;
  add(): Promise<void>;
  openDocs(spec: ChannelSpec): Promise<void>;
}

export type AddChannelStore = StoreApi<AddChannelState>;

const empty = (): AddChannelData => ({ selected: null, values: {}, reveal: {}, installingPlugin: false, adding: false, checkingDocs: false });

export const isBusy = (s: AddChannelData): boolean => s.installingPlugin || s.adding;
export const canSubmit = (s: AddChannelData): boolean => !isBusy(s) && isFormComplete(s.selected, s.values);

export function createAddChannelStore(deps: AddChannelDeps): AddChannelStore {
  const call = deps.call ?? realCall;
  const toast = deps.toast ?? realToast;
  const openUrl = deps.openUrl ?? realOpenUrl;
  const reportOne = deps.report ?? reportEvent;
  const track = deps.track ?? trackEvent;
  const deployConfig = deps.deployConfig ?? readCachedDeployConfig;
  const docsOrigin = deps.docsOrigin ?? APP_CONFIG.website.korvexDocsUrl;
  const { t } = deps;

  function report(...codes: (number | undefined)[]) {
    for (const c of codes) if (c !== undefined) reportOne(c);
  }

  async function pluginInstalled(pluginId: string): Promise<boolean> {
    try {
      const list = (await call("list_plugins")) as PluginList | null;
      const plugins: unknown[] = Array.isArray(list?.plugins) ? list.plugins : [];
      return plugins.some((p) => (p as { id?: unknown } | null)?.id === pluginId);
    } catch {
      return false;
    }
  }

  return createStore<AddChannelState>()((set, get) => {
    const finish = (spec: ChannelSpec) => {
      get().close();
      deps.onAdded(spec.id);
    };

    return {
      ...empty(),

      choose(spec) {
        if (spec.comingSoon) return;
        set({ selected: spec, values: {}, reveal: {} });
        report(clickCode(spec));
      },

      back: () => set({ selected: null }),
      setValue: (key, value) => set((s) => ({ values: { ...s.values, [key]: value } })),
      toggleReveal: (key) => set((s) => ({ reveal: { ...s.reveal, [key]: !s.reveal[key] } })),

      close() {
        set({ selected: null, values: {}, reveal: {}, installingPlugin: false, adding: false });
        deps.onClose();
      },

      async add() {
        const { selected: spec, values } = get();
        if (!spec || isBusy(get()) || !isFormComplete(spec, values)) return;
        const entered = { ...values };

        let version: string | null = null;
        try {
          const v = await call("get_korvex_version", { korvexBin: null });
          if (typeof v === "string") version = v;
        } catch {
          version = null;
        }
        const plan = resolvePluginPlan(spec, deployConfig().plugins?.[spec.id], version);

        if (plan.needInstall && plan.package) {
          set({ installingPlugin: true });
          const present = plan.pluginId ? await pluginInstalled(plan.pluginId) : false;
          if (!present) {
            try {
              await call("install_channel_plugin", { package: plan.package });
              toast.success(t("channels.plugin_installed"));
              reportOne(EventCode.CHANNEL_PLUGIN_INSTALL_SUCCESS);
              track("channel_action", { action: "plugin_install", channel_id: spec.id, status: "success" });
            } catch (e) {
              const error = errorText(e);
              toast.error(t("channels.plugin_install_failed", { error }));
              reportOne(EventCode.CHANNEL_PLUGIN_INSTALL_FAIL);
              track("channel_action", { action: "plugin_install", channel_id: spec.id, status: "fail", error });
              set({ installingPlugin: false });
              return;
            }
          }
          set({ installingPlugin: false });
        }

        set({ adding: true });
        if (spec.loginRequired) {
          try {
            const pluginId = plan.pluginId ?? spec.pluginId;
            if (pluginId) {
              await call("enable_channel_plugin", { id: pluginId });
              track("channel_action", { action: "plugin_enable", channel_id: spec.id, status: "success" });
            }
            if (spec.configWrite) {
              await call("write_channel_config", { channel: cliName(spec), config: spec.configWrite(entered) });
              track("channel_action", { action: "config_write", channel_id: spec.id, status: "success" });
            }
            await call("launch_channel_login", { channel: cliName(spec) });
            toast.info(t("channels.qr_login_launched"));
            report(EventCode.CHANNEL_ADD_SUCCESS, successCode(spec));
            track("channel_action", { action: "login", channel_id: spec.id, status: "success" });
            finish(spec);
          } catch (e) {
            const error = errorText(e);
            toast.error(t("channels.qr_login_failed", { error }));
            report(EventCode.CHANNEL_ADD_FAIL, failCode(spec));
            track("channel_action", { action: "login", channel_id: spec.id, status: "fail", error });
          }
          set({ adding: false });
          return;
        }

        try {
          if (spec.configWrite) {
            await call("write_channel_config", { channel: spec.id, config: spec.configWrite(entered) });
          } else {
            await call("add_channel", { channel: cliName(spec), flags: buildFlags(spec, entered) });
          }
          toast.success(t("channels.added_success", { channel: t(spec.nameKey) }));
          report(EventCode.CHANNEL_ADD_SUCCESS, successCode(spec));
          track("channel_action", { action: "add", channel_id: spec.id, status: "success" });
          finish(spec);
        } catch (e) {
          const error = errorText(e);
          toast.error(t("channels.added_failed", { error }));
          report(EventCode.CHANNEL_ADD_FAIL, failCode(spec));
          track("channel_action", { action: "add", channel_id: spec.id, status: "fail", error });
        }
        set({ adding: false });
      },

      async openDocs(spec) {
        if (!docsOrigin) return;
        const language = deps.language() || "en";
        const { localized, plain } = docUrls(docsOrigin, spec.docPath, language);
        if (language === "en") return void openUrl(plain).catch(() => {});
        const known = reachable.get(localized);
        if (known !== undefined) return void openUrl(known ? localized : plain).catch(() => {});
        set({ checkingDocs: true });
        let target = plain;
        try {
          const ok = await call("check_url_reachable", { url: localized });
          reachable.set(localized, ok === true);
          if (ok === true) target = localized;
        } catch {
          target = plain;
        }
        set({ checkingDocs: false });
        void openUrl(target).catch(() => {});
      },
    };
  });
}
