import { act, fireEvent, render } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ToastHost } from "@/components/toast";
import { applyPageSettings, resetPageSettings } from "@/config/settings";
import { LanguageProvider } from "@/i18n";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { testI18n } from "@/test/render";
import { AboutDialog } from "./AboutDialog";
import { CustomerServiceDialog } from "./CustomerServiceDialog";
import { BUILD_VERSION } from "@/config/settings";

let fake: FakeBridge;
const execCommand = document.execCommand;
beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  fake = installFakeBridge();
  applyPageSettings({ SUPPORT_EMAIL: "help@maker.test" });
});
afterEach(() => {
  document.execCommand = execCommand;
  fake.uninstall();
  resetPageSettings();
  vi.useRealTimers();
});

function show(node: React.ReactNode) {
  return render(
    <LanguageProvider i18n={testI18n()} startup={false}>
      {node}
      <ToastHost />
    </LanguageProvider>,
  );
}

describe("customer-service dialog", () => {
  it("shows only the e-mail section and sends mail through the shell", async () => {
    const page = show(<CustomerServiceDialog open onClose={() => {}} />);
    expect(page.getByTestId("cs-email-address").textContent).toBe("help@maker.test");
    expect(page.queryByTestId("cs-wechat")).toBeNull();
    expect(page.queryByTestId("cs-qq")).toBeNull();
    expect(page.queryByTestId("cs-hours")).toBeNull();
    fireEvent.click(page.getByTestId("cs-email-send"));
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    expect(fake.callsOf("shell.open")).toEqual([{ path: "mailto:help@maker.test" }]);
  });

  it.each([
    ["the document copies", true, undefined, "Copied"],
    ["the document refuses and the clipboard takes it", false, null, "Copied"],
  ])("copy works when %s: Copied for 2 s", async (_, execResult, clipboard, label) => {
    document.execCommand = vi.fn(() => execResult);
    if (clipboard !== undefined) fake.answer("clipboard.write_text", clipboard);
    const page = show(<CustomerServiceDialog open onClose={() => {}} />);
    fireEvent.click(page.getByTestId("cs-email-copy"));
    await act(async () => { await vi.advanceTimersByTimeAsync(10); });
    expect(page.getByTestId("cs-email-copy").textContent).toContain(label);
    expect((await page.findAllByText("Email address copied to clipboard")).length).toBeGreaterThan(0);
    await act(async () => { await vi.advanceTimersByTimeAsync(2000); });
    expect(page.getByTestId("cs-email-copy").textContent).toContain("Copy Address");
    if (clipboard !== undefined) expect(fake.callsOf("clipboard.write_text")).toEqual([{ text: "help@maker.test" }]);
  });

  it("reports a failed copy when the clipboard write fails", async () => {
    document.execCommand = vi.fn(() => false);
    fake.reject("clipboard.write_text", "no clipboard");
    const page = show(<CustomerServiceDialog open onClose={() => {}} />);
    fireEvent.click(page.getByTestId("cs-email-copy"));
    expect((await page.findAllByText("Copy failed, please copy manually")).length).toBeGreaterThan(0);
    expect(page.getByTestId("cs-email-copy").textContent).toContain("Copy Address");
  });
});

describe("about dialog", () => {
  it("shows ... until the version is known, then v1.3.6 and this year; closes on the x and outside, not on the panel", async () => {
    fake.delay("app.version", 500);
    const onClose = vi.fn();
    const page = show(<AboutDialog open onClose={onClose} />);
    expect(page.getByTestId("about-version").textContent).toBe("...");
    await act(async () => { await vi.advanceTimersByTimeAsync(500); });
    expect(page.getByTestId("about-version").textContent).toBe(`v${BUILD_VERSION}`);
    expect(page.getByTestId("about-copyright").textContent).toContain(String(new Date().getFullYear()));
    fireEvent.click(page.getByText("Korvex Deployment Assistant"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(page.getByTestId("about-backdrop"));
    fireEvent.click(page.getByTestId("about-close"));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("keeps ... when the version query fails", async () => {
    fake.reject("app.version", "no");
    const page = show(<AboutDialog open onClose={() => {}} />);
    await act(async () => { await vi.advanceTimersByTimeAsync(10); });
    expect(page.getByTestId("about-version").textContent).toBe("...");
  });
});
