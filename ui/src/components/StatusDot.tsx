// A status dot. A live state (running, checking) blinks by switching the
// dot's opacity once a second, never by a CSS animation: without a GPU a
// pulse repainted in every frame cost a fifth of a core on a screen where
// nothing else moved. The dot holds still when the desktop asks for less
// motion and while the page is hidden.

import { useEffect, useState } from "react";

export const BLINK_MS = 1000;

const reducedMotion = () => typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

/** True during every other second while `on`, the page is shown and motion is welcome. */
export function useBlink(on: boolean): boolean {
  const [dim, setDim] = useState(false);
  useEffect(() => {
    if (!on || reducedMotion()) return;
    let timer: ReturnType<typeof setInterval> | null = null;
    const stop = () => {
      if (timer !== null) clearInterval(timer);
      timer = null;
      setDim(false);
    };
    const start = () => {
      if (timer === null && !document.hidden) timer = setInterval(() => setDim((d) => !d), BLINK_MS);
    };
    const onVisibility = () => (document.hidden ? stop() : start());
    start();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      stop();
    };
  }, [on]);
  return dim;
}

export function StatusDot({ colour, live, className = "h-2.5 w-2.5" }: { colour: string; live: boolean; className?: string }) {
  const dim = useBlink(live);
  return <span className={`rounded-full ${className} ${colour} ${dim ? "opacity-50" : ""}`} data-testid="status-dot" data-dim={dim || undefined} />;
}
