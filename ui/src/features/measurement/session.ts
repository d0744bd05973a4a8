import type { Session } from "./types";

/** A session ends after more than 30 minutes without a tracked event. */
export const SESSION_TIMEOUT_MS = 30 * 60 * 1000;

function newSession(now: number): Session {
  return { sessionId: Math.floor(now / 1000), startTime: now };
}

export class SessionManager {
  private session: Session;
  private lastActivityTime: number;

  constructor(private readonly now: () => number) {
    const t = now();
    this.session = newSession(t);
    this.lastActivityTime = t;
  }

  /** The current session, renewed first when it has expired. */
  current(): Session {
    const t = this.now();
    if (t - this.lastActivityTime > SESSION_TIMEOUT_MS) {
      this.session = newSession(t);
      this.lastActivityTime = t;
    }
    return this.session;
  }

  /** Records a tracked event as activity. */
  touch(): void {
    this.lastActivityTime = this.now();
  }
}
