import { describe, expect, it } from "vitest";
import { parseManifest } from "../packages";
import type { DeployState, NetworkTestResult } from "../store";
import { CDN, MANIFEST, NODE_ORIGIN, stepContext, type Handler } from "../testing";
import { createDownloadStep } from "./download";

const network = (installStrategy: NetworkTestResult["installStrategy"], cdnReachable = true): NetworkTestResult => ({
  officialReachable: installStrategy === "official",
  officialSpeedKbps: 300,
  cdnReachable,
  cdnSpeedKbps: 4096,
  installStrategy,
});

/** The state step 1 leaves on a bare Linux machine. */
const afterStep1 = (patch: Partial<DeployState> = {}): Partial<DeployState> => ({
  installPath: "/i",
  platform: { os: "linux", arch: "x64" },
  nodeDep: { installed: false, meets_requirement: false },
  korvexDep: { installed: false, meets_requirement: false },
  manifest: parseManifest(JSON.stringify(MANIFEST)),
  network: network("cdn"),
  ...patch,
});

async function download(overrides: Record<string, Handler> = {}, patch: Partial<DeployState> = {}) {
  const w = stepContext(overrides, afterStep1(patch));
  const result = await createDownloadStep(w.ctx).run(w.t);
  const downloads = w.page.callsOf("download_to_file").map((a) => [a.url, a.destPath, a.sha256]);
  return { ...w, result, downloads };
}

describe("step 2", () => {
  it("brings the three archives from the CDN with their digests and counts their planned bytes", async () => {
    const { result, downloads, state } = await download();
    expect(result).toBe("completed");
    expect(downloads).toEqual([
      [`${CDN}node/node-v22.12.0-linux-x64.tar.gz`, "/i/downloads/node-v22.12.0.tar.gz", "aa"],
      [`${CDN}korvex/korvex-2026.4.0.tgz`, "/i/downloads/korvex-2026.4.0.tar.gz", "bb"],
      [`${CDN}korvex/deps-linux-x64.tar.gz`, "/i/downloads/korvex-deps-2026.4.0.tar.gz", "cc"],
    ]);
    expect(state().tally).toEqual({ completedBytes: 100, currentFileSize: 0, totalBytes: 100 });
    expect(state().depsObtained).toBe(true);
    expect(state().stepStatus[2]).toBe("success");
  });

  it("keeps an archive that is present with the manifest's digest", async () => {
    const { downloads } = await download({ verify_local_file_hash: (a) => ({ exists: true, hash_match: a.expectedSha256 === "bb", local_hash: "x" }) });
    expect(downloads.map((d) => d[2])).toEqual(["aa", "cc"]);
  });

  it("takes Node.js from the official site without a digest on the official route", async () => {
    const { downloads, result } = await download({}, { network: network("official") });
    expect(result).toBe("completed");
    expect(downloads[0]).toEqual([`${NODE_ORIGIN}/dist/v22.12.0/node-v22.12.0-linux-x64.tar.gz`, "/i/downloads/node-v22.12.0.tar.gz", null]);
    expect(downloads.slice(1).map((d) => d[2])).toEqual(["bb", "cc"]);
  });

  it.each([
    ["no route", { network: network("none", false) }, {}, true],
    ["a failed official download with the CDN unreachable", { network: network("official", false) }, { download_to_file: () => Promise.reject("reset") }, false],
  ] as [string, Partial<DeployState>, Record<string, Handler>, boolean][])("fails on %s", async (_, patch, overrides, dialog) => {
    const { result, state } = await download(overrides, patch);
    expect(result).toBe("failed");
    expect(state().stepStatus[2]).toBe("failed");
    expect(state().runStatus).toBe("failed");
    expect(state().networkErrorVisible).toBe(dialog);
  });

  it("rejects when a Korvex download fails, and leaves a failed dependency archive to npm", async () => {
    const korvexFails = stepContext({ download_to_file: (a) => (String(a.url).includes("korvex-") ? Promise.reject("404") : { success: true }) }, afterStep1());
    await expect(createDownloadStep(korvexFails.ctx).run(korvexFails.t)).rejects.toBe("404");
    expect(korvexFails.page.reports).toContain("DEPLOY_KORVEX_DL_FAIL");

    const { result, state, page } = await download({ download_to_file: (a) => (String(a.url).includes("deps-") ? Promise.reject("404") : { success: true }) });
    expect(result).toBe("completed");
    expect(state().depsObtained).toBe(false);
    expect(page.reports).toContain("DEPLOY_DEPS_DL_FAIL");
  });

  it("downloads nothing for what the machine already has", async () => {
    const { downloads, result } = await download({}, { nodeDep: { installed: true, meets_requirement: true }, korvexDep: { installed: true, meets_requirement: true } });
    expect(result).toBe("completed");
    expect(downloads).toEqual([]);
  });
});
