import { describe, expect, it } from "vitest";
import {
  archiveExtensionOf,
  archiveNames,
  cdnProbeUrl,
  cdnNoteShown,
  cdnTimesFaster,
  chooseInstallStrategy,
  fileVersionText,
  manifestSummary,
  officialNodeUrl,
  packageKeysFor,
  packagesFor,
  parentDir,
  parseManifest,
  planTotal,
  plannedSizes,
  skipNpmInstall,
  versionsOf,
  type CdnManifest,
} from "./packages";

const linux = { os: "linux", arch: "x64" };
const windows = { os: "windows", arch: "x64" };
const mac = { os: "macos", arch: "arm64" };
const CDN = "http://127.0.0.1:9/cdn/";

describe("route choice", () => {
  const r = (reachable: boolean, speed_kbps: number) => ({ reachable, speed_kbps });
  it.each([
    [r(true, 900), r(true, 800), "official"],
    [r(true, 900), r(true, 901), "cdn"],
    [r(true, 900), r(true, 900), "official"],
    [r(true, 0), r(false, 0), "official"],
    [r(true, 0), r(true, 0), "cdn"],
    [r(false, 0), r(true, 5), "cdn"],
    [r(false, 0), r(false, 0), "none"],
    [r(false, 50), r(false, 10), "none"],
  ])("official %o, cdn %o -> %s", (official, cdn, route) => expect(chooseInstallStrategy(official, cdn)).toBe(route));

  it.each([
    [100, 1000, 10],
    [100, 150, 2],
    [0, 1000, 3],
    [1000, 500, 3],
  ])("official %d, cdn %d: %dx faster", (o, c, times) => expect(cdnTimesFaster(o, c)).toBe(times));

  // The note speaks of the CDN only while the CDN is the one downloading.
  const net = (installStrategy: string, cdnSpeedKbps = 4096, cdnReachable = true) => ({ installStrategy, cdnSpeedKbps, cdnReachable, officialReachable: true, officialSpeedKbps: 300 });
  it.each([
    ["cdn", net("cdn"), "deploy.download_fetching_manifest", true],
    ["cdn", net("cdn"), "deploy.download_korvex_cdn", true],
    ["cdn", net("cdn"), "deploy.download_done", true],
    ["cdn, Node.js from the official site", net("cdn"), "deploy.download_node_official", false],
    ["official", net("official", 20), "deploy.download_official_downloading", false],
    ["official", net("official", 20), "deploy.download_node_official", false],
    ["official", net("official", 20), "deploy.download_done", false],
    ["official falling back to the CDN", net("official", 20), "deploy.download_node_cdn", true],
    ["cdn unreachable", net("official", 0, false), "deploy.download_node_cdn", false],
    ["no test yet", null, "deploy.download_fetching_manifest", false],
  ])("route %s (%j) at %s: %s", (_route, network, statusKey, shown) => expect(cdnNoteShown(network, statusKey)).toBe(shown));
});

describe("platform keys and official addresses", () => {
  it.each([
    [linux, "linux-x64", "unix", "/dist/v24.2.0/node-v24.2.0-linux-x64.tar.gz"],
    [windows, "win-x64", "windows", "/dist/v24.2.0/node-v24.2.0-win-x64.zip"],
    [mac, "darwin-arm64", "unix", "/dist/v24.2.0/node-v24.2.0-darwin-arm64.tar.gz"],
  ])("%o", (p, node, korvex, path) => {
    expect(packageKeysFor(p)).toEqual({ node, korvex });
    expect(officialNodeUrl("http://o", p)).toBe(`http://o${path}`);
  });
});

describe("manifest reading", () => {
  const full: CdnManifest = {
    node: { version: "22.1.0", packages: { "linux-x64": { url: "node/n.tar.xz", size: 123, sha256: "AB" } } },
    korvex: { version: "2026.4.0", packages: { unix: { url: "korvex/k.tar.zst", size: 45 } } },
    korvex_deps: { packages: { "linux-x64": { url: "deps/d.zip" } } },
  };

  it("refuses what is not an object", () => {
    for (const text of ["[]", "null", "3", "{bad"]) expect(() => parseManifest(text)).toThrow();
    expect(parseManifest("{}")).toEqual({});
  });

  it.each([
    ["22.1.0", "22.1.0"],
    ["../x", "24.2.0"],
    ["a\\b", "24.2.0"],
    ["C:x", "24.2.0"],
    ["", "24.2.0"],
    [22, "24.2.0"],
    [undefined, "24.2.0"],
  ])("version text %o -> %s", (v, out) => expect(fileVersionText(v, "24.2.0")).toBe(out));

  it("names the dependency archive by the Korvex version when it has none of its own", () => {
    expect(versionsOf(full)).toEqual({ node: "22.1.0", korvex: "2026.4.0", deps: "2026.4.0" });
    expect(versionsOf({ korvex: { version: "../../etc" }, korvex_deps: { version: "1/2" } })).toEqual({
      node: "24.2.0",
      korvex: "2026.3.1",
      deps: "2026.3.1",
    });
    expect(versionsOf(null)).toEqual({ node: "24.2.0", korvex: "2026.3.1", deps: "2026.3.1" });
  });

  it("names the archives with the route's extension", () => {
    expect(archiveNames(full, linux, "cdn")).toEqual({
      node: "node-v22.1.0.tar.gz",
      korvex: "korvex-2026.4.0.tar.zst",
      deps: "korvex-deps-2026.4.0.zip",
    });
    expect(archiveNames(null, windows, "official").node).toBe("node-v24.2.0.zip");
    expect(archiveNames(null, windows, "cdn")).toEqual({
      node: "node-v24.2.0.zip",
      korvex: "korvex-2026.3.1.tar.gz",
      deps: "korvex-deps-2026.3.1.tar.gz",
    });
  });

  it.each([
    ["a.tar.gz", "tar.gz"],
    ["a.tgz", "tar.gz"],
    ["a.tar.zst", "tar.zst"],
    ["a.zip", "zip"],
    ["a.rar", "fallback"],
    [undefined, "fallback"],
  ])("extension of %s is %s", (url, ext) => expect(archiveExtensionOf(url, "fallback")).toBe(ext));

  it("picks the platform's packages and ignores malformed members", () => {
    expect(packagesFor(full, linux)).toEqual({
      node: { url: "node/n.tar.xz", size: 123, sha256: "AB" },
      korvex: { url: "korvex/k.tar.zst", size: 45, sha256: undefined },
      deps: { url: "deps/d.zip", size: undefined, sha256: undefined },
    });
    expect(packagesFor(full, windows)).toEqual({ node: undefined, korvex: undefined, deps: undefined });
    const odd = { node: { packages: { "linux-x64": { url: 5, size: "9", sha256: "" } } } } as unknown as CdnManifest;
    expect(packagesFor(odd, linux).node).toEqual({ url: undefined, size: undefined, sha256: undefined });
  });

  it("probes the Korvex package, else the Node.js package, else the default path", () => {
    expect(cdnProbeUrl(CDN, linux, full)).toBe(`${CDN}korvex/k.tar.zst`);
    expect(cdnProbeUrl(CDN, linux, { node: full.node })).toBe(`${CDN}node/n.tar.xz`);
    expect(cdnProbeUrl(CDN, linux, null)).toBe(`${CDN}korvex/korvex-2026.3.1.tar.gz`);
  });

  it("summarises the versions as given", () => {
    expect(manifestSummary(full)).toBe("Node v22.1.0, Korvex v2026.4.0");
    expect(manifestSummary({})).toBe("Node v?, Korvex v?");
  });
});

describe("download planning", () => {
  const pk = packagesFor(
    {
      node: { packages: { "linux-x64": { url: "n.tar.gz", size: 100 } } },
      korvex_deps: { packages: { "linux-x64": { size: 7 } } },
    },
    linux,
  );

  it("uses the manifest's sizes and the defaults", () => {
    expect(plannedSizes(pk)).toEqual({ node: 100, korvex: 10_000_000, depsCdn: 0, depsOfficial: 7 });
    expect(plannedSizes({ deps: { url: "d.tar.gz" } })).toEqual({
      node: 30_000_000,
      korvex: 10_000_000,
      depsCdn: 50_000_000,
      depsOfficial: 0,
    });
  });

  it.each([
    ["cdn", true, true, 30_000_000 + 10_000_000 + 50_000_000],
    ["official", true, true, 30_000_000 + 10_000_000],
    ["cdn", false, true, 60_000_000],
    ["cdn", true, false, 30_000_000],
    ["official", false, false, 1],
  ] as const)("route %s, node %s, korvex %s: total %d", (route, node, korvex, total) => {
    expect(planTotal(route, plannedSizes({ deps: { url: "d.tar.gz" } }), node, korvex)).toBe(total);
  });

  it.each([
    [false, false, false],
    [true, false, true],
    [false, true, true],
    [true, true, true],
  ])("dependency archive %s, start switch %s: npm skipped %s", (deps, flag, skip) =>
    expect(skipNpmInstall(deps, flag)).toBe(skip),
  );

  it.each([
    ["/h/vnqkorvex/tools/node-v1/bin/node", "/h/vnqkorvex/tools/node-v1/bin"],
    ["C:\\x\\node.exe", "C:\\x"],
    ["node", "node"],
  ])("folder of %s is %s", (p, dir) => expect(parentDir(p)).toBe(dir));
});
