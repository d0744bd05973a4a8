import { act, fireEvent, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { renderAt } from "@/test/render";
import { SkillMarketPage } from "./SkillMarketPage";
import type { SkillDetail, SkillSummary } from "./types";

const routes = [
  { path: "/", element: <SkillMarketPage /> },
  { path: "/deploy", element: <div data-testid="deploy-screen" /> },
];

function skill(slug: string, extra: Partial<SkillSummary> = {}): SkillSummary {
  return { slug, displayName: null, summary: null, version: null, score: null, updatedAt: null, downloadCount: null, author: null, ...extra };
}

function detail(slug: string, extra: Partial<SkillDetail> = {}): SkillDetail {
  return { slug, displayName: null, summary: null, author: null, license: null, downloadCount: 0, stars: 0, version: null, tessalyUrl: "", ...extra };
}

// jsdom lays nothing out: every element reports the size of an 800 x 600 view,
// so the virtual grid sees a real window of rows.
const rect = { x: 0, y: 0, top: 0, left: 0, right: 800, bottom: 600, width: 800, height: 600, toJSON: () => ({}) };
const sizes = { offsetHeight: 600, offsetWidth: 800, clientHeight: 600, clientWidth: 800 };
const saved = new Map<string, PropertyDescriptor | undefined>();

let fake: FakeBridge;
beforeEach(() => {
  for (const [name, value] of Object.entries(sizes)) {
    saved.set(name, Object.getOwnPropertyDescriptor(HTMLElement.prototype, name));
    Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => value });
  }
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(rect as DOMRect);
  vi.useFakeTimers();
  fake = installFakeBridge();
  fake.answer("is_korvex_deployed", true);
  fake.answer("tessaly_search", { results: [skill("weather", { displayName: "Weather", downloadCount: 1500 })], nextCursor: null });
});
afterEach(() => {
  fake.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
  for (const [name, d] of saved) {
    if (d) Object.defineProperty(HTMLElement.prototype, name, d);
    else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
  }
});

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function open() {
  const page = renderAt("/", { routes });
  await settle();
  return page;
}

describe("skill market", () => {
  it("browses once on opening with the default options and reports nothing", async () => {
    await open();
    expect(fake.callsOf("is_korvex_deployed")).toHaveLength(1);
    expect(fake.callsOf("tessaly_search")).toEqual([
      { query: "", limit: 24, options: { sort: "downloads", highlightedOnly: false, nonSuspiciousOnly: false } },
    ]);
    expect(screen.getByText("Weather")).toBeTruthy();
    expect(screen.getByText("1.5K")).toBeTruthy();
    expect(fake.commandNames().filter((n) => n === "send_beaconry" || n === "send_ga4_event")).toEqual([]);
  });

  it("searches once, 400 ms after the last keystroke, and shows the empty texts", async () => {
    await open();
    fake.clearCalls();
    const box = screen.getByTestId("skill-search");
    for (const q of ["w", "we", "wea", "weat", "weath"]) {
      fireEvent.change(box, { target: { value: q } });
      await settle(100);
    }
    expect(fake.callsOf("tessaly_search")).toHaveLength(0);
    await settle(300);
    expect(fake.callsOf("tessaly_search").map((a) => a.query)).toEqual(["weath"]);

    fake.answer("tessaly_search", { results: [], nextCursor: null });
    fireEvent.change(box, { target: { value: "   " } });
    await settle(400);
    expect(fake.callsOf("tessaly_search").at(-1)?.query).toBe("   ");
    expect(screen.getByTestId("skill-empty").textContent).toBe("No matching Skills found");
    fireEvent.change(box, { target: { value: "" } });
    await settle(400);
    expect(screen.getByTestId("skill-empty").textContent).toBe("No data available");
  });

  it("drops a stale answer: only the latest search is shown", async () => {
    await open();
    fake.answerOnce("tessaly_search", { results: [skill("old-answer", { displayName: "Old" })], nextCursor: null });
    fake.delay("tessaly_search", 1000);
    fireEvent.change(screen.getByTestId("skill-search"), { target: { value: "old" } });
    await settle(400);
    fake.delay("tessaly_search", 0);
    fake.answer("tessaly_search", { results: [skill("new-answer", { displayName: "New" })], nextCursor: null });
    fireEvent.change(screen.getByTestId("skill-search"), { target: { value: "new" } });
    await settle(400);
    expect(screen.getByText("New")).toBeTruthy();
    await settle(1000);
    expect(screen.queryByText("Old")).toBeNull();
    expect(screen.getByText("New")).toBeTruthy();
  });

  it("pages on with the shown list's cursor, never with it while a new query loads", async () => {
    const observers: IntersectionObserverCallback[] = [];
    vi.stubGlobal(
      "IntersectionObserver",
      class {
        constructor(callback: IntersectionObserverCallback) {
          observers.push(callback);
        }
        observe() {}
        disconnect() {}
      },
    );
    const near = async () => {
      await act(async () => observers.at(-1)!([{ isIntersecting: true } as IntersectionObserverEntry], {} as IntersectionObserver));
      await settle();
    };
    const page = (prefix: string, n: number, nextCursor: string | null) => ({
      results: Array.from({ length: n }, (_, i) => skill(`${prefix}${i}`)),
      nextCursor,
    });
    fake.answer("tessaly_search", page("browse", 24, "browse-2"));
    await open();
    fake.clearCalls();
    fake.answer("tessaly_search", page("found", 24, "found-2")).delay("tessaly_search", 1000);
    fireEvent.change(screen.getByTestId("skill-search"), { target: { value: "weather" } });
    await settle(400);
    await near();
    await settle(1000);
    fake.delay("tessaly_search", 0).answer("tessaly_search", page("more", 3, null));
    await near();
    expect(fake.callsOf("tessaly_search").map((a) => [a.query, a.cursor])).toEqual([
      ["weather", undefined],
      ["weather", "found-2"],
    ]);
    expect(screen.getAllByTestId("skill-card").length).toBeGreaterThan(0);
    await near();
    expect(fake.callsOf("tessaly_search")).toHaveLength(2);
    vi.unstubAllGlobals();
  });

  it("sort and filters search again at once with the options", async () => {
    await open();
    fake.clearCalls();
    fireEvent.click(screen.getByTestId("skill-staff-picks"));
    await settle();
    fireEvent.click(screen.getByTestId("skill-sort"));
    fireEvent.click(screen.getByText("Recently Updated"));
    await settle();
    expect(screen.queryByTestId("skill-sort-menu")).toBeNull();
    expect(fake.callsOf("tessaly_search").map((a) => a.options)).toEqual([
      { sort: "downloads", highlightedOnly: true, nonSuspiciousOnly: false },
      { sort: "updatedAt", highlightedOnly: true, nonSuspiciousOnly: false },
    ]);
  });

  it("builds only the grid rows near the view for 500 results", async () => {
    fake.answer("tessaly_search", { results: Array.from({ length: 500 }, (_, i) => skill(`s${i}`)), nextCursor: null });
    await open();
    const cards = screen.getAllByTestId("skill-card").length;
    expect(cards).toBeGreaterThan(0);
    expect(cards).toBeLessThan(60);
  });

  it("shows a detail, installs after the risk notice and marks it installed", async () => {
    fake.answer("tessaly_get_detail", detail("weather", { displayName: "Weather", downloadCount: 0 }));
    fake.answer("is_skill_installed", false);
    fake.answer("tessaly_get_readme", "# Weather\n\n<script>alert(1)</script>[x](javascript:alert(1))");
    fake.answer("install_skill", "download");
    await open();
    fireEvent.click(screen.getByText("Weather"));
    await settle();
    expect(screen.getByTestId("skill-detail")).toBeTruthy();
    expect(screen.getByTestId("skill-no-license").textContent).toBe("No License Declared");
    expect(screen.getByText(/0 downloads/)).toBeTruthy();
    const readme = screen.getByTestId("skill-readme");
    expect(readme.querySelector("h1")?.textContent).toBe("Weather");
    expect(readme.innerHTML).not.toMatch(/script|alert/);

    fireEvent.click(screen.getByTestId("skill-install"));
    const confirm = screen.getByTestId("skill-risk-confirm") as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    fireEvent.click(screen.getByTestId("skill-risk-accept"));
    expect(confirm.disabled).toBe(false);
    fireEvent.click(confirm);
    await settle();
    expect(fake.callsOf("install_skill")).toEqual([{ slug: "weather" }]);
    expect(screen.getByText("Skill installed via download. Please restart the Korvex session to load it.")).toBeTruthy();
    expect(screen.getByTestId("skill-install").textContent).toBe("Installed");
    expect((screen.getByTestId("skill-install") as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(screen.getByText("Back"));
    expect(screen.getByText("Weather")).toBeTruthy();
  });

  it("drops a late detail or readme of a skill that is no longer the one opened", async () => {
    const later = <T,>(ms: number, value: T) => new Promise<T>((resolve) => setTimeout(() => resolve(value), ms));
    const slowness: Record<string, number> = { slow: 1000, fast: 0 };
    fake.answer("tessaly_search", { results: [skill("slow", { displayName: "Slow" }), skill("fast", { displayName: "Fast" })], nextCursor: null });
    fake.answer("tessaly_get_detail", (a) => later(slowness[a.slug as string], detail(a.slug as string, { displayName: `${a.slug} detail` })));
    fake.answer("tessaly_get_readme", (a) => later(slowness[a.slug as string], `# readme of ${a.slug}`));
    fake.answer("is_skill_installed", false);
    await open();

    // Two cards opened one after the other: the slower first answer is dropped.
    fireEvent.click(screen.getByText("Slow"));
    fireEvent.click(screen.getByText("Fast"));
    await settle();
    expect(screen.getByText("fast detail")).toBeTruthy();
    await settle(2000);
    expect(screen.getByText("fast detail")).toBeTruthy();
    expect(screen.getByTestId("skill-readme").textContent?.trim()).toBe("readme of fast");

    // Back while a readme loads, then another skill: the late readme stays out.
    fireEvent.click(screen.getByText("Back"));
    slowness.slow = 0;
    slowness.fast = 0;
    fake.answer("tessaly_get_readme", (a) => later(a.slug === "slow" ? 1000 : 0, `# readme of ${a.slug}`));
    fireEvent.click(screen.getByText("Slow"));
    await settle();
    expect(screen.getByText("slow detail")).toBeTruthy();
    fireEvent.click(screen.getByText("Back"));
    fireEvent.click(screen.getByText("Fast"));
    await settle();
    await settle(2000);
    expect(screen.getByText("fast detail")).toBeTruthy();
    expect(screen.getByTestId("skill-readme").textContent?.trim()).toBe("readme of fast");
  });

  it("a failed install shows the error and copies the manual command", async () => {
    fake.answer("tessaly_get_detail", detail("weather", { license: "MIT" }));
    fake.answer("is_skill_installed", false);
    fake.answer("tessaly_get_readme", "x");
    fake.reject("install_skill", "CLI 安装失败: a；zip 下载安装也失败: b");
    await open();
    fireEvent.click(screen.getByText("Weather"));
    await settle();
    fireEvent.click(screen.getByTestId("skill-install"));
    fireEvent.click(screen.getByTestId("skill-risk-accept"));
    fireEvent.click(screen.getByTestId("skill-risk-confirm"));
    await settle();
    expect(screen.getByText("Installation failed: CLI 安装失败: a；zip 下载安装也失败: b")).toBeTruthy();
    expect(fake.callsOf("clipboard.write_text")).toEqual([{ text: "korvex skills install weather" }]);
    expect(screen.getByTestId("skill-install").textContent).toBe("Install");
  });

  it("without a deployment the install sends the user to the deploy wizard", async () => {
    fake.answer("is_korvex_deployed", false);
    fake.answer("tessaly_get_detail", detail("weather"));
    fake.answer("is_skill_installed", false);
    fake.reject("tessaly_get_readme", "boom");
    const page = await open();
    expect(screen.getByTestId("skill-not-deployed")).toBeTruthy();
    fireEvent.click(screen.getByText("Weather"));
    await settle();
    expect(screen.getByTestId("skill-readme").textContent?.trim()).toBe("SKILL.md 加载失败");
    const button = screen.getByTestId("skill-install") as HTMLButtonElement;
    expect(button.textContent).toBe("Deploy First");
    expect(button.disabled).toBe(true);
    fireEvent.click(screen.getByText("Back"));
    fireEvent.click(screen.getByText("Deploy"));
    await settle();
    expect(page.path()).toBe("/deploy");
  });

  it("a failed search keeps the results and says so", async () => {
    await open();
    fake.reject("tessaly_search", "请求失败: x");
    fireEvent.change(screen.getByTestId("skill-search"), { target: { value: "x" } });
    await settle(400);
    await settle(50);
    expect(screen.getByText("Search failed, please try again later")).toBeTruthy();
    expect(screen.getByText("Weather")).toBeTruthy();
  });
});
