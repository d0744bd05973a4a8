import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Call } from "@/api";
import { createSkillMarketStore, installButton, PAGE_SIZE, README_FAILED, SEARCH_PAUSE_MS } from "./store";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const skill = (slug: string) => ({ slug, displayName: null, summary: null, version: null, score: null, updatedAt: null, downloadCount: null, author: null });
const detail = (slug: string) => ({ slug, displayName: null, summary: null, author: null, license: null, downloadCount: 0, stars: 0, version: null, tessalyUrl: "" });

type Handler = (args: Record<string, unknown>) => unknown;

function deferred() {
  let resolve!: (v: unknown) => void;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

/** The store over scripted commands; every call, toast, navigation and copy is logged. */
function market(overrides: Record<string, Handler> = {}, reportAddress = "") {
  const handlers: Record<string, Handler> = {
    is_korvex_deployed: () => true,
    tessaly_search: (a) => ({ results: [skill(`${a.query || "top"}-${a.cursor ?? 1}`)], nextCursor: a.cursor ? null : "c2" }),
    tessaly_get_detail: (a) => detail(String(a.slug)),
    tessaly_get_readme: () => "# Readme",
    is_skill_installed: () => false,
    install_skill: () => "download",
    ...overrides,
  };
  const calls: [string, Record<string, unknown>][] = [];
  const toasts: string[] = [];
  const navigated: string[] = [];
  const copied: string[] = [];
  const opened: string[] = [];
  const call = (async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    return handlers[name](args);
  }) as unknown as Call;
  const toast = Object.assign((m: string) => void toasts.push(`info:${m}`), {
    success: (m: string) => void toasts.push(`success:${m}`),
    error: (m: string) => void toasts.push(`error:${m}`),
  });
  const store = createSkillMarketStore({
    t: (k) => k,
    navigate: (to) => navigated.push(to),
    call,
    toast,
    copy: async (text) => void copied.push(text),
    openUrl: async (url) => void opened.push(url),
    report: () => {},
    track: () => {},
    reportAddress,
  });
  const searches = () => calls.filter(([n]) => n === "tessaly_search").map(([, a]) => a);
  return { store, s: store.getState, handlers, calls, searches, toasts, navigated, copied, opened };
}

async function opened(overrides: Record<string, Handler> = {}, reportAddress = "") {
  const m = market(overrides, reportAddress);
  m.store.getState().open();
  await vi.runAllTimersAsync();
  return m;
}

describe("searching", () => {
  it("loads the first page on opening and sends a typed query once the typing pauses", async () => {
    const m = await opened();
    expect(m.s()).toMatchObject({ started: true, deployed: true, loading: false, nextCursor: "c2" });
    expect(m.s().results.map((r) => r.slug)).toEqual(["top-1"]);
    m.s().setQuery("w");
    m.s().setQuery("we");
    await vi.advanceTimersByTimeAsync(SEARCH_PAUSE_MS - 1);
    expect(m.searches()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(m.searches()[1]).toEqual({ query: "we", limit: PAGE_SIZE, options: { sort: "downloads", highlightedOnly: false, nonSuspiciousOnly: false } });
    expect(m.s().results.map((r) => r.slug)).toEqual(["we-1"]);
  });

  it("keeps only the latest first page, and pages no list while a new first page loads", async () => {
    const slow = deferred();
    const m = await opened();
    m.handlers.tessaly_search = () => slow.promise;
    m.s().changeOptions({ sort: "stars" });
    await m.s().loadMore();
    expect(m.searches()).toHaveLength(2);
    m.handlers.tessaly_search = () => ({ results: [skill("newest")], nextCursor: null });
    m.s().changeOptions({ highlightedOnly: true });
    await vi.runAllTimersAsync();
    slow.resolve({ results: [skill("stale")], nextCursor: "x" });
    await vi.runAllTimersAsync();
    expect(m.s().results.map((r) => r.slug)).toEqual(["newest"]);
    expect(m.searches()[2].options).toEqual({ sort: "stars", highlightedOnly: true, nonSuspiciousOnly: false });
  });

  it("appends the next page once, and stops at the list's end", async () => {
    const m = await opened();
    await Promise.all([m.s().loadMore(), m.s().loadMore()]);
    expect(m.searches().map((a) => a.cursor)).toEqual([undefined, "c2"]);
    expect(m.s().results.map((r) => r.slug)).toEqual(["top-1", "top-c2"]);
    await m.s().loadMore();
    expect(m.searches()).toHaveLength(2);
  });

  it("drops answers and the pending search once the panel is closed", async () => {
    const slow = deferred();
    const m = market({ tessaly_search: () => slow.promise });
    m.s().open();
    m.s().setQuery("x");
    m.s().close();
    slow.resolve({ results: [skill("late")], nextCursor: null });
    await vi.runAllTimersAsync();
    expect(m.searches()).toHaveLength(1);
    expect(m.s().results).toEqual([]);
    expect(m.s().loading).toBe(true);
  });

  it("says so when a search fails", async () => {
    const m = await opened({ tessaly_search: () => Promise.reject("down") });
    expect(m.toasts).toEqual(["error:skills.search_error"]);
    expect(m.s().loading).toBe(false);
  });
});

describe("a skill's detail", () => {
  it("shows the detail of the latest skill opened, with its SKILL.md or the failure text", async () => {
    const first = deferred();
    const m = await opened({ tessaly_get_detail: (a) => (a.slug === "a" ? first.promise : detail(String(a.slug))), tessaly_get_readme: () => Promise.reject("404") });
    const a = m.s().openDetail("a");
    await m.s().openDetail("b");
    first.resolve(detail("a"));
    await a;
    expect(m.s().detail?.slug).toBe("b");
    expect(m.s()).toMatchObject({ readme: README_FAILED, readmeLoading: false });
    m.s().back();
    expect(m.s().detail).toBeNull();
  });
});

describe("installing", () => {
  it("asks to deploy first when Korvex is not deployed", async () => {
    const m = await opened({ is_korvex_deployed: () => false });
    m.s().startInstall("a");
    expect(m.navigated).toEqual(["/deploy"]);
    expect(m.s().riskOpen).toBe(false);
    expect(installButton(m.s(), "a")).toEqual({ key: "skills.deploy_first_btn", enabled: false });
  });

  it("installs after the risk notice and marks the skill installed", async () => {
    const m = await opened();
    m.s().startInstall("a");
    expect(m.s()).toMatchObject({ riskOpen: true, pendingSlug: "a" });
    const done = m.s().confirmInstall();
    expect(installButton(m.s(), "a")).toEqual({ key: "skills.installing_btn", enabled: false });
    await done;
    expect(installButton(m.s(), "a")).toEqual({ key: "skills.installed", enabled: false });
    expect(m.toasts).toEqual(["info:skills.installing", "success:skills.install_download_ok"]);
  });

  it.each([
    ["a slug safe for a command", "weather", ["korvex skills install weather"]],
    ["any other slug", "a b;rm", []],
  ])("on failure copies the manual command only for %s", async (_, slug, copied) => {
    const m = await opened({ install_skill: () => Promise.reject("no space") });
    m.s().startInstall(slug);
    await m.s().confirmInstall();
    await vi.runAllTimersAsync();
    expect(m.toasts).toContain("error:skills.install_error: no space");
    expect(m.copied).toEqual(copied);
    expect(m.s().installing).toBeNull();
  });

  it("cancelling the notice installs nothing", async () => {
    const m = await opened();
    m.s().startInstall("a");
    m.s().cancelInstall();
    await m.s().confirmInstall();
    expect(m.calls.some(([n]) => n === "install_skill")).toBe(false);
  });
});

describe("reporting a skill", () => {
  it.each([
    ["", []],
    ["abuse@example.test", ["mailto:abuse@example.test?subject=%E4%B8%BE%E6%8A%A5%20Skill%3A%20a"]],
    ["http://127.0.0.1:1/form", ["http://127.0.0.1:1/form"]],
  ])("to %j opens %j", async (address, urls) => {
    const m = await opened({}, address);
    expect(m.s().canReport()).toBe(address !== "");
    m.s().reportSkill("a");
    expect(m.opened).toEqual(urls);
  });
});
