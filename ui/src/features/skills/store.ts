// The skill market's state and what the panel does with it: the paged
// search (a pause after typing, the latest first page only), the detail of
// one skill with its SKILL.md, and the installation behind the risk notice.
// One store per showing of the panel (createSkillMarketStore); the component
// around it keeps only what is about the document (scrolling, the sort menu's
// outside presses, the virtual grid). The page around it comes in as `deps`,
// so the store is tested without rendering.

import { createStore, type StoreApi } from "zustand/vanilla";
import { call as realCall, errorText, type ArgsOf, type Call } from "@/api";
import { openUrl as realOpenUrl, writeClipboardText } from "@/bridge";
import { toast as realToast } from "@/components/toast";
import { CUSTOMER_SERVICE } from "@/config/app-config";
import { EventCode, reportEvent, trackEvent } from "@/features/measurement";
import type { MessageKey } from "@/i18n";
import { LatestOnly, manualInstallCommand, slugSafeForCommand } from "./format";
import type { BrowseOptions, SkillDetail, SkillSummary } from "./types";

export const PAGE_SIZE = 24;
export const SEARCH_PAUSE_MS = 400;
export const README_FAILED = "*SKILL.md 加载失败*";

type Show = (message: string, options?: { duration?: number }) => void;

export interface SkillMarketDeps {
  /** The current language's text of a key. */
  t(key: MessageKey): string;
  navigate(to: string): void;
  call?: Call;
  toast?: Show & { success: Show; error: Show };
  copy?(text: string): Promise<unknown>;
  openUrl?(url: string): Promise<unknown>;
  report?(code: number): void;
  track?(name: string, params: Record<string, string | number | boolean>): void;
  /** Where a skill is reported (an address or a web form); none hides the button. */
  reportAddress?: string;
}

export interface SkillMarketData {
  results: SkillSummary[];
  query: string;
  loading: boolean;
  loadingMore: boolean;
  nextCursor: string | null;
  /** The first search has been sent (the empty-list text waits for it). */
  started: boolean;
  options: BrowseOptions;
  view: "grid" | "list";
  sortOpen: boolean;
  detail: SkillDetail | null;
  readme: string;
  readmeLoading: boolean;
  /** Whether Korvex is deployed (null while asked). */
  deployed: boolean | null;
  riskOpen: boolean;
  pendingSlug: string | null;
  installing: string | null;
  installed: ReadonlySet<string>;
}

export interface SkillMarketState extends SkillMarketData {
  /** The panel is shown: asks whether Korvex is deployed and loads the first page. */
  open(): void;
  /** The panel is gone: late answers are dropped, a pending search is not sent. */
  close(): void;
  setQuery(value: string): void;
  changeOptions(patch: Partial<BrowseOptions>): void;
  /** The next page, unless one is loading or the list has none. */
  loadMore(): Promise<void>;
  setView(view: "grid" | "list"): void;
  toggleSort(): void;
  closeSort(): void;
  openDetail(slug: string): Promise<void>;
  back(): void;
  startInstall(slug: string): void;
  cancelInstall(): void;
  confirmInstall(): Promise<void>;
  reportSkill(slug: string): void;
  /** Whether the skill's report button is shown. */
  canReport(): boolean;
}

export type SkillMarketStore = StoreApi<SkillMarketState>;

const initialData = (): SkillMarketData => ({
  results: [],
  query: "",
  loading: false,
  loadingMore: false,
  nextCursor: null,
  started: false,
  options: { sort: "downloads", highlightedOnly: false, nonSuspiciousOnly: false },
  view: "grid",
  sortOpen: false,
  detail: null,
  readme: "",
  readmeLoading: false,
  deployed: null,
  riskOpen: false,
  pendingSlug: null,
  installing: null,
  installed: new Set(),
});

/** The install button of the skill shown: its text and whether it may be pressed. */
export function installButton(s: Pick<SkillMarketData, "deployed" | "installing" | "installed">, slug: string): { key: MessageKey; enabled: boolean } {
  if (s.deployed === false) return { key: "skills.deploy_first_btn", enabled: false };
  if (s.installing === slug) return { key: "skills.installing_btn", enabled: false };
  if (s.installed.has(slug)) return { key: "skills.installed", enabled: false };
  return { key: "skills.install", enabled: true };
}

export function createSkillMarketStore(deps: SkillMarketDeps): SkillMarketStore {
  const call = deps.call ?? realCall;
  const toast = deps.toast ?? realToast;
  const copy = deps.copy ?? writeClipboardText;
  const openUrl = deps.openUrl ?? realOpenUrl;
  const report = deps.report ?? reportEvent;
  const track = deps.track ?? trackEvent;
  const reportAddress = deps.reportAddress ?? CUSTOMER_SERVICE.email;
  const { t } = deps;

  let alive = false;
  const firstPages = new LatestOnly();
  // The skill being opened or shown: a late detail or readme of another one is dropped.
  const openings = new LatestOnly();
  let moreGuard = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  return createStore<SkillMarketState>()((set, get) => {
    async function search(q: string, cursor: string | null) {
      const more = cursor !== null;
      // A first page takes a new token; a further page belongs to the list
      // of the current one and is dropped when a newer first page started.
      const token = more ? firstPages.peek() : firstPages.next();
      set(more ? { loadingMore: true } : { loading: true });
      const args: ArgsOf<"tessaly_search"> = { query: q, limit: PAGE_SIZE, options: get().options };
      if (cursor !== null) args.cursor = cursor;
      try {
        const answer = await call("tessaly_search", args);
        if (!alive) return;
        if (!firstPages.isLatest(token)) return;
        const page = answer?.results ?? [];
        set((s) => ({ results: more ? [...s.results, ...page] : page, nextCursor: answer?.nextCursor ?? null }));
        if (!more && q.trim() !== "") {
          const hit = page.length > 0;
          report(hit ? EventCode.SKILL_SEARCH : EventCode.SKILL_SEARCH_NO_RESULT);
          track("skill_market", { action: hit ? "search" : "search_no_result", query: q, result_count: page.length });
        }
      } catch {
        if (alive) toast.error(t("skills.search_error"));
      } finally {
        if (alive) set({ loading: false, loadingMore: false });
      }
    }

    return {
      ...initialData(),

      open() {
        alive = true;
        call("is_korvex_deployed")
          .then((v) => alive && set({ deployed: v === true }))
          .catch(() => alive && set({ deployed: false }));
        set({ started: true });
        void search("", null);
      },

      close() {
        alive = false;
        if (timer) clearTimeout(timer);
        timer = null;
      },

      setQuery(value) {
        set({ query: value });
        if (timer) clearTimeout(timer);
        timer = setTimeout(() => {
          timer = null;
          void search(get().query, null);
        }, SEARCH_PAUSE_MS);
      },

      changeOptions(patch) {
        set((s) => ({ options: { ...s.options, ...patch } }));
        if (get().started) void search(get().query, null);
      },

      async loadMore() {
        const s = get();
        // While a first page loads, the cursor still belongs to the list it
        // replaces (another query, sort or filter): it must not page the new one.
        if (moreGuard || s.nextCursor === null || s.loading || s.loadingMore) return;
        moreGuard = true;
        try {
          await search(s.query, s.nextCursor);
        } finally {
          moreGuard = false;
        }
      },

      setView: (view) => set({ view }),
      toggleSort: () => set((s) => ({ sortOpen: !s.sortOpen })),
      closeSort: () => set({ sortOpen: false }),

      async openDetail(slug) {
        const token = openings.next();
        const current = () => alive && openings.isLatest(token);
        set({ readme: "" });
        report(EventCode.SKILL_DETAIL_VIEW);
        track("skill_market", { action: "detail_view", slug });
        let d: SkillDetail;
        try {
          d = await call("tessaly_get_detail", { slug });
        } catch {
          if (current()) toast.error(t("skills.detail_error"));
          return;
        }
        if (!current()) return;
        set({ detail: d });
        call("is_skill_installed", { slug })
          .then((yes) => {
            if (yes === true && alive) set((s) => ({ installed: new Set(s.installed).add(slug) }));
          })
          .catch(() => {});
        set({ readmeLoading: true });
        try {
          const text = await call("tessaly_get_readme", { slug });
          if (current()) set({ readme: typeof text === "string" ? text : "" });
        } catch {
          if (current()) set({ readme: README_FAILED });
        } finally {
          if (current()) set({ readmeLoading: false });
        }
      },

      back() {
        openings.next();
        set({ detail: null, readme: "" });
      },

      startInstall(slug) {
        if (get().deployed !== true) {
          toast.error(t("skills.deploy_first"));
          deps.navigate("/deploy");
          return;
        }
        set({ pendingSlug: slug, riskOpen: true });
      },

      cancelInstall: () => set({ riskOpen: false, pendingSlug: null }),

      async confirmInstall() {
        const slug = get().pendingSlug;
        if (!slug) return;
        set({ riskOpen: false, pendingSlug: null, installing: slug });
        report(EventCode.SKILL_INSTALL_START);
        track("skill_market", { action: "install_start", slug });
        toast(t("skills.installing"));
        try {
          const way = await call("install_skill", { slug });
          if (!alive) return;
          set((s) => ({ installed: new Set(s.installed).add(slug) }));
          toast.success(t(way === "download" ? "skills.install_download_ok" : "skills.install_cli_ok"));
        } catch (e) {
          if (!alive) return;
          toast.error(`${t("skills.install_error")}: ${errorText(e)}`);
          if (slugSafeForCommand(slug)) {
            copy(manualInstallCommand(slug))
              .then(() => toast(t("skills.install_cmd_copied"), { duration: 5000 }))
              .catch(() => {});
          }
        } finally {
          if (alive) set({ installing: null });
        }
      },

      reportSkill(slug) {
        if (!reportAddress) return;
        const target = reportAddress.startsWith("http")
          ? reportAddress
          : `mailto:${reportAddress}?subject=${encodeURIComponent(`举报 Skill: ${slug}`)}`;
        openUrl(target).catch(() => {});
      },

      canReport: () => reportAddress !== "",
    };
  });
}
