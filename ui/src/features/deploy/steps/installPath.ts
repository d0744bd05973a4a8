// Before a run: the install-path form. Opening the page fills it from the
// disk list (the largest fitting disk's folder, or a fall-back when the list
// cannot be read); editing, leaving the field and the folder dialog keep it
// normalised and the free-space figure following the disk it is on.

import { FALLBACK_DISK_INFO, fallbackInstallPath, installPathForDisk, normalizeInstallPath, parseDiskList, type DiskEntry } from "../model";
import type { FlowContext } from "./context";

export async function fillInstallPath(ctx: FlowContext) {
  const { io, set, setInstallPath, isOpen } = ctx;
  let list: DiskEntry[] | null = null;
  try {
    list = parseDiskList(await io.call("get_disk_info"));
  } catch {
    list = null;
  }
  if (!isOpen()) return;
  if (list === null) {
    const home = await io.call("get_home_dir").catch(() => "");
    const os = await io
      .call("detect_platform")
      .then((p) => p?.os)
      .catch(() => "");
    if (!isOpen()) return;
    set({ diskInfo: FALLBACK_DISK_INFO });
    setInstallPath(fallbackInstallPath(home, os === "windows"));
    return;
  }
  if (list.length === 0) {
    const path = await io.config.defaultInstallPath().catch(() => "");
    if (!isOpen()) return;
    set({ diskList: [], diskInfo: { total: 0, free: 0 } });
    setInstallPath(path);
    return;
  }
  const home = await io.call("get_home_dir").catch(() => null);
  if (!isOpen()) return;
  const first = list[0];
  set({ diskList: list, diskInfo: { total: first.total_bytes, free: first.free_bytes } });
  setInstallPath(installPathForDisk(first, home));
}

export function installPathForm(ctx: FlowContext) {
  const { io, get, set, setInstallPath } = ctx;
  return {
    editInstallPath(value: string) {
      set({ diskError: null });
      setInstallPath(value);
    },

    blurInstallPath() {
      const trimmed = get().installPath.trim();
      if (trimmed !== "") setInstallPath(normalizeInstallPath(trimmed));
    },

    async pickFolder() {
      const current = get().installPath;
      try {
        const chosen = await io.pickFolder({ title: io.translate("deploy.form_select_dir"), defaultPath: current || undefined });
        if (!ctx.isOpen() || typeof chosen !== "string" || get().runStatus !== "idle") return;
        set({ diskError: null });
        setInstallPath(normalizeInstallPath(chosen));
      } catch (e) {
        io.warn(`[deploy] folder dialog failed: ${String(e)}`);
      }
    },
  };
}
