// The hero moves while someone is using the window and comes to rest when the
// window is idle: no input for REST_AFTER_MS, the window not focused, or the
// page hidden. At rest no timer runs and every animation of the hero is
// paused (the class "hv-rest"), so an idle window draws nothing; the next
// input or focus sets it moving again where it stopped.

import { useEffect, useState } from "react";

export const REST_AFTER_MS = 20000;

const WAKE_EVENTS = ["pointermove", "pointerdown", "keydown", "wheel", "focus"] as const;

export function useHeroResting(): boolean {
  const [resting, setResting] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const stopTimer = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    const rest = () => {
      stopTimer();
      setResting(true);
    };
    const wake = () => {
      if (document.hidden) return rest();
      stopTimer();
      timer = setTimeout(rest, REST_AFTER_MS);
      setResting(false);
    };
    const onVisibility = () => (document.hidden ? rest() : wake());
    wake();
    for (const name of WAKE_EVENTS) window.addEventListener(name, wake, { passive: true });
    window.addEventListener("blur", rest);
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      stopTimer();
      for (const name of WAKE_EVENTS) window.removeEventListener(name, wake);
      window.removeEventListener("blur", rest);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);
  return resting;
}

/** How often the hero's short moves (a card coming in, a slogan) move on, all together. */
export const MOTION_FRAME_MS = 50;
/** Every how many of those frames the endless ones (the orbits, pulses, glow, rays, streaks) move on too. */
export const ENDLESS_EVERY = 2;

/**
 * Moves every animation and transition under `root` on together, once every
 * MOTION_FRAME_MS (the endless ones every ENDLESS_EVERY of those) while the
 * hero moves, rather than each in frames of its own: drawn in software, each
 * frame repaints the band under them, and one frame for all of them 20 and
 * 10 times a second looks the same at a fraction of the cost. Each one is
 * paused as it starts and moved on by the time that passed; one that reaches
 * its end is finished, so its end event comes as before.
 */
export function useSteppedMotion(root: { current: HTMLElement | null }, resting: boolean) {
  useEffect(() => {
    const el = root.current;
    if (resting || !el || typeof el.getAnimations !== "function") return;
    const hold = () => {
      for (const a of el.getAnimations({ subtree: true })) if (a.playState === "running") a.pause();
    };
    let frame = 0;
    let last = performance.now();
    let lastEndless = last;
    const timer = setInterval(() => {
      const now = performance.now();
      const endless = ++frame % ENDLESS_EVERY === 0;
      for (const a of el.getAnimations({ subtree: true })) {
        const timing = a.effect?.getComputedTiming();
        if (!timing || a.playState === "finished") continue;
        if (a.playState === "running") a.pause();
        const infinite = timing.iterations === Infinity;
        if (infinite && !endless) continue;
        const time = (Number(a.currentTime) || 0) + now - (infinite ? lastEndless : last);
        if (!infinite && time >= Number(timing.endTime)) a.finish();
        else a.currentTime = time;
      }
      last = now;
      if (endless) lastEndless = now;
    }, MOTION_FRAME_MS);
    el.addEventListener("animationstart", hold);
    el.addEventListener("transitionrun", hold);
    return () => {
      clearInterval(timer);
      el.removeEventListener("animationstart", hold);
      el.removeEventListener("transitionrun", hold);
    };
  }, [root, resting]);
}
