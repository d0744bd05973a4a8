// A screen that is fetched as a chunk of its own the first time it is shown,
// so the start-up script holds only the first screen.

import { lazy, Suspense, useState, type ComponentType, type ReactElement } from "react";

export interface LazyScreen<P extends object = Record<string, never>> {
  (props: P): ReactElement;
  /** Fetches the screen's chunk (once); resolves when it can render at once. */
  preload(): Promise<void>;
}

export function lazyScreen(load: () => Promise<ComponentType>): LazyScreen;
export function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>): LazyScreen<P>;
export function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>): LazyScreen<P> {
  let ready: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const fetchScreen = () => {
    pending ??= load().then(
      (screen) => (ready = screen),
      (e: unknown) => {
        // A failed fetch is tried again when the screen is next shown.
        pending = null;
        Deferred = deferred();
        throw e;
      },
    );
    return pending;
  };
  const deferred = () => lazy(() => fetchScreen().then((screen) => ({ default: screen })));
  let Deferred = deferred();
  function Screen(props: P) {
    // Chosen once per mount, so the screen never remounts when its chunk arrives.
    const [Loaded] = useState(() => ready);
    if (Loaded) return <Loaded {...props} />;
    return (
      <Suspense fallback={null}>
        <Deferred {...props} />
      </Suspense>
    );
  }
  Screen.preload = () => fetchScreen().then(() => undefined);
  return Screen;
}
