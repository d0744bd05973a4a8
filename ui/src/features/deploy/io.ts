// What the deploy wizard's flow needs from the page around it: the command
// and event bridge, dialogs, navigation, reports and the clock. The page
// passes the real ones (page.ts); tests pass a scripted stand-in (testing.ts).

import type { Call, EventName, PayloadOf } from "@/api";
import type { DeployProvider } from "./config";

export type Unlisten = () => void | Promise<void>;

/** What the flow needs from the page around it. */
export interface DeployIO {
  call: Call;
  listen<E extends EventName>(event: E, fn: (payload: PayloadOf<E>) => void): Promise<Unlisten>;
  pickFolder(options: { title: string; defaultPath?: string }): Promise<string | null>;
  enableAutostart(): Promise<unknown>;
  navigate(to: string): void;
  /** A maker event report by its code name. */
  report(code: string): void;
  /** A named analytics event. */
  track(name: string, params: Record<string, unknown>): void;
  sleep(ms: number): Promise<void>;
  now(): number;
  translate(key: string): string;
  warn(message: string): void;
  /** Store writes of the install path and gateway port for the rest of the page. */
  onInstallPath?(path: string): void;
  onGatewayPort?(port: number): void;
  config: {
    cdnBase: string;
    nodeDistOrigin: string;
    manifestUrl(): Promise<string>;
    defaultInstallPath(): Promise<string>;
    showSecurityWarning(): boolean;
    providers: DeployProvider[];
  };
}
