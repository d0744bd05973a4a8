// What the model panel shows for a failed key verification: the back end's
// error text matched against the known failures, first match wins.

import { msg, type MessageKey } from "@/i18n";

export type VerifyMessage = { key: MessageKey; params?: Record<string, string> } | { text: string };

/** The message for a verification error text; `name` is the provider's display name, `model` the model verified. */
export function verifyErrorMessage(error: string, name: string, model: string): VerifyMessage {
  const lower = error.toLowerCase();
  if (error.includes("402") || lower.includes("insufficient balance"))
    return { key: msg("dashboard.api_valid_insufficient"), params: { name } };
  if (error.includes("401") || lower.includes("invalid api key") || lower.includes("authentication"))
    return { key: msg("dashboard.api_invalid") };
  if (error.includes("404")) return { key: msg("dashboard.model_not_found"), params: { model } };
  if (error.includes("429")) return { key: msg("dashboard.rate_limit") };
  return { text: error };
}
