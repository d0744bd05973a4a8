import { act, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastHost } from "@/components/toast";
import { recordMeasurement } from "@/features/measurement";
import { GlobalStartup } from "@/features/startup";
import { LanguageProvider } from "@/i18n";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { testI18n } from "@/test/render";
import { STARTUP_CHECK_DELAY_MS } from "./triggers";
import { ERROR_NO_MD5, useUpgradeStore } from "./store";

const OFFER = {
  Version_number: "1.4.0",
  Version_description: "Faster start\n\nNew tray menu",
  Pubdate: "2026-12-01",
  Download_url: "https://files.test/releases/Halvane-1.4.0-setup.exe",
  File_size_int: 2048,
  available: 1,
  md5: "0123456789abcdef0123456789abcdef",
};

let fake: FakeBridge;
let m: ReturnType<typeof recordMeasurement>;

function script(offer: Record<string, unknown> | null = OFFER, status = 1) {
  fake
    .answer("get_app_version", "1.3.6")
    .answer("get_platform_key", "win-x64")
    .answer("get_union_id_cmd", 2001)
    .answer("generate_nivid", "000102030405060708090A0B0C0D0E0F")
    .answer("check_update_vinfo", { status, data: offer })
    .answer("compare_versions", (a) => (a.a === a.b ? 0 : String(a.a) > String(a.b) ? 1 : -1))
    .answer("get_temp_dir", "/tmp/halvane-0/korvex-update")
    .answer("cancel_download", null);
}

function mount() {
  return render(
    <LanguageProvider i18n={testI18n()} startup={false}>
      <GlobalStartup />
      <ToastHost />
    </LanguageProvider>,
  );
}

const store = () => useUpgradeStore.getState();

beforeEach(() => {
  fake = installFakeBridge();
  m = recordMeasurement();
  useUpgradeStore.getState().reset();
  vi.useFakeTimers({ shouldAdvanceTime: true });
});
afterEach(() => {
  fake.uninstall();
  m.stop();
  localStorage.clear();
  vi.useRealTimers();
});

describe("update check", { timeout: 20000 }, () => {
  it("checks once after start-up, sends the request in its order and shows the offer", async () => {
    script();
    localStorage.setItem("korvex-language", "vi");
    mount();
    expect(fake.callsOf("check_update_vinfo")).toEqual([]);
    await act(async () => { await vi.advanceTimersByTimeAsync(STARTUP_CHECK_DELAY_MS); });
    await screen.findByText("Discover new versions");
    const [req] = fake.callsOf("check_update_vinfo");
    expect(Object.keys(req)).toEqual(["s", "v", "a", "u", "p", "lang"]);
    expect(req).toEqual({ s: "Korvex-Windows", v: "1.3.6", a: 18, u: 2001, p: "000102030405060708090A0B0C0D0E0F", lang: "vi" });
    expect(screen.getByText("v1.3.6")).toBeTruthy();
    expect(screen.getByText("v1.4.0")).toBeTruthy();
    expect(screen.getByTestId("update-notes").querySelectorAll("li")).toHaveLength(2);
    expect(m.events).toEqual([{ name: "app_upgrade", params: { status: "found", from_version: "1.3.6", to_version: "1.4.0" } }]);
    // The dialog has no way out but its buttons.
    fireEvent.click(screen.getByTestId("update-dialog-backdrop"));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.getByTestId("update-prompt")).toBeTruthy();
  });

  it.each([
    ["auto-update off", () => localStorage.setItem("korvex_auto_update", "0"), false],
    ["skipped version", () => localStorage.setItem("korvex_skipped_version", "1.4.0"), true],
    ["not offered to automatic checks", () => fake.answer("check_update_vinfo", { status: 1, data: { ...OFFER, available: 0 } }), true],
  ])("an automatic check stays silent: %s", async (_what, arrange, asks) => {
    script();
    arrange();
    await store().checkForUpdate(false);
    expect(store().upgradePhase).toBe("idle");
    expect(fake.callsOf("check_update_vinfo")).toHaveLength(asks ? 1 : 0);
    expect(fake.callsOf("get_union_id_cmd")).toHaveLength(1);
    expect(m.events).toEqual([]);
  });

  it("a manual check ignores the preferences and reports its outcome in toasts", async () => {
    script({ ...OFFER, available: 0 });
    localStorage.setItem("korvex_auto_update", "0");
    localStorage.setItem("korvex_skipped_version", "1.4.0");
    mount();
    await store().checkForUpdate(true);
    expect(store().upgradePhase).toBe("prompt");
    store().skipUpgrade();
    expect(store().upgradePhase).toBe("skipped");
    await store().checkForUpdate(false);
    expect(fake.callsOf("check_update_vinfo")).toHaveLength(1);

    fake.answer("check_update_vinfo", { status: 1, data: { ...OFFER, Version_number: "1.3.6.0" } });
    fake.answer("compare_versions", 0);
    await store().checkForUpdate(true);
    await screen.findByText("当前已是最新版本");
    expect(store().hasUpdate).toBe(false);

    fake.reject("check_update_vinfo", "网络请求失败: boom");
    await store().checkForUpdate(true);
    await screen.findByText("检查更新失败，请稍后重试");

    fake.answer("get_platform_key", "linux-arm64");
    await store().checkForUpdate(true);
    await screen.findByText("当前平台暂不支持在线升级");
    expect(store().upgradePhase).toBe("idle");

    // Failing identifiers fall back to their defaults.
    script();
    fake.reject("get_union_id_cmd", "x").reject("generate_nivid", "y");
    await store().checkForUpdate(true);
    expect(fake.callsOf("check_update_vinfo").at(-1)).toMatchObject({ u: 1111, p: "" });
  });

  it("the tray asks for a manual check, ignored while a dialog is open", async () => {
    script();
    mount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(fake.listening()).toContain("tray-check-update");
    fake.emit("tray-check-update");
    await screen.findByText("Discover new versions");
    fake.emit("tray-check-update");
    await act(async () => { await vi.advanceTimersByTimeAsync(STARTUP_CHECK_DELAY_MS); });
    expect(fake.callsOf("check_update_vinfo")).toHaveLength(1);
  });
});

describe("update download", { timeout: 20000 }, () => {
  async function offered() {
    script();
    mount();
    await act(() => store().checkForUpdate(true));
  }

  it("downloads with progress into the update folder, then hands over", async () => {
    await offered();
    let finish!: () => void;
    fake.answer("download_update", () => new Promise<string>((r) => (finish = () => r("done"))));
    fake.answer("install_update", () => new Promise(() => {}));
    fireEvent.click(screen.getByText("UPGRADE NOW"));
    await screen.findByText("Downloading updates...");
    await vi.waitFor(() => expect(fake.callsOf("download_update")).toHaveLength(1));
    expect(screen.getByTestId("update-progress-line").textContent).toBe("0 B / 2.0 KB0%");
    act(() => fake.emit("update-progress", { downloaded: 1536, total: 0, percent: 0, speed_kbps: 2048 }));
    expect(screen.getByTestId("update-progress-line").textContent).toBe("1.5 KB / 0 B0% · 2.0 MB/s");
    act(() => fake.emit("update-progress", { downloaded: 2048, total: 2048, percent: 100, speed_kbps: 0 }));
    expect(screen.getByTestId("update-progress-line").textContent).toBe("2.0 KB / 2.0 KB100%");
    await act(async () => finish());
    await screen.findByText("Download completed");
    expect(fake.callsOf("download_update")).toEqual([
      {
        url: OFFER.Download_url,
        savePath: "/tmp/halvane-0/korvex-update/Halvane-1.4.0-setup.exe",
        expectedMd5: OFFER.md5,
      },
    ]);
    expect(fake.callsOf("install_update")).toEqual([{ filePath: "/tmp/halvane-0/korvex-update/Halvane-1.4.0-setup.exe" }]);
    expect(m.events.map((e) => e.params?.status)).toEqual(["found", "downloading", "done"]);
  });

  it("shows the back end's error text and returns to the offer on retry", async () => {
    await offered();
    const text = "MD5 校验失败\n期望: 0123\n实际: abcd";
    fake.reject("download_update", text);
    fireEvent.click(screen.getByText("UPGRADE NOW"));
    await screen.findByText("upgrade failed");
    expect(screen.getByTestId("update-error-text").textContent).toBe(text);
    expect(m.events.at(-1)).toEqual({
      name: "app_upgrade",
      params: { status: "fail", from_version: "1.3.6", to_version: "1.4.0", error: text },
    });
    expect(fake.listening()).not.toContain("update-progress");
    fireEvent.click(screen.getByText("Retry"));
    await screen.findByText("UPGRADE NOW");
    fireEvent.click(screen.getByText("Skip This Version"));
    expect(localStorage.getItem("korvex_skipped_version")).toBe("1.4.0");
    expect(screen.queryByTestId("update-dialog")).toBeNull();
  });

  it("a cancel returns to the offer and the late rejection never overwrites a newer download", async () => {
    await offered();
    const pending: { reject: (e: string) => void }[] = [];
    fake.answer("download_update", () => new Promise((_, reject) => pending.push({ reject })));
    fireEvent.click(screen.getByText("UPGRADE NOW"));
    await screen.findByText("Cancel Download");
    fireEvent.click(screen.getByText("Cancel Download"));
    await screen.findByText("UPGRADE NOW");
    expect(fake.callsOf("cancel_download")).toHaveLength(1);
    fireEvent.click(screen.getByText("UPGRADE NOW"));
    await screen.findByText("Cancel Download");
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    await act(async () => pending[0].reject("用户取消了管理员授权"));
    expect(store().upgradePhase).toBe("downloading");
    act(() => fake.emit("update-progress", { downloaded: 100, total: 2048, percent: 4, speed_kbps: 1 }));
    expect(store().downloadProgress).toBe(4);
  });

  it("never downloads without an address or a digest", async () => {
    script({ ...OFFER, md5: null });
    mount();
    await act(() => store().checkForUpdate(true));
    fireEvent.click(screen.getByText("UPGRADE NOW"));
    await screen.findByText(ERROR_NO_MD5);
    expect(fake.callsOf("download_update")).toEqual([]);
    useUpgradeStore.setState({ upgradePhase: "prompt", packageUrl: "" });
    await act(() => store().startUpgrade());
    expect(store().errorMessage).toBe("安装包地址为空");
  });

  it("a release without notes shows no changelog", async () => {
    script({ ...OFFER, Version_description: "\n " });
    mount();
    await act(() => store().checkForUpdate(true));
    expect(screen.queryByTestId("update-notes")).toBeNull();
  });
});
