// The update flow of the main window: asks the version service (through the
// back end) for a newer release, decides whether to offer it, downloads the
// installer package with progress and hands over to the installer.

import { create } from "zustand";
import type { UnlistenFn } from "@/bridge";
import { toast } from "@/components/toast";
import { APP_CONFIG } from "@/config/app-config";
import { trackEvent } from "@/features/measurement";
import { call, errorText, on } from "@/api";
import {
  autoUpdateEnabled,
  packageFileName,
  productKeyFor,
  rememberSkippedVersion,
  requestLanguage,
  skippedVersion,
} from "./logic";

export type UpgradePhase = "idle" | "checking" | "prompt" | "downloading" | "installing" | "error" | "skipped";


interface UpgradeData {
  hasUpdate: boolean;
  remoteVersion: string;
  localVersion: string;
  releaseNotes: string;
  releaseDate: string;
  packageUrl: string;
  packageSize: number;
  packageMd5: string;
  upgradePhase: UpgradePhase;
  downloadProgress: number;
  downloadedBytes: number;
  totalBytes: number;
  downloadSpeed: number;
  errorMessage: string;
}

export interface UpgradeState extends UpgradeData {
  checkForUpdate(manual?: boolean): Promise<void>;
  startUpgrade(): Promise<void>;
  cancelUpgrade(): Promise<void>;
  retryUpgrade(): void;
  skipUpgrade(): void;
  skipVersion(): void;
  reset(): void;
}

// The three toasts of a manual check are the same in every language.
export const TOAST_UNSUPPORTED = "当前平台暂不支持在线升级";
export const TOAST_UP_TO_DATE = "当前已是最新版本";
export const TOAST_CHECK_FAILED = "检查更新失败，请稍后重试";
export const ERROR_NO_URL = "安装包地址为空";
export const ERROR_NO_MD5 = "安装包缺少 MD5 校验值，无法安全升级";

const initial = (): UpgradeData => ({
  hasUpdate: false,
  remoteVersion: "",
  localVersion: "",
  releaseNotes: "",
  releaseDate: "",
  packageUrl: "",
  packageSize: 0,
  packageMd5: "",
  upgradePhase: "idle",
  downloadProgress: 0,
  downloadedBytes: 0,
  totalBytes: 0,
  downloadSpeed: 0,
  errorMessage: "",
});

// Each download run has a token; a cancel or a newer run makes the older
// run's late answers void.
let downloadRun = 0;

const DIALOG_PHASES = new Set<UpgradePhase>(["prompt", "downloading", "installing", "error"]);

/** Whether the update dialog shows: an update is offered and its flow is at a step the dialog presents. */
export const updateDialogOpen = (s: Pick<UpgradeState, "hasUpdate" | "upgradePhase">): boolean =>
  s.hasUpdate && DIALOG_PHASES.has(s.upgradePhase);

export const useUpgradeStore = create<UpgradeState>()((set, get) => {
  const track = (status: string, extra: Record<string, string> = {}) =>
    trackEvent("app_upgrade", { status, from_version: get().localVersion, to_version: get().remoteVersion, ...extra });

  const noOffer = () => set({ upgradePhase: "idle", hasUpdate: false });

  return {
    ...initial(),

    async checkForUpdate(manual = false) {
      const phase = get().upgradePhase;
      if (!(phase === "idle" || (manual && phase === "skipped"))) return;
      set({ upgradePhase: "checking" });
      try {
        const [localVersion, platformKey, unionId, nivid] = await Promise.all([
          call("get_app_version"),
          call("get_platform_key"),
          call("get_union_id_cmd").catch(() => APP_CONFIG.ids.defaultUnionId),
          call("generate_nivid").catch(() => ""),
        ]);
        set({ localVersion });
        if (!manual && !autoUpdateEnabled()) return noOffer();
        const productKey = productKeyFor(platformKey);
        if (!productKey) {
          if (manual) toast.info(TOAST_UNSUPPORTED);
          return noOffer();
        }
        const answer = await call("check_update_vinfo", {
          s: productKey,
          v: localVersion,
          a: APP_CONFIG.ids.appId,
          u: unionId,
          p: nivid,
          lang: requestLanguage(),
        });
        const data = answer?.status === 1 ? answer.data : null;
        const newer = data ? await call("compare_versions", { a: data.Version_number, b: localVersion }) : 0;
        if (!data || newer <= 0) {
          if (manual) toast.success(TOAST_UP_TO_DATE);
          return noOffer();
        }
        if (!manual && skippedVersion() === data.Version_number) return noOffer();
        set({
          hasUpdate: true,
          remoteVersion: data.Version_number,
          releaseNotes: data.Version_description ?? "",
          releaseDate: data.Pubdate ?? "",
          packageUrl: data.Download_url ?? "",
          packageSize: data.File_size_int ?? 0,
          packageMd5: data.md5 ?? "",
        });
        if (manual || data.available === 1) {
          set({ upgradePhase: "prompt" });
          track("found");
        } else {
          set({ upgradePhase: "idle" });
        }
      } catch {
        if (manual) toast.error(TOAST_CHECK_FAILED);
        noOffer();
      }
    },

    async startUpgrade() {
      const { packageUrl, packageMd5, packageSize } = get();
      if (!packageUrl) return set({ upgradePhase: "error", errorMessage: ERROR_NO_URL });
      if (!packageMd5) return set({ upgradePhase: "error", errorMessage: ERROR_NO_MD5 });
      const run = ++downloadRun;
      const current = () => run === downloadRun;
      set({
        upgradePhase: "downloading",
        downloadProgress: 0,
        downloadedBytes: 0,
        totalBytes: packageSize,
        downloadSpeed: 0,
        errorMessage: "",
      });
      track("downloading");
      let unlisten: Promise<UnlistenFn> | null = null;
      try {
        unlisten = on("update-progress", (p) => {
          if (!current() || get().upgradePhase !== "downloading") return;
          set({ downloadProgress: p.percent, downloadedBytes: p.downloaded, totalBytes: p.total, downloadSpeed: p.speed_kbps });
        });
        await unlisten;
        const dir = await call("get_temp_dir");
        const savePath = `${dir}/${packageFileName(packageUrl)}`;
        await call("download_update", { url: packageUrl, savePath, expectedMd5: packageMd5 });
        if (!current()) return;
        set({ upgradePhase: "installing" });
        track("done");
        await call("install_update", { filePath: savePath });
      } catch (e) {
        // A run that was cancelled or replaced keeps its hands off the dialog.
        if (!current()) return;
        const text = errorText(e);
        track("fail", { error: text });
        set({ upgradePhase: "error", errorMessage: text });
      } finally {
        if (unlisten) void unlisten.then((off) => off()).catch(() => {});
      }
    },

    async cancelUpgrade() {
      downloadRun++;
      set({ upgradePhase: "prompt", downloadProgress: 0, downloadedBytes: 0, downloadSpeed: 0, errorMessage: "" });
      await call("cancel_download").catch(() => {});
    },

    retryUpgrade() {
      set({ upgradePhase: "prompt", errorMessage: "", downloadProgress: 0, downloadedBytes: 0 });
    },

    skipUpgrade() {
      track("skip");
      set({ upgradePhase: "skipped" });
    },

    skipVersion() {
      rememberSkippedVersion(get().remoteVersion);
      track("skip_version");
      set({ upgradePhase: "skipped" });
    },

    reset() {
      downloadRun++;
      set(initial());
    },
  };
});
