// Every event a page listens to, with its payload's type (the same
// descriptors as the commands'). `backEndEvents` is the back end's side and is
// compared with the back end's event list by a test; `pageEvents` come from
// the shell itself (the tray) or from another page (the popup
// window).
import type { WireType } from "./types";

export const backEndEvents = {
  "deploy:log": { fields: [{ key: "line", type: "string", required: true }, { key: "i18n_key", type: { nullable: "string" }, required: false }, { key: "i18n_params", type: { nullable: "json" }, required: false }] },
  "deploy:progress": { fields: [{ key: "step", type: "u32", required: true }, { key: "percent", type: "f64", required: true }, { key: "speed_kbps", type: "f64", required: true }] },
  "deploy:error": { fields: [{ key: "step", type: "u32", required: true }, { key: "message", type: "string", required: true }] },
  "update-progress": { fields: [{ key: "downloaded", type: "u64", required: true }, { key: "total", type: "u64", required: true }, { key: "percent", type: "u32", required: true }, { key: "speed_kbps", type: "f64", required: true }] },
  "update-before-exit": "null",
} as const satisfies Record<string, WireType>;

export const pageEvents = {
  "tray-check-update": "null",
  "popup-shown": "null",
  "popup-closed": "null",
  "popup-clicked": { fields: [{ key: "action", type: "string", required: true }, { key: "target", type: "string", required: true }] },
  "popup-dismissed": { fields: [{ key: "type", type: "string", required: true }, { key: "dismissDays", type: "u32", required: false }] },
} as const satisfies Record<string, WireType>;
