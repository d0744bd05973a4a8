// Every event a page listens to, with its payload's type (the same
// descriptors as the commands'). `backEndEvents` is the back end's side,
// generated from its event list (backEndEvents.ts); `pageEvents` come from
// the shell itself (the tray) or from another page (the popup window).
import { backEndEvents } from "./backEndEvents";
import type { WireType } from "./types";

export { backEndEvents };

export const pageEvents = {
  "tray-check-update": "null",
  "popup-shown": "null",
  "popup-closed": "null",
  "popup-clicked": { fields: [{ key: "action", type: "string", required: true }, { key: "target", type: "string", required: true }] },
  "popup-dismissed": { fields: [{ key: "type", type: "string", required: true }, { key: "dismissDays", type: "u32", required: false }] },
} as const satisfies Record<string, WireType>;
