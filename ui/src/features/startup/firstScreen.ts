// The work that the first screen does not need (the edit menu, the toast
// library, measurement, the update check and the popup) starts once that
// screen is on screen: its first render, style, layout and frames then have
// the page's thread, and the shell's, to themselves, and the start-up script
// does not carry that work's code.

/** A window that draws no frame (started hidden) starts that work after this long. */
export const FIRST_SCREEN_LIMIT_MS = 1000;

let shown = false;
let marked = false;
const waiting: (() => void)[] = [];

function show(): void {
  if (shown) return;
  shown = true;
  for (const run of waiting.splice(0)) run();
}

/**
 * Called once the first screen has been rendered into the page: the work
 * waiting in afterFirstScreen starts after two animation frames (the screen
 * painted), or after FIRST_SCREEN_LIMIT_MS when no frame comes.
 */
export function markFirstScreenRendered(): void {
  if (marked) return;
  marked = true;
  const limit = setTimeout(show, FIRST_SCREEN_LIMIT_MS);
  requestAnimationFrame(() =>
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(limit);
        show();
      }, 0),
    ),
  );
}

/** Resolves once the first screen is on screen (at once after that). */
export function afterFirstScreen(): Promise<void> {
  if (shown) return Promise.resolve();
  return new Promise((resolve) => waiting.push(resolve));
}

/** True once the first screen is on screen. */
export function firstScreenShown(): boolean {
  return shown;
}
