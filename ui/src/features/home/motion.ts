// The hero moves whenever it can be seen and rests while the page is hidden
// (the window minimised or closed to the tray). Its motion is cheap enough to
// run for as long as the window shows it (frameGrid.ts), so the slogan and
// showcase cycles never stop under a reader who does not touch the mouse. At
// rest no timer runs and every animation of the hero is paused (the class
// "hv-rest"); once the page shows again it moves on from where it stopped.

import { useEffect, useState } from "react";

export function useHeroResting(): boolean {
  const [resting, setResting] = useState(() => typeof document !== "undefined" && document.hidden);
  useEffect(() => {
    const onVisibility = () => setResting(document.hidden);
    onVisibility();
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, []);
  return resting;
}
