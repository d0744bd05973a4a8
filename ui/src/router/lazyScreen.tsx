// A screen that is fetched as a chunk of its own the first time it is shown,
// so the start-up script holds only the first screen.

import { lazy, Suspense, useState, type ComponentType, type ReactElement } from "react";

export interface LazyScreen {
  (): ReactElement;
  /** Fetches the screen's chunk (once); resolves when it can render at once. */
  preload(): Promise<void>;
}

export function lazyScreen(load: () => Promise<ComponentType>): LazyScreen {
  let ready: ComponentType | null = null;
  let pending: Promise<ComponentType> | null = null;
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
  function Screen() {
    // Chosen once per mount, so the screen never remounts when its chunk arrives.
    const [Loaded] = useState(() => ready);
    if (Loaded) return <Loaded />;
    return (
      <Suspense fallback={null}>
        <Deferred />
      </Suspense>
    );
  }
  Screen.preload = () => fetchScreen().then(() => undefined);
  return Screen;
}
