// The AI providers that the model panel offers. Their API origins are build
// settings (the same ones the back end verifies keys with), read at the time
// of use; the paths below are added to them.

import { pageSetting } from "@/config/settings";
import { msg, type MessageKey } from "@/i18n";

export interface DashboardProvider {
  id: string;
  nameKey: string;
  logo: string;
  recommended: boolean;
  free: boolean;
  descKey: MessageKey;
  defaultModel: string;
  defaultEndpoint: string;
  authChoice: string;
  compatibility: string;
  registerUrl: string;
  apiKeyUrl: string;
}

interface ProviderRow {
  id: string;
  name: string;
  logo: string;
  recommended: boolean;
  free: boolean;
  descKey: MessageKey;
  defaultModel: string;
  setting: string;
  path: string;
}

// Sign-up and API-key pages are settings too: PROVIDER_<X>_SIGNUP_URL and
// PROVIDER_<X>_KEYS_URL beside PROVIDER_<X>_BASE.
const ROWS: ProviderRow[] = [
  { id: "openai", name: "OpenAI", logo: "/assets/ai-logos/openai.svg", recommended: true, free: false, descKey: msg("dashboard.provider_openai_desc"), defaultModel: "gpt-4o", setting: "PROVIDER_OPENAI_BASE", path: "/v1" },
  { id: "gemini", name: "Google Gemini", logo: "/assets/ai-logos/gemini.svg", recommended: false, free: true, descKey: msg("dashboard.provider_gemini_desc"), defaultModel: "gemini-2.0-flash", setting: "PROVIDER_GEMINI_BASE", path: "/v1beta/openai" },
  { id: "deepseek", name: "DeepSeek", logo: "/assets/ai-logos/deepseek.svg", recommended: false, free: false, descKey: msg("dashboard.provider_deepseek_desc"), defaultModel: "deepseek-chat", setting: "PROVIDER_DEEPSEEK_BASE", path: "/v1" },
  { id: "claude", name: "Anthropic Claude", logo: "/assets/ai-logos/claude.svg", recommended: false, free: false, descKey: msg("dashboard.provider_claude_desc"), defaultModel: "claude-sonnet-4-20250514", setting: "PROVIDER_CLAUDE_BASE", path: "/v1" },
  { id: "azure-foundry", name: "Microsoft Foundry", logo: "/assets/ai-logos/azure-foundry.svg", recommended: false, free: false, descKey: msg("dashboard.provider_azure_foundry_desc"), defaultModel: "gpt-4o", setting: "PROVIDER_AZURE_FOUNDRY_BASE", path: "" },
];

function trimSlashes(origin: string): string {
  return origin.replace(/\/+$/, "");
}

/** The provider table in display order, with the current settings. A provider
 * whose origin is not configured has an empty default endpoint. */
export function dashboardProviders(lookup: (name: string) => string = pageSetting): DashboardProvider[] {
  return ROWS.map((r) => {
    const origin = trimSlashes(lookup(r.setting));
    const signUp = lookup(`${r.setting.replace(/_BASE$/, "")}_SIGNUP_URL`);
    const keys = lookup(`${r.setting.replace(/_BASE$/, "")}_KEYS_URL`);
    return {
      id: r.id,
      nameKey: r.name,
      logo: r.logo,
      recommended: r.recommended,
      free: r.free,
      descKey: r.descKey,
      defaultModel: r.defaultModel,
      defaultEndpoint: origin ? origin + r.path : "",
      authChoice: "custom-api-key",
      compatibility: "openai",
      registerUrl: signUp,
      apiKeyUrl: r.id === "azure-foundry" ? signUp || keys : keys,
    };
  });
}

/** The host name of an address, "" when it is none. */
function hostOf(url: string): string {
  try {
    return new URL(url).hostname;
  } catch {
    return "";
  }
}

/** The id of the first provider whose API host occurs anywhere in the base URL text; null when none does. */
export function recogniseProvider(baseUrl: string | null | undefined, providers: DashboardProvider[] = dashboardProviders()): string | null {
  if (typeof baseUrl !== "string" || baseUrl === "") return null;
  for (const p of providers) {
    const host = hostOf(p.defaultEndpoint);
    if (host && baseUrl.includes(host)) return p.id;
  }
  return null;
}

export function findProvider(id: string | null, providers: DashboardProvider[] = dashboardProviders()): DashboardProvider | undefined {
  return id === null ? undefined : providers.find((p) => p.id === id);
}
