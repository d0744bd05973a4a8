// The page's one door to the back end's commands. Screens call `call` (never
// the bridge's transport); it answers the command's JSON result and rejects
// with the command's error text, a plain string. Every call site handles the
// rejection itself: a fallback value, a toast, a console line, or nothing.

import { invoke } from "@/bridge";

export function call<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(command, args);
}

/** The error text of a rejection (commands reject with strings; anything else is turned into one). */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
