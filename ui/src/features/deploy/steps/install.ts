// Step 3: the installation. Unpacks Node.js and Korvex into the install
// folder (npm installs Korvex's dependencies when their archive was not
// brought), puts Node.js on PATH and records the install folder.

import { archiveNames, downloadsPath, parentDir, skipNpmInstall } from "../packages";
import { ENDED, type FlowContext } from "./context";

/** Runs step 3; false when it failed (the run is then marked failed). */
export async function runInstallStep(ctx: FlowContext, t: number): Promise<boolean> {
  const { io, get, set, guard, setStep, beginStep, finishStep, needNode, needKorvex, platformOf } = ctx;
  beginStep(3);
  set({ statusKey: "deploy.install_in_progress", extractionPercent: 0 });
  io.report("DEPLOY_INSTALL_START");
  io.track("deploy_install", { stage: "extract", status: "start" });
  const s0 = get();
  const installPath = s0.installPath;
  const names = archiveNames(s0.manifest, platformOf(), "cdn");
  try {
    if (needNode()) {
      set({ statusKey: "deploy.install_node_extracting" });
      const r = await io.call("silent_install_node", {
        archivePath: downloadsPath(installPath, names.node),
        installDir: `${installPath}/tools`,
      });
      guard(t);
      if (r?.success === true && typeof r.path === "string" && r.path !== "") set({ nodeBinaryPath: r.path });
    }
    if (needKorvex()) {
      set({ statusKey: "deploy.install_korvex_extracting", extractionPercent: 0 });
      const startSwitch = await io.call("is_skip_npm_install").then((v) => v === true, () => false);
      guard(t);
      const r = await io.call("silent_install_korvex", {
        archivePath: downloadsPath(installPath, names.korvex),
        installDir: `${installPath}/tools/korvex`,
        nodePath: get().nodeBinaryPath,
        depsArchivePath: downloadsPath(installPath, names.deps),
        skipNpmInstall: skipNpmInstall(get().depsObtained, startSwitch),
      });
      guard(t);
      if (r?.success === true && typeof r.path === "string" && r.path !== "") set({ korvexBin: r.path });
    }
  } catch (e) {
    if (e === ENDED) throw e;
    io.report("DEPLOY_INSTALL_FAIL");
    io.track("deploy_install", { stage: "extract", status: "fail", error: String(e) });
    setStep(3, "failed");
    set({ runStatus: "failed" });
    return false;
  }
  const nodeBinary = get().nodeBinaryPath;
  if (nodeBinary) {
    await io.call("ensure_path_env", { dir: parentDir(nodeBinary) }).catch(() => {});
    guard(t);
  }
  set({ statusKey: "deploy.install_verifying" });
  await io.sleep(500);
  guard(t);
  await io.call("save_install_path", { installPath }).catch(() => {});
  guard(t);
  finishStep(3);
  io.report("DEPLOY_INSTALL_DONE");
  io.track("deploy_install", { stage: "extract", status: "done" });
  return true;
}
