// The automatic start of the gateway: up to three attempts, each a start
// followed by a status check, 3 s apart after a failure; an attempt whose
// start answered but whose check says not running ends the gateway process
// that start launched before it fails. The loop asks
// `alive()` after every wait and answer, so a screen that was left stops it.

export interface AutoStartState {
  trying: boolean;
  attempt: number;
  maxAttempts: number;
  lastError: string | null;
  failed: boolean;
}

export const MAX_START_ATTEMPTS = 3;
export const START_RETRY_DELAY_MS = 3000;

export const initialAutoStart = (): AutoStartState => ({
  trying: false,
  attempt: 0,
  maxAttempts: MAX_START_ATTEMPTS,
  lastError: null,
  failed: false,
});

export interface AutoStartDeps {
  start(): Promise<unknown>;
  /** The gateway's running flag. */
  isRunning(): Promise<boolean>;
  /** Ends the gateway process of a start that answered but whose check says not running. */
  giveUp(): Promise<unknown>;
  sleep(ms: number): Promise<void>;
  /** False once the screen that runs the loop was left. */
  alive(): boolean;
  update(state: AutoStartState): void;
  /** The text of a start that answered but whose check says not running. */
  notRunningText: string;
}

export type AutoStartResult = "running" | "failed" | "abandoned";

const errorText = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export async function runAutoStart(deps: AutoStartDeps): Promise<AutoStartResult> {
  let state: AutoStartState = { ...initialAutoStart(), trying: true };
  const set = (patch: Partial<AutoStartState>) => {
    state = { ...state, ...patch };
    deps.update(state);
  };
  set({});
  for (let attempt = 1; attempt <= MAX_START_ATTEMPTS; attempt++) {
    if (!deps.alive()) return "abandoned";
    set({ attempt, lastError: null });
    let error: string;
    try {
      await deps.start();
      if (!deps.alive()) return "abandoned";
      if (await deps.isRunning()) {
        if (!deps.alive()) return "abandoned";
        set({ trying: false });
        return "running";
      }
      error = `Error: ${deps.notRunningText}`;
      // The process that start launched is not left running beside the next attempt.
      await deps.giveUp().catch(() => {});
    } catch (e) {
      error = errorText(e);
    }
    if (!deps.alive()) return "abandoned";
    set({ lastError: error });
    if (attempt < MAX_START_ATTEMPTS) {
      await deps.sleep(START_RETRY_DELAY_MS);
      if (!deps.alive()) return "abandoned";
    }
  }
  set({ trying: false, failed: true });
  return "failed";
}
