// Records of the back end's log that reach the page (event "log://log",
// {level, message}) go to the page console at their level.

import type { UnlistenFn } from "@/bridge";
import { on } from "@/api";

const ANSI = /\u001b\[[0-9;?]*[ -/]*[@-~]/g;

export function stripAnsi(text: string): string {
  return text.replace(ANSI, "");
}

export function writeLogRecord(record: { level: number; message: string }, out: Pick<Console, "log" | "debug" | "info" | "warn" | "error"> = console): void {
  const message = stripAnsi(String(record.message ?? ""));
  switch (record.level) {
    case 1:
      return out.log(message);
    case 2:
      return out.debug(message);
    case 3:
      return out.info(message);
    case 4:
      return out.warn(message);
    case 5:
      return out.error(message);
    default:
      throw new Error(`unknown log level ${record.level}`);
  }
}

export function attachLogBridge(): Promise<UnlistenFn | undefined> {
  return on("log://log", (r) => writeLogRecord(r)).catch(() => undefined);
}
