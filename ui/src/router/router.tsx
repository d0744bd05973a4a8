// The page's router: a route table of fixed paths (a layout route with child
// routes, index routes), kept in the address's hash (#/deploy) in the windows
// and in memory in the tests. Paths match without regard to case or a
// trailing slash; a route with the path "*" takes the addresses that no
// other route of its level matches, else such an address renders nothing.

import { createContext, useContext, useEffect, useMemo, useSyncExternalStore, type ComponentProps, type MouseEvent, type ReactNode } from "react";

export interface RouteObject {
  /** Absolute ("/popup") or relative to the parent route ("deploy"); fixed segments only, or "*" for any other address. */
  path?: string;
  index?: boolean;
  element?: ReactNode;
  children?: RouteObject[];
}

export interface Location {
  pathname: string;
  search: string;
  hash: string;
  state: unknown;
  /** New for every entry that a navigation makes ("default" for the first one). */
  key: string;
}

export type HistoryAction = "POP" | "PUSH" | "REPLACE";

export interface NavigateOptions {
  replace?: boolean;
  state?: unknown;
}

export interface RouterState {
  location: Location;
  historyAction: HistoryAction;
}

export interface Router {
  readonly state: RouterState;
  readonly routes: readonly RouteObject[];
  /** Goes to a path (resolved against the current one), or moves through the history by a number of entries. */
  navigate(to: string | number, options?: NavigateOptions): void;
  subscribe(listener: () => void): () => void;
  /** The href that leads to a path. */
  createHref(to: string): string;
  /** Stops following the window's history. */
  dispose(): void;
}

// Where the entries live: the window's history or a list in memory.
interface History {
  location(): Location;
  push(location: Location): void;
  replace(location: Location): void;
  go(delta: number): void;
  /** Calls back when the entry changes by other means than push and replace. */
  listen(onPop: () => void): () => void;
  createHref(path: string): string;
}

function createKey(): string {
  return Math.random().toString(36).substring(2, 10);
}

function parsePath(path: string): Pick<Location, "pathname" | "search" | "hash"> {
  let rest = path;
  let hash = "";
  let search = "";
  const h = rest.indexOf("#");
  if (h >= 0) [rest, hash] = [rest.slice(0, h), rest.slice(h)];
  const q = rest.indexOf("?");
  if (q >= 0) [rest, search] = [rest.slice(0, q), rest.slice(q)];
  return { pathname: rest, search: search === "?" ? "" : search, hash: hash === "#" ? "" : hash };
}

function createPath(location: Pick<Location, "pathname" | "search" | "hash">): string {
  return location.pathname + location.search + location.hash;
}

// Resolves a path against the current pathname as a URL would ("x" beside it, "../x" above it).
function resolvePath(to: string, from: string): Pick<Location, "pathname" | "search" | "hash"> {
  const target = parsePath(to);
  if (target.pathname === "") return { ...target, pathname: from };
  if (target.pathname.startsWith("/")) return target;
  const segments = from.split("/").filter(Boolean);
  for (const part of target.pathname.split("/")) {
    if (part === "..") segments.pop();
    else if (part !== "." && part !== "") segments.push(part);
  }
  return { ...target, pathname: "/" + segments.join("/") };
}

interface HistoryEntryState {
  usr: unknown;
  key: string;
}

function hashHistory(win: Window): History {
  return {
    location() {
      const { pathname, search, hash } = parsePath(win.location.hash.substring(1));
      const entry = win.history.state as Partial<HistoryEntryState> | null;
      return {
        pathname: pathname === "" ? "/" : pathname.startsWith("/") ? pathname : "/" + pathname,
        search,
        hash,
        state: entry?.usr ?? null,
        key: entry?.key ?? "default",
      };
    },
    push(location) {
      const state: HistoryEntryState = { usr: location.state, key: location.key };
      try {
        win.history.pushState(state, "", "#" + createPath(location));
      } catch {
        // A history that refuses more entries still lets the page move on.
        win.location.assign("#" + createPath(location));
      }
    },
    replace(location) {
      const state: HistoryEntryState = { usr: location.state, key: location.key };
      win.history.replaceState(state, "", "#" + createPath(location));
    },
    go: (delta) => win.history.go(delta),
    listen(onPop) {
      win.addEventListener("popstate", onPop);
      return () => win.removeEventListener("popstate", onPop);
    },
    createHref: (path) => "#" + path,
  };
}

function memoryHistory(initialEntries: readonly string[]): History {
  const entries: Location[] = (initialEntries.length ? initialEntries : ["/"]).map((path, i) => ({
    ...parsePath(path),
    state: null,
    key: i === 0 ? "default" : createKey(),
  }));
  let index = entries.length - 1;
  let onPop: (() => void) | null = null;
  return {
    location: () => entries[index],
    push(location) {
      entries.splice(index + 1, entries.length, location);
      index = entries.length - 1;
    },
    replace(location) {
      entries[index] = location;
    },
    go(delta) {
      const next = Math.min(Math.max(index + delta, 0), entries.length - 1);
      if (next === index) return;
      index = next;
      onPop?.();
    },
    listen(listener) {
      onPop = listener;
      return () => {
        onPop = null;
      };
    },
    createHref: (path) => path,
  };
}

function createRouter(routes: RouteObject[], history: History): Router {
  let state: RouterState = { location: history.location(), historyAction: "POP" };
  const listeners = new Set<() => void>();
  const update = (next: RouterState) => {
    state = next;
    for (const listener of [...listeners]) listener();
  };
  const unlisten = history.listen(() => update({ location: history.location(), historyAction: "POP" }));
  return {
    get state() {
      return state;
    },
    routes,
    navigate(to, options = {}) {
      if (typeof to === "number") {
        history.go(to);
        return;
      }
      const location: Location = { ...resolvePath(to, state.location.pathname), state: options.state ?? null, key: createKey() };
      const historyAction: HistoryAction = options.replace ? "REPLACE" : "PUSH";
      if (historyAction === "REPLACE") history.replace(location);
      else history.push(location);
      update({ location, historyAction });
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    createHref: (to) => history.createHref(createPath(resolvePath(to, state.location.pathname))),
    dispose() {
      unlisten();
      listeners.clear();
    },
  };
}

/** A router that keeps its place in the window's address hash. */
export function createHashRouter(routes: RouteObject[], win: Window = window): Router {
  return createRouter(routes, hashHistory(win));
}

/** A router whose entries live in memory (the last initial entry is the current one). */
export function createMemoryRouter(routes: RouteObject[], options: { initialEntries?: readonly string[] } = {}): Router {
  return createRouter(routes, memoryHistory(options.initialEntries ?? ["/"]));
}

function joinPaths(parent: string, path: string): string {
  return path.startsWith("/") ? path : `${parent.replace(/\/+$/, "")}/${path}`;
}

function normalise(path: string): string {
  const trimmed = path.replace(/\/+$/, "").toLowerCase();
  return trimmed === "" ? "/" : trimmed;
}

/** The routes from the table's root to the one that shows `pathname`, or an empty list. */
export function matchRoutes(routes: readonly RouteObject[], pathname: string, parent = "/"): RouteObject[] {
  const wanted = normalise(pathname);
  let other: RouteObject | undefined;
  for (const route of routes) {
    if (route.path === "*") {
      other ??= route;
      continue;
    }
    const full = route.path === undefined ? parent : joinPaths(parent, route.path);
    if (route.children?.length) {
      const below = matchRoutes(route.children, pathname, full);
      if (below.length) return [route, ...below];
    }
    if ((route.index || route.path !== undefined) && normalise(full) === wanted) return [route];
  }
  return other ? [other] : [];
}

/** Goes to `to` once rendered (replacing the current entry by default). */
export function Navigate({ to, replace = true }: { to: string; replace?: boolean }) {
  const navigate = useNavigate();
  useEffect(() => navigate(to, { replace }), [navigate, to, replace]);
  return null;
}

const RouterContext = createContext<Router | null>(null);
// The matched routes below the one being rendered.
const OutletContext = createContext<readonly RouteObject[]>([]);

function useRouter(): Router {
  const router = useContext(RouterContext);
  if (!router) throw new Error("router hooks are used outside a RouterProvider");
  return router;
}

function useRouterState(router: Router): RouterState {
  return useSyncExternalStore(router.subscribe, () => router.state, () => router.state);
}

function renderMatches(matches: readonly RouteObject[]): ReactNode {
  if (!matches.length) return null;
  return <OutletContext.Provider value={matches.slice(1)}>{matches[0].element ?? <Outlet />}</OutletContext.Provider>;
}

/** Renders the route that matches the router's location. */
export function RouterProvider({ router }: { router: Router }) {
  const { location } = useRouterState(router);
  const matches = useMemo(() => matchRoutes(router.routes, location.pathname), [router, location.pathname]);
  return <RouterContext.Provider value={router}>{renderMatches(matches)}</RouterContext.Provider>;
}

/** Where a layout route shows its matched child route. */
export function Outlet() {
  return renderMatches(useContext(OutletContext));
}

export function useLocation(): Location {
  return useRouterState(useRouter()).location;
}

/** The router's navigate function (the same function on every render). */
export function useNavigate(): Router["navigate"] {
  return useRouter().navigate;
}

/**
 * A link within the page: a plain click navigates (replacing the entry when it
 * leads where the page already is); a modified click is left to the browser.
 */
export function Link({ to, replace, children, onClick, ...rest }: { to: string; replace?: boolean } & Omit<ComponentProps<"a">, "href">) {
  const router = useRouter();
  const { location } = useRouterState(router);
  const follow = (e: MouseEvent<HTMLAnchorElement>) => {
    onClick?.(e);
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey || e.ctrlKey || e.shiftKey) return;
    if (rest.target && rest.target !== "_self") return;
    e.preventDefault();
    const target = resolvePath(to, location.pathname);
    router.navigate(to, { replace: replace ?? createPath(target) === createPath(location) });
  };
  return (
    <a {...rest} href={router.createHref(to)} onClick={follow}>
      {children}
    </a>
  );
}
