// The page's only way to the native shell. No other module knows how a call
// travels: screens use invoke/listen/emit and the helpers below.
//
// Transport: the shell registers one script-message handler with reply named
// "halvane" for pages served from the embedded assets. A call posts one
// envelope {call, args} whose args is the JSON text of the arguments (text
// keeps the order of their members, which the message's own object form does
// not, and the shell hands it on unread); the reply is the JSON text of
// {ok: true, value} or {ok: false, error} (text, so that members keep their
// order) and a failure rejects with the error text as a plain string.
// Back-end and window-to-window events arrive through
// window.__halvaneDeliver(name, payload).

type Envelope = { call: string; args: string };
type ReplyEnvelope = { ok: true; value: unknown } | { ok: false; error: string };

interface MessageHandler {
  postMessage(message: Envelope): Promise<ReplyEnvelope | string>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __halvaneDeliver?: (event: string, payload: unknown) => void;
    __halvanePageSettings?: Record<string, string | null>;
  }
}

function handler(): MessageHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.halvane;
}

// Deeper or larger arguments are no data a command takes (a value that
// contains itself ends at the depth limit).
const MAX_ARGUMENT_DEPTH = 64;
const MAX_ARGUMENT_VALUES = 1_000_000;

/**
 * The arguments as JSON text, or a rejection text. The engine never answers
 * a message it cannot copy (a function, a cyclic or very deep value), so
 * only plain JSON data is sent: anything else fails here, at once.
 */
function argumentsText(call: string, args: Record<string, unknown>): string {
  const refuse = (why: string) => `the arguments of ${call} cannot be sent: ${why}`;
  const stack: [unknown, number][] = [[args, 0]];
  let values = 0;
  while (stack.length > 0) {
    if (++values > MAX_ARGUMENT_VALUES) throw refuse(`more than ${MAX_ARGUMENT_VALUES} values`);
    const [value, depth] = stack.pop()!;
    if (typeof value === "function" || typeof value === "symbol" || typeof value === "bigint") throw refuse(`a ${typeof value} is no data`);
    if (typeof value === "number" && !Number.isFinite(value)) throw refuse(`${value} is no JSON number`);
    if (value === null || typeof value !== "object") continue;
    if (depth >= MAX_ARGUMENT_DEPTH) throw refuse(`nested deeper than ${MAX_ARGUMENT_DEPTH} levels`);
    for (const v of Object.values(value)) stack.push([v, depth + 1]);
  }
  try {
    return JSON.stringify(args);
  } catch (e) {
    throw refuse(e instanceof Error ? e.message : String(e));
  }
}

async function send<T>(call: string, args: Record<string, unknown> = {}): Promise<T> {
  const h = handler();
  if (!h) throw "bridge unavailable";
  const argsJson = argumentsText(call, args);
  let reply: ReplyEnvelope;
  try {
    const raw = await h.postMessage({ call, args: argsJson });
    reply = typeof raw === "string" ? (JSON.parse(raw) as ReplyEnvelope) : raw;
  } catch (e) {
    throw e instanceof Error ? e.message : String(e);
  }
  if (reply && reply.ok) return reply.value as T;
  throw reply && typeof reply.error === "string" ? reply.error : "invalid reply";
}

/** Calls a back-end command with one object of camelCase arguments. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return send<T>(command, args);
}

// ---- events -----------------------------------------------------------

export type EventHandler<T> = (payload: T) => void;
export type UnlistenFn = () => Promise<void>;

const listeners = new Map<string, Map<number, EventHandler<unknown>>>();
let nextListenerId = 1;

function deliver(event: string, payload: unknown): void {
  const forEvent = listeners.get(event);
  if (!forEvent) return;
  for (const fn of [...forEvent.values()]) {
    try {
      fn(payload);
    } catch (e) {
      console.error(`[bridge] listener of ${event} failed`, e);
    }
  }
}

if (typeof window !== "undefined") window.__halvaneDeliver = deliver;

/** Subscribes to an event; resolves with the function that ends the subscription. */
export async function listen<T = unknown>(event: string, fn: EventHandler<T>): Promise<UnlistenFn> {
  const first = !listeners.has(event);
  if (first) {
    await send("event.listen", { event });
    if (!listeners.has(event)) listeners.set(event, new Map());
  }
  const id = nextListenerId++;
  listeners.get(event)!.set(id, fn as EventHandler<unknown>);
  return async () => {
    const forEvent = listeners.get(event);
    if (!forEvent || !forEvent.delete(id) || forEvent.size > 0) return;
    listeners.delete(event);
    await send("event.unlisten", { event });
  };
}

/** Sends an event to every window that listens to it. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return send("event.emit", { event, payload: payload ?? null });
}

// ---- the current window ------------------------------------------------

export type ResizeEdge = "north" | "south" | "east" | "west" | "north-east" | "north-west" | "south-east" | "south-west";
export type Monitor = { name: string | null; position: { x: number; y: number }; size: { width: number; height: number }; scaleFactor: number };

const windowOp = <T = void>(op: string, args: Record<string, unknown> = {}) => send<T>(`window.${op}`, args);

export const appWindow = {
  show: () => windowOp("show"),
  hide: () => windowOp("hide"),
  close: () => windowOp("close"),
  minimize: () => windowOp("minimize"),
  maximize: () => windowOp("maximize"),
  unmaximize: () => windowOp("unmaximize"),
  toggleMaximize: () => windowOp("toggle_maximize"),
  isMaximized: () => windowOp<boolean>("is_maximized"),
  isVisible: () => windowOp<boolean>("is_visible"),
  setTitle: (title: string) => windowOp("set_title", { title }),
  title: () => windowOp<string>("title"),
  setFocus: () => windowOp("set_focus"),
  currentMonitor: () => windowOp<Monitor | null>("current_monitor"),
  innerSize: () => windowOp<{ width: number; height: number }>("inner_size"),
  startDragging: () => windowOp("start_dragging"),
  startResizeDragging: (edge: ResizeEdge) => windowOp("start_resize_dragging", { edge }),
};

/** The labels of every open window. */
export const allWindowLabels = () => send<string[]>("window.get_all_windows");
/** Brings another window (by label) to the front. */
export const focusWindow = (label: string) => send("window.set_focus", { label });

export type WebviewWindowOptions = {
  url: string;
  title?: string;
  width?: number;
  height?: number;
  x?: number;
  y?: number;
  center?: boolean;
  resizable?: boolean;
  decorations?: boolean;
  transparent?: boolean;
  alwaysOnTop?: boolean;
  skipTaskbar?: boolean;
  focus?: boolean;
  visible?: boolean;
};

/** Opens a new web-view window. A relative url is a page of the app; an
 * http(s) url is a foreign page, which gets no bridge. */
export function createWebviewWindow(label: string, options: WebviewWindowOptions): Promise<void> {
  return send("webview.create_webview_window", { label, ...options });
}

// ---- application, shell, dialogs, start at login, devtools, log --------

export const getVersion = () => send<string>("app.version");
/** The effective values of the build settings that the page reads (null = not configured). */
export function getPageSettings(): Promise<Record<string, string | null>> {
  // The shell hands them to the main window before its scripts run; asking
  // would hold the first render for a call that comes back with the same.
  const given = typeof window === "undefined" ? undefined : window.__halvanePageSettings;
  if (given !== null && typeof given === "object" && !Array.isArray(given)) return Promise.resolve({ ...given });
  return send<Record<string, string | null>>("app.page_settings");
}

/** Opens an http(s), mailto: or tel: address with the user's default handler. */
export const openUrl = (url: string) => send("shell.open", { path: url });

/** Shows the native folder chooser; resolves with the chosen path or null. */
export const openFolderDialog = (options: { title?: string; defaultPath?: string } = {}) =>
  send<string | null>("dialog.open", { directory: true, ...options });

export const autostart = {
  enable: () => send("autostart.enable"),
  disable: () => send("autostart.disable"),
  isEnabled: () => send<boolean>("autostart.is_enabled"),
};

/** Opens or closes the web inspector (the shell allows it only with --devtools). */
export const toggleDevtools = () => send("webview.internal_toggle_devtools");

/** The system clipboard's text (null when it holds none). */
export const readClipboardText = () => send<string | null>("clipboard.read_text");
export const writeClipboardText = (text: string) => send<null>("clipboard.write_text", { text });

// ---- drag regions --------------------------------------------------------

const INTERACTIVE = "button, a, input, select, textarea, [data-no-drag]";

/** Makes every element marked data-drag-region move the window on a primary
 * press and toggle maximize on a double click. */
export function installDragRegions(doc: Document = document): void {
  doc.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest("[data-drag-region]") || e.target.closest(INTERACTIVE)) return;
    e.preventDefault();
    if (e.detail === 2) void appWindow.toggleMaximize().catch(() => {});
    else void appWindow.startDragging().catch(() => {});
  });
}
