import { afterEach, describe, expect, it, vi } from "vitest";

// The module keeps its state for the page's life: each case loads it afresh.
async function fresh() {
  vi.resetModules();
  return import("./firstScreen");
}

describe("work after the first screen", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("waits for the render, then two animation frames and a task", async () => {
    vi.useFakeTimers();
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (fn: FrameRequestCallback) => frames.push(fn));
    const { afterFirstScreen, firstScreenShown, markFirstScreenRendered } = await fresh();
    let started = false;
    void afterFirstScreen().then(() => (started = true));
    markFirstScreenRendered();
    for (let frame = 0; frame < 2; frame++) {
      await vi.advanceTimersByTimeAsync(0);
      expect(started).toBe(false);
      frames.shift()!(0);
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(started).toBe(true);
    expect(firstScreenShown()).toBe(true);
    await afterFirstScreen(); // at once from then on
  });

  it("starts the work after the limit when no frame comes (a window started hidden)", async () => {
    vi.useFakeTimers();
    vi.stubGlobal("requestAnimationFrame", () => 0);
    const { afterFirstScreen, FIRST_SCREEN_LIMIT_MS, markFirstScreenRendered } = await fresh();
    let started = false;
    void afterFirstScreen().then(() => (started = true));
    markFirstScreenRendered();
    await vi.advanceTimersByTimeAsync(FIRST_SCREEN_LIMIT_MS - 1);
    expect(started).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(started).toBe(true);
  });
});
