// Rendering screens in vitest: the page's providers around a memory router
// that holds the real route table (or the routes given).

import { act, render, type RenderResult } from "@testing-library/preact";
import { createMemoryRouter, RouterProvider, type RouteObject } from "@/router/router";
import { loadToasts, ToastHost } from "@/components/toast";
import { createI18n, LanguageProvider, type I18n } from "@/i18n";
import { CATALOGUES } from "@/i18n/catalog";
import { LAZY_DIALOGS } from "@/router/lazyDialogs";
import { LAZY_SCREENS, ROUTES } from "@/router/routes";

// The screens, dialogs and the toast library that the page fetches on demand
// are loaded before any test renders, so a test sees each in its first frame.
await Promise.all([...LAZY_SCREENS, ...LAZY_DIALOGS].map((part) => part.preload()).concat(loadToasts().then(() => {})));

export interface RenderedPage extends RenderResult {
  router: ReturnType<typeof createMemoryRouter>;
  i18n: I18n;
  /** The current path of the router ("/dashboard"). */
  path(): string;
}

export interface RenderOptions {
  routes?: RouteObject[];
  /** Interface language (English by default); nothing is stored. */
  language?: string;
  /** Fetches the texts of a language other than English; when given, only English is at hand at first. */
  loadCatalogue?: (code: string) => Promise<unknown>;
}

/** A language layer of its own, with a memory storage and a back end that answers nothing. */
export function testI18n(language = "en", loadCatalogue?: (code: string) => Promise<unknown>): I18n {
  const store = new Map<string, string>([["korvex-language", language]]);
  return createI18n({
    backend: { getInstallerLanguage: async () => null, setInstallerLanguage: async () => null },
    storage: () => ({ getItem: (k) => store.get(k) ?? null, setItem: (k, v) => void store.set(k, v) }),
    ...(loadCatalogue ? { catalogues: { en: CATALOGUES.en }, loadCatalogue } : {}),
  });
}

/** Renders the page at `path` with the route table, a language layer and the toast host. */
export function renderAt(path: string, options: RenderOptions = {}): RenderedPage {
  const router = createMemoryRouter(options.routes ?? ROUTES, { initialEntries: [path] });
  const i18n = testI18n(options.language, options.loadCatalogue);
  const result = render(
    <LanguageProvider i18n={i18n} startup={false}>
      <RouterProvider router={router} />
      <ToastHost />
    </LanguageProvider>,
  );
  // The renderer runs the effects' cleanups after the next frame: unmounting
  // within act runs them at once, so a test sees what the page left behind.
  const unmount = () => act(() => result.unmount());
  return { ...result, unmount, router, i18n, path: () => router.state.location.pathname };
}
