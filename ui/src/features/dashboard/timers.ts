// The timers of one visit to a screen: intervals, one-off timers and waits,
// all ended together when the screen is left. A wait that is cut short
// resolves, so a flow waiting on it can see that it was left and stop.

export class ScreenTimers {
  private intervals = new Set<ReturnType<typeof setInterval>>();
  private timeouts = new Map<ReturnType<typeof setTimeout>, () => void>();

  every(ms: number, fn: () => void): void {
    this.intervals.add(setInterval(fn, ms));
  }

  after(ms: number, fn: () => void): void {
    const id = setTimeout(() => {
      this.timeouts.delete(id);
      fn();
    }, ms);
    this.timeouts.set(id, () => {});
  }

  sleep(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const id = setTimeout(() => {
        this.timeouts.delete(id);
        resolve();
      }, ms);
      this.timeouts.set(id, resolve);
    });
  }

  clear(): void {
    for (const id of this.intervals) clearInterval(id);
    this.intervals.clear();
    const pending = [...this.timeouts];
    this.timeouts.clear();
    for (const [id, wake] of pending) {
      clearTimeout(id);
      wake();
    }
  }
}
