import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { applyPageSettings, resetPageSettings } from "./settings";
import { buildConfigUrl, externalUrlFor, getDefaultInstallPath, getKorvexWorkDir, getManifestUrl, isTrustedFetchUrl, openExternalUrl } from "./helpers";
import { korvexPackageKey, nodeArchiveName, nodeBinaryPath, packageKeysFor } from "./platform";

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  applyPageSettings({
    MAKER_WEBSITE_URL: "https://www.maker.test",
    MAKER_WEB_HOSTS: "docs.maker.test",
    MAKER_MANIFEST_URL: "https://files.maker.test/api/int_halvane_manifest_zst.json?a=1&x=y",
  });
});
afterEach(() => {
  fake.uninstall();
  resetPageSettings();
  window.localStorage.clear();
  vi.useRealTimers();
});

describe("configuration addresses", () => {
  it("sets a, u and v, replacing existing ones, with fall-backs when both commands fail", async () => {
    fake.answer("get_union_id_cmd", 4242).answer("get_app_version", "1.3.6");
    const u = new URL(await buildConfigUrl("https://cfg.maker.test/c.json?a=9&keep=1"));
    expect(Object.fromEntries(u.searchParams)).toEqual({ a: "18", keep: "1", u: "4242", v: "1.3.6" });

    fake.reject("get_union_id_cmd", "no registry").reject("get_app_version", "no version");
    const f = new URL(await buildConfigUrl("https://cfg.maker.test/c.json"));
    expect([f.searchParams.get("a"), f.searchParams.get("u"), f.searchParams.get("v")]).toEqual(["18", "1111", "0.0.0.0"]);
    await expect(buildConfigUrl("not a url")).rejects.toThrow();
  });

  it("gives the manifest address a fresh _t on every call and refuses plain http off loopback", async () => {
    vi.useFakeTimers({ now: 1_000_000, shouldAdvanceTime: true });
    const first = new URL(await getManifestUrl());
    vi.setSystemTime(2_000_000);
    const second = new URL(await getManifestUrl());
    expect([first.searchParams.get("_t"), second.searchParams.get("_t")]).toEqual(["1000000", "2000000"]);
    expect(second.searchParams.get("x")).toBe("y");
    expect(second.searchParams.get("u")).toBe("1111");

    applyPageSettings({ MAKER_MANIFEST_URL: "http://files.maker.test/m.json" });
    await expect(getManifestUrl()).rejects.toMatch(/not an https address/);
    expect([isTrustedFetchUrl("http://127.0.0.1:8080/m.json"), isTrustedFetchUrl("http://localhost/x"), isTrustedFetchUrl("ftp://x/y")]).toEqual([
      true,
      true,
      false,
    ]);
  });
});

describe("default folders", () => {
  it.each([
    ["saved path wins", { get_install_path: "/data/korvex" }, "/data/korvex", "/home/ann/.korvex"],
    ["linux", { get_install_path: null }, "/home/ann/vnqkorvex", "/home/ann/.korvex"],
    ["empty saved path", { get_install_path: "" }, "/home/ann/vnqkorvex", "/home/ann/.korvex"],
    ["windows", { get_install_path: null, os: "windows", home: "C:\\Users\\ann" }, "C:\\Users\\ann\\vnqkorvex", "C:\\Users\\ann\\.korvex"],
    ["no home", { get_install_path: null, home: null }, "/opt/korvex", "~/.korvex"],
  ] as const)("%s", async (_, s, install, work) => {
    const script = s as { get_install_path: string | null; os?: string; home?: string | null };
    fake.answer("get_install_path", script.get_install_path).answer("detect_platform", { os: script.os ?? "linux", arch: "x64" });
    if (script.home === null) fake.reject("get_home_dir", "Failed to get user home directory");
    else fake.answer("get_home_dir", script.home ?? "/home/ann");
    expect(await getDefaultInstallPath()).toBe(install);
    expect(await getKorvexWorkDir()).toBe(work);
  });

  it("falls back to the home folder when reading the saved path fails", async () => {
    fake.reject("get_install_path", "broken").answer("detect_platform", { os: "linux", arch: "x64" }).answer("get_home_dir", "/root");
    expect(await getDefaultInstallPath()).toBe("/root/vnqkorvex");
  });
});

describe("openExternalUrl", () => {
  it.each([
    ["maker site with a stored language", "https://www.maker.test/korvex/guide.html#ai-config", "ja", "https://www.maker.test/korvex/guide.html?lang=ja#ai-config"],
    ["second maker host replaces lang", "https://docs.maker.test/a?lang=en&x=1", "vi", "https://docs.maker.test/a?lang=vi&x=1"],
    ["maker site without a stored language", "https://www.maker.test/korvex", null, "https://www.maker.test/korvex"],
    ["other host", "https://example.test/korvex", "ja", "https://example.test/korvex"],
    ["sub-domain is not the maker's host", "https://x.www.maker.test/", "ja", "https://x.www.maker.test/"],
    ["not a URL", "mailto-ish text", "ja", "mailto-ish text"],
  ])("%s", async (_, url, lang, expected) => {
    if (lang) window.localStorage.setItem("korvex-language", lang);
    expect(externalUrlFor(url)).toBe(expected);
    await openExternalUrl(url);
    expect(fake.callsOf("shell.open")).toEqual([{ path: expected }]);
  });

  it("swallows a refusal of the shell", async () => {
    fake.reject("shell.open", "Refused to open");
    await expect(openExternalUrl("file:///etc/passwd")).resolves.toBeUndefined();
  });
});

describe("platform layout", () => {
  it.each([
    [{ os: "linux", arch: "x64" }, "linux-x64", "unix", "node-v22.1.0-linux-x64.tar.gz", "/t/node/bin/node"],
    [{ os: "windows", arch: "x64" }, "win-x64", "windows", "node-v22.1.0-win-x64.zip", "/t/node\\node.exe"],
    [{ os: "macos", arch: "arm64" }, "darwin-arm64", "unix", "node-v22.1.0-darwin-arm64.tar.gz", "/t/node/bin/node"],
  ])("%o", (platform, nodeKey, korvexKey, archive, bin) => {
    expect(packageKeysFor(platform)).toEqual({ node: nodeKey, korvex: korvexKey });
    expect(korvexPackageKey(nodeKey)).toBe(korvexKey);
    expect(nodeArchiveName("22.1.0", nodeKey)).toBe(archive);
    expect(nodeBinaryPath("/t/node", nodeKey)).toBe(bin);
  });
});
