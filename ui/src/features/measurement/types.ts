// What the measurement modules need from the outside world, injected so that
// the tests drive them with a scripted back end and fake timers.

import type { Call } from "@/api";

export type Invoke = Call;

export interface MeasurementDeps {
  invoke: Invoke;
  /** The application version as the shell reports it. */
  getVersion: () => Promise<string>;
  /** Web storage; may be missing or throw. */
  storage: () => Pick<Storage, "getItem" | "setItem"> | undefined;
  now: () => number;
}

export interface MeasurementConfig {
  ga4: { measurementId: string; apiSecret: string };
  appId: number;
  defaultUnionId: number;
  edition: string;
  defaultLanguage: string;
}

export type ParamValue = string | number | boolean | null | undefined;
export type Params = Record<string, ParamValue>;

export interface UserProps {
  deviceId: string;
  appVersion: string;
  os: string;
  osVersion: string;
  edition: string;
  unionId: number;
  locale: string;
}

export interface Session {
  sessionId: number;
  startTime: number;
}

export interface TrackedEvent {
  name: string;
  params?: Params;
  timestamp: number;
}

export interface AnalyticsProvider {
  readonly name: string;
  init(props: UserProps, session: Session): Promise<void>;
  track(event: TrackedEvent, props: UserProps, session: Session): void;
  flush(): Promise<void>;
  destroy(): void;
}
