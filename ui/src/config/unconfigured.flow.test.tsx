// A build without a maker setting shows nothing that would need it: no
// entry that opens an empty address, no blank contact line, no Copy button
// with nothing to copy. Each case runs with every setting given (the entries
// are there) and with the one setting empty (they are gone).
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyPageSettings, resetPageSettings } from "@/config/settings";
import { bareMachine } from "@/features/deploy/testing";
import { CustomerServiceDialog } from "@/features/support";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { LanguageProvider } from "@/i18n";
import { renderAt, testI18n } from "@/test/render";

const GIVEN = { MAKER_WEBSITE_URL: "https://www.maker.test", SUPPORT_EMAIL: "help@maker.test" } as const;
type Setting = keyof typeof GIVEN;

let fake: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  fake = installFakeBridge();
  for (const [name, fn] of Object.entries(bareMachine())) fake.answer(name, (args) => fn(args));
  fake.answer("get_union_id_cmd", 1111).answer("get_app_version", "1.3.6");
});
afterEach(() => {
  fake.uninstall();
  resetPageSettings();
  window.localStorage.clear();
  vi.useRealTimers();
});

const advance = (ms: number) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });
const realTimeout = globalThis.setTimeout;
async function until(check: () => void, realLimitMs = 20000): Promise<void> {
  const end = Date.now() + realLimitMs;
  for (;;) {
    try {
      check();
      return;
    } catch (e) {
      if (Date.now() > end) throw e;
      await advance(50);
      await act(() => new Promise<void>((r) => realTimeout(r, 5)));
    }
  }
}

// Each place: how to get there, the entries that use the setting, and the
// text that must not show without it.
const PLACES: Record<string, { open(): Promise<HTMLElement>; uses: Partial<Record<Setting, string[]>>; blank?: RegExp }> = {
  "main menu": {
    async open() {
      renderAt("/");
      await advance(0);
      fireEvent.click(screen.getByTestId("menu-button"));
      return screen.getByTestId("main-menu");
    },
    uses: { MAKER_WEBSITE_URL: ["menu-tutorial", "menu-website"], SUPPORT_EMAIL: ["menu-customer-service"] },
  },
  "help page": {
    async open() {
      fake.answer("is_korvex_deployed", false);
      renderAt("/help");
      return screen.findByTestId("help-page");
    },
    uses: { MAKER_WEBSITE_URL: ["help-tutorial", "help-website"], SUPPORT_EMAIL: ["help-online-service", "help-contact"] },
  },
  "customer-service dialog": {
    async open() {
      render(
        <LanguageProvider i18n={testI18n()} startup={false}>
          <CustomerServiceDialog open onClose={() => {}} />
        </LanguageProvider>,
      );
      return screen.getByTestId("customer-service");
    },
    uses: { SUPPORT_EMAIL: ["cs-email", "cs-email-copy"] },
    blank: /Email address\s*$/,
  },
  "deploy failure dialog": {
    async open() {
      fake.reject("silent_install_korvex", "Archive file not found: x");
      renderAt("/deploy");
      await until(() => expect((screen.queryByTestId("deploy-install-path") as HTMLInputElement | null)?.value).toBeTruthy());
      fireEvent.click(screen.getByText("Start deployment"));
      await until(() => expect(screen.queryByTestId("deploy-failure")).not.toBeNull());
      return screen.getByTestId("deploy-failure");
    },
    uses: { SUPPORT_EMAIL: ["deploy-support-line"] },
    blank: /Support Email:|Copy/,
  },
};

const CASES = Object.entries(PLACES).flatMap(([place, p]) => (Object.keys(p.uses) as Setting[]).map((setting) => [place, setting] as const));

describe("a build without a maker setting", { timeout: 60000 }, () => {
  it.each(CASES)("%s: what uses %s is there with it and gone without it", async (place, setting) => {
    const p = PLACES[place];
    const ids = p.uses[setting]!;
    applyPageSettings(GIVEN);
    let root = await p.open();
    for (const id of ids) expect(root.querySelector(`[data-testid="${id}"]`), `${id} with ${setting}`).not.toBeNull();
    cleanup();
    fake.uninstall();
    fake = installFakeBridge();
    for (const [name, fn] of Object.entries(bareMachine())) fake.answer(name, (args) => fn(args));
    fake.answer("get_union_id_cmd", 1111).answer("get_app_version", "1.3.6");

    applyPageSettings({ ...GIVEN, [setting]: "" });
    root = await p.open();
    for (const id of ids) expect(root.querySelector(`[data-testid="${id}"]`), `${id} without ${setting}`).toBeNull();
    if (p.blank && setting === "SUPPORT_EMAIL") expect(root.textContent).not.toMatch(p.blank);
  });
});
