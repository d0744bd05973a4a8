// The analytics hub: named events with parameters, enriched with the user
// properties and the session, handed to its providers.

import { SessionManager } from "./session";
import type { AnalyticsProvider, MeasurementConfig, MeasurementDeps, Params, Session, UserProps } from "./types";

export const LANGUAGE_KEY = "korvex-language";

interface PlatformInfo {
  os?: string;
  os_version?: string;
}

export class Analytics {
  private providers: AnalyticsProvider[] = [];
  readonly sessions: SessionManager;
  private props: UserProps;
  private initialized = false;
  private initPromise: Promise<void> | null = null;

  constructor(
    private readonly deps: MeasurementDeps,
    private readonly config: MeasurementConfig,
  ) {
    this.sessions = new SessionManager(deps.now);
    this.props = {
      deviceId: "",
      appVersion: "",
      os: "",
      osVersion: "",
      edition: config.edition,
      unionId: config.defaultUnionId,
      locale: "",
    };
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  userProps(): UserProps {
    return this.props;
  }

  /** Starts initialisation once; later calls share it. A failed start keeps
   * the hub off for the page's life. */
  init(providers: AnalyticsProvider[]): Promise<void> {
    if (!this.initPromise) this.initPromise = this.doInit(providers);
    return this.initPromise;
  }

  private async doInit(providers: AnalyticsProvider[]): Promise<void> {
    const { invoke } = this.deps;
    const deviceId = (async () => {
      try {
        const cached = await invoke("get_cached_nivid");
        if (cached) return cached;
      } catch {
        // falls back to generating it
      }
      return invoke("generate_nivid");
    })();
    const [id, version, unionId, platform] = await Promise.all([
      deviceId,
      this.deps.getVersion(),
      invoke("get_union_id_cmd").catch(() => this.config.defaultUnionId),
      invoke("detect_platform").catch((): PlatformInfo => ({ os: "unknown", os_version: "" })),
    ]);
    this.props = {
      deviceId: id,
      appVersion: version,
      os: platform?.os ?? "unknown",
      osVersion: platform?.os_version ?? "",
      edition: this.config.edition,
      unionId,
      locale: this.storedLanguage(),
    };
    this.providers = providers;
    const session = this.sessions.current();
    const results = await Promise.allSettled(providers.map((p) => Promise.resolve().then(() => p.init(this.props, session))));
    results.forEach((r, i) => {
      if (r.status === "rejected") console.error(`[Analytics] Provider ${providers[i].constructor.name} 初始化失败:`, r.reason);
    });
    this.initialized = true;
  }

  private storedLanguage(): string {
    try {
      return this.deps.storage()?.getItem(LANGUAGE_KEY) ?? this.config.defaultLanguage;
    } catch {
      return this.config.defaultLanguage;
    }
  }

  /** Records one event; dropped while the hub is not initialised. */
  track(name: string, params?: Params): void {
    if (!this.initialized) return;
    const session: Session = this.sessions.current();
    this.sessions.touch();
    const event = { name, params, timestamp: this.deps.now() };
    for (const p of this.providers) {
      try {
        p.track(event, this.props, session);
      } catch {
        // one provider's fault never stops the next
      }
    }
  }

  setLocale(code: string): void {
    this.props = { ...this.props, locale: code };
  }

  /** Asks every provider to deliver what it holds; never rejects. */
  async flush(): Promise<void> {
    await Promise.allSettled(this.providers.map((p) => Promise.resolve().then(() => p.flush())));
  }

  destroy(): void {
    for (const p of this.providers) {
      try {
        p.destroy();
      } catch {
        // ignored
      }
    }
    this.providers = [];
    this.initialized = false;
    this.initPromise = null;
  }
}
