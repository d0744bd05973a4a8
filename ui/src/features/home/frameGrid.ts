// Decorative motion on a common 50-ms clock. Without a GPU every frame that
// changes anything repaints its area in software, so the cost of a screen is
// set by how often something on it changes. The hero's animations move in
// 50-ms steps (steps() in styles.css, 20 changes a second: the eye sees the
// same motion on orbiting balls, pulses and flashes), and this hook starts
// every animation and transition inside `root` on a multiple of 50 ms of the
// document's clock, so that all of them step in the same frames: at most 20
// repaints a second however many elements move. An animation starts at most
// 50 ms early, which nobody can see.

import { useEffect, type RefObject } from "react";

export const FRAME_GRID_MS = 50;

/** Puts the start of every animation under `root` that is off the grid on the grid. */
export function alignToFrameGrid(root: Element): void {
  if (typeof root.getAnimations !== "function" || typeof document.timeline === "undefined") return;
  const now = Number(document.timeline.currentTime);
  if (!Number.isFinite(now)) return;
  for (const a of root.getAnimations({ subtree: true })) {
    if (a.playState !== "running") continue;
    // One still waiting for its first frame starts now, or goes on from where it was paused.
    const start = a.startTime === null ? now - Number(a.currentTime ?? 0) : Number(a.startTime);
    if (!Number.isFinite(start)) continue;
    const aligned = Math.floor(start / FRAME_GRID_MS) * FRAME_GRID_MS;
    if (a.startTime === null || Number(a.startTime) !== aligned) a.startTime = aligned;
  }
}

/** Keeps the animations under `ref` on the grid as elements come and change. */
export function useFrameGrid(ref: RefObject<Element | null>): void {
  useEffect(() => {
    const root = ref.current;
    if (!root || typeof MutationObserver === "undefined") return;
    alignToFrameGrid(root);
    const observer = new MutationObserver(() => alignToFrameGrid(root));
    observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ["class", "style"] });
    return () => observer.disconnect();
  }, [ref]);
}
