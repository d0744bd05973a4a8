// The typed command module: `call(name, args)` checks at compile time that
// the command exists, that its arguments have the right keys and types, and
// gives the result its type. Screens call commands through here, not through
// bridge.invoke with a bare string.
import { invoke, listen, type UnlistenFn } from "../bridge";
import { commands } from "./commands";
import { backEndEvents, pageEvents } from "./events";
import type { RecordOf, TypeOf } from "./types";

export { backEndEvents, commands, pageEvents };
export type { CommandDescriptor, FieldDescriptor, WireType } from "./types";

type Commands = typeof commands;
export type CommandName = keyof Commands;
export type ArgsOf<N extends CommandName> = RecordOf<Commands[N]["args"]>;
export type ResultOf<N extends CommandName> = TypeOf<Commands[N]["result"]>;

// Commands without required arguments may be called without an argument object
// (the empty object type is the test here: it fits only when nothing is required).
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
type ArgsParam<N extends CommandName> = {} extends ArgsOf<N> ? [args?: ArgsOf<N>] : [args: ArgsOf<N>];

/** Calls a back-end command; rejects with the plain error text. */
export function call<N extends CommandName>(name: N, ...rest: ArgsParam<N>): Promise<ResultOf<N>> {
  const args = (rest[0] ?? {}) as Record<string, unknown>;
  return invoke<ResultOf<N>>(name, args);
}

/** The type of `call`, for modules that take it injected (tests pass a scripted one). */
export type Call = typeof call;

type Events = typeof backEndEvents & typeof pageEvents;
export type EventName = keyof Events;
export type PayloadOf<E extends EventName> = TypeOf<Events[E]>;

/** Listens to an event; resolves with the function that ends the subscription. */
export function on<E extends EventName>(event: E, fn: (payload: PayloadOf<E>) => void): Promise<UnlistenFn> {
  return listen<PayloadOf<E>>(event, fn);
}

/** The type of `on`, for modules that take it injected. */
export type On = typeof on;

/** The error text of a rejection (commands reject with strings; anything else is turned into one). */
export function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
