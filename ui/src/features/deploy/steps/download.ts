// Step 2: the downloads. The route that step 1 chose brings Node.js (when
// the machine's own does not meet the requirement) and Korvex with its
// dependency archive; an archive already present with the manifest's digest
// is not fetched again. A failed official Node.js download falls back to the
// CDN when that is reachable; no reachable route shows the network dialog.

import { archiveNames, downloadsPath, officialNodeUrl, packagesFor, parseManifest, plannedSizes, planTotal, versionsOf, type CdnManifest } from "../packages";
import { ENDED, type FlowContext } from "./context";

export type DownloadStep = ReturnType<typeof createDownloadStep>;

export function createDownloadStep(ctx: FlowContext) {
  const { io, get, set, guard, setStep, beginStep, finishStep, needNode, needKorvex, platformOf } = ctx;

  async function isLocalArchiveValid(t: number, filePath: string, digest: string | undefined): Promise<boolean> {
    if (!digest) return false;
    let ok = false;
    try {
      const r = await io.call("verify_local_file_hash", { filePath, expectedSha256: digest });
      ok = r?.exists === true && r?.hash_match === true;
    } catch {
      ok = false;
    }
    guard(t);
    return ok;
  }

  /** Brings one archive: a valid local copy, else a download. Rejects as the download does. */
  async function fetchArchive(t: number, url: string, file: string, digest: string | undefined, size: number) {
    set((s) => ({ tally: { ...s.tally, currentFileSize: size } }));
    if (!(await isLocalArchiveValid(t, file, digest))) {
      await io.call("download_to_file", { url, destPath: file, sha256: digest ?? null, step: 2 });
      guard(t);
    }
    set((s) => ({ tally: { ...s.tally, completedBytes: s.tally.completedBytes + size, currentFileSize: 0 } }));
  }

  async function ensureManifest(t: number): Promise<CdnManifest | null> {
    const existing = get().manifest;
    if (existing) return existing;
    let manifest: CdnManifest | null = null;
    try {
      manifest = parseManifest(await io.call("fetch_cdn_manifest", { url: await io.config.manifestUrl() }));
    } catch {
      manifest = null;
    }
    guard(t);
    set({ manifest });
    return manifest;
  }

  async function fetchKorvexAndDepsFromCdn(t: number, manifest: CdnManifest | null, withStatus: boolean) {
    const p = platformOf();
    const pk = packagesFor(manifest, p);
    const sizes = plannedSizes(pk);
    const names = archiveNames(manifest, p, "cdn");
    const installPath = get().installPath;
    if (!needKorvex()) return;

    if (withStatus) {
      set({ statusKey: "deploy.download_korvex_cdn" });
      io.report("DEPLOY_KORVEX_DL_START");
    }
    const korvexUrl = pk.korvex?.url ? io.config.cdnBase + pk.korvex.url : `${io.config.cdnBase}korvex/${names.korvex}`;
    try {
      await fetchArchive(t, korvexUrl, downloadsPath(installPath, names.korvex), pk.korvex?.sha256, sizes.korvex);
    } catch (e) {
      if (e === ENDED) throw e;
      io.report("DEPLOY_KORVEX_DL_FAIL");
      throw e;
    }
    io.report("DEPLOY_KORVEX_DL_DONE");

    if (pk.deps?.url) {
      if (withStatus) set({ statusKey: "deploy.download_deps_cdn" });
      try {
        await fetchArchive(t, io.config.cdnBase + pk.deps.url, downloadsPath(installPath, names.deps), pk.deps.sha256, sizes.depsCdn);
        io.report("DEPLOY_DEPS_DL_DONE");
        set({ depsObtained: true });
      } catch (e) {
        if (e === ENDED) throw e;
        // npm installs the dependencies instead
        io.report("DEPLOY_DEPS_DL_FAIL");
      }
    }
  }

  async function downloadFromCdn(t: number) {
    set({ statusKey: "deploy.download_fetching_manifest" });
    const manifest = await ensureManifest(t);
    const p = platformOf();
    const pk = packagesFor(manifest, p);
    const sizes = plannedSizes(pk);
    set({ tally: { completedBytes: 0, currentFileSize: 0, totalBytes: planTotal("cdn", sizes, needNode(), needKorvex()) } });
    if (needNode()) {
      const names = archiveNames(manifest, p, "cdn");
      io.report("DEPLOY_NODE_DL_START");
      let url: string;
      if (pk.node?.url) {
        url = io.config.cdnBase + pk.node.url;
        set({ statusKey: "deploy.download_node_cdn" });
      } else {
        url = officialNodeUrl(io.config.nodeDistOrigin, p, versionsOf(manifest).node);
        set({ statusKey: "deploy.download_node_official" });
      }
      try {
        await fetchArchive(t, url, downloadsPath(get().installPath, names.node), pk.node?.sha256, sizes.node);
      } catch (e) {
        if (e === ENDED) throw e;
        io.report("DEPLOY_NODE_DL_FAIL");
        throw e;
      }
      io.report("DEPLOY_NODE_DL_DONE");
    }
    await fetchKorvexAndDepsFromCdn(t, manifest, true);
  }

  async function runDownloadStep(t: number): Promise<"completed" | "failed"> {
    beginStep(2);
    set({ tally: { completedBytes: 0, currentFileSize: 0, totalBytes: 1 }, downloadPercent: 0, speedText: "", depsObtained: false });
    const network = get().network;
    const route = network?.installStrategy ?? "none";
    const stepFailed = (): "failed" => {
      setStep(2, "failed");
      set({ runStatus: "failed" });
      return "failed";
    };
    if (route === "none") {
      set({ networkErrorVisible: true });
      return stepFailed();
    }
    if (route === "cdn") {
      await downloadFromCdn(t);
    } else {
      set({ statusKey: "deploy.download_official_downloading" });
      const manifest = get().manifest;
      const p = platformOf();
      const pk = packagesFor(manifest, p);
      const sizes = plannedSizes(pk);
      set({ tally: { completedBytes: 0, currentFileSize: 0, totalBytes: planTotal("official", sizes, needNode(), needKorvex()) } });
      let fellBack = false;
      if (needNode()) {
        set({ statusKey: "deploy.download_node_official" });
        io.report("DEPLOY_NODE_DL_START");
        const file = downloadsPath(get().installPath, archiveNames(manifest, p, "official").node);
        set((s) => ({ tally: { ...s.tally, currentFileSize: sizes.node } }));
        let ok = await isLocalArchiveValid(t, file, pk.node?.sha256);
        if (!ok) {
          try {
            await io.call("download_to_file", {
              url: officialNodeUrl(io.config.nodeDistOrigin, p, versionsOf(manifest).node),
              destPath: file,
              sha256: null,
              step: 2,
            });
            guard(t);
            ok = true;
          } catch (e) {
            if (e === ENDED) throw e;
            guard(t);
            io.report("DEPLOY_NODE_DL_FAIL");
            if (!network?.cdnReachable) return stepFailed();
            io.report("DEPLOY_ROUTE_FALLBACK_OFFICIAL_TO_CDN_NODE");
            await downloadFromCdn(t);
            fellBack = true;
          }
        }
        if (ok) {
          set((s) => ({ tally: { ...s.tally, completedBytes: s.tally.completedBytes + sizes.node, currentFileSize: 0 } }));
          io.report("DEPLOY_NODE_DL_DONE");
        }
      }
      if (!fellBack && needKorvex()) {
        set({ statusKey: "deploy.download_korvex_official" });
        io.report("DEPLOY_KORVEX_DL_START");
        io.report("DEPLOY_ROUTE_FALLBACK_OFFICIAL_TO_CDN_KORVEX");
        await fetchKorvexAndDepsFromCdn(t, await ensureManifest(t), false);
      }
    }
    guard(t);
    finishStep(2);
    set({ statusKey: "deploy.download_done" });
    return "completed";
  }

  return { run: runDownloadStep, ensureManifest };
}
