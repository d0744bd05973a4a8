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
