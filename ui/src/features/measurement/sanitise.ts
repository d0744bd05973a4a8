// Tracked parameters come from screens and may carry outside text (error
// messages, queries, targets). Before they leave the page, anything that
// looks like a key, token or credential is replaced and every text is cut
// to the collection service's limit for a parameter value.

import type { Params, ParamValue } from "./types";

/** The collection service keeps at most this many characters of a value. */
export const MAX_PARAM_TEXT = 100;
export const REDACTED = "***";

// A parameter whose name says it holds a secret is never sent as it is.
const SECRET_NAME = /(^|_)(api_?key|key|token|secret|password|passwd|pwd|credential|credentials|authorization|auth|cookie)($|_)/i;

const SECRET_PATTERNS: Array<[RegExp, string]> = [
  // "Bearer <token>", "Basic <token>"
  [/\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]{6,}/gi, `$1 ${REDACTED}`],
  // key=value and key: value pairs whose name says secret (query strings, headers, JSON)
  [
    /\b(api[_-]?key|x-api-key|key|access[_-]?token|refresh[_-]?token|token|secret|client[_-]?secret|api[_-]?secret|password|passwd|pwd|authorization)("?\s*[:=]\s*"?)((?:(?:Bearer|Basic)\s+)?[^\s"'&,;)}]+)/gi,
    `$1$2${REDACTED}`,
  ],
  // provider keys with a known prefix
  [/\b(sk|pk|rk|ak)-[A-Za-z0-9_-]{12,}/g, REDACTED],
  [/\bAIza[0-9A-Za-z_-]{20,}/g, REDACTED],
  [/\b(ghp|gho|ghs|ghu|xox[abpr])[-_][A-Za-z0-9-]{10,}/g, REDACTED],
  // JSON web tokens
  [/\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{4,}/g, REDACTED],
  // long opaque runs mixing letters and digits (32 or more characters)
  [/\b(?=[A-Za-z0-9_-]*\d)(?=[A-Za-z0-9_-]*[A-Za-z])[A-Za-z0-9_-]{32,}\b/g, REDACTED],
];

/** Replaces credential-like parts of a text. */
export function redactSecrets(text: string): string {
  let out = text;
  for (const [re, by] of SECRET_PATTERNS) out = out.replace(re, by);
  return out;
}

/** Cuts a text to `max` characters without splitting a surrogate pair. */
export function cutText(text: string, max = MAX_PARAM_TEXT): string {
  const chars = Array.from(text);
  return chars.length <= max ? text : chars.slice(0, max).join("");
}

export function sanitiseValue(name: string, value: ParamValue): ParamValue {
  if (typeof value !== "string") return value;
  if (SECRET_NAME.test(name) && value !== "") return REDACTED;
  return cutText(redactSecrets(value));
}

/** A copy of the parameters with every text value made safe to send. */
export function sanitiseParams(params: Params | undefined): Params | undefined {
  if (!params) return params;
  const out: Params = {};
  for (const [k, v] of Object.entries(params)) out[k] = sanitiseValue(k, v);
  return out;
}
