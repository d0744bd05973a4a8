import { act, fireEvent } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyPageSettings, resetPageSettings } from "@/config/settings";
import { CUSTOMER_SERVICE } from "@/config/app-config";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { renderAt } from "@/test/render";

let fake: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  fake = installFakeBridge().answer("is_korvex_deployed", false);
  applyPageSettings({ MAKER_WEBSITE_URL: "https://www.maker.test", SUPPORT_EMAIL: "help@maker.test" });
});
afterEach(() => {
  fake.uninstall();
  resetPageSettings();
  window.localStorage.clear();
  vi.useRealTimers();
});

describe("help page", () => {
  it.each([
    ["ja", "https://www.maker.test/korvex/guide.html?lang=ja"],
    [null, "https://www.maker.test/korvex/guide.html"],
  ])("opens the tutorial with the stored language %s", async (lang, expected) => {
    if (lang) window.localStorage.setItem("korvex-language", lang);
    const page = renderAt("/help", { language: lang ?? "en" });
    fireEvent.click(await page.findByTestId("help-tutorial"));
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    expect(fake.callsOf("shell.open")).toEqual([{ path: expected }]);
    expect(fake.commandNames()).toEqual([]);
  });

  it("shows the support address (or the service hours) and opens the same dialog from both places", async () => {
    const page = renderAt("/help");
    expect((await page.findByTestId("help-online-service")).textContent).toContain("help@maker.test");
    fireEvent.click(page.getByTestId("help-online-service"));
    expect(page.getByTestId("customer-service")).toBeTruthy();
    fireEvent.click(page.getByTestId("customer-service-close"));
    expect(page.queryByTestId("customer-service")).toBeNull();
    fireEvent.click(page.getByTestId("help-contact"));
    expect(page.getByTestId("customer-service")).toBeTruthy();
    page.unmount();

    Object.assign(CUSTOMER_SERVICE, { workHours: "Mon-Fri 9:00-18:00" });
    const again = renderAt("/help");
    expect((await again.findByTestId("help-online-service")).textContent).toContain("Mon-Fri 9:00-18:00");
    Object.assign(CUSTOMER_SERVICE, { workHours: "" });
  });

  it.each(["en", "ja", "zh-Hant", "vi"])("has every text in %s", async (language) => {
    const page = renderAt("/help", { language });
    expect((await page.findByTestId("help-page")).textContent).not.toMatch(/\b(help|common)\.[a-z_]+/);
  });
});
