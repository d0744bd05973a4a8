// The configuration step's provider choices and the port field's rules.

export interface DeployProvider {
  id: string;
  /** A catalogue key, or a plain name shown as it stands. */
  nameKey: string;
  authChoice: string;
  baseUrl?: string;
  modelId?: string;
  compatibility?: string;
}

/** Origins of the providers' endpoints, from the build settings. */
export interface ProviderOrigins {
  openai: string;
  gemini: string;
  deepseek: string;
  anthropic: string;
  azureFoundry: string;
}

/** The provider choices; a provider whose origin is not configured gets no base address. */
export function deployProviders(o: ProviderOrigins): DeployProvider[] {
  const custom = (id: string, nameKey: string, origin: string, path: string, modelId: string): DeployProvider => ({
    id,
    nameKey,
    authChoice: "custom-api-key",
    baseUrl: origin ? `${origin.replace(/\/+$/, "")}${path}` : undefined,
    modelId,
    compatibility: "openai",
  });
  return [
    { id: "skip", nameKey: "deploy.skip_config", authChoice: "skip" },
    custom("openai", "OpenAI", o.openai, "/v1", "gpt-4o"),
    custom("gemini", "Google Gemini", o.gemini, "/v1beta/openai", "gemini-2.0-flash"),
    custom("deepseek", "deploy.provider_deepseek", o.deepseek, "/v1", "deepseek-chat"),
    custom("claude", "Anthropic Claude", o.anthropic, "/v1", "claude-sonnet-4-20250514"),
    custom("azure-foundry", "Microsoft Foundry", o.azureFoundry, "", "gpt-4o"),
  ];
}

export const DEFAULT_GATEWAY_PORT = 18789;

export interface PortCheck {
  available: boolean;
  suggested_port: number;
}

/** The port the form keeps after a check: the suggestion when the port is taken. */
export const portAfterCheck = (port: number, check: PortCheck): number => (check.available ? port : check.suggested_port);

export interface OnboardArgs {
  authChoice: string;
  apiKey: string | null;
  baseUrl: string | null;
  modelId: string | null;
  compatibility: string | null;
  port: number;
  installDaemon: boolean;
  korvexBin: string | null;
}

export function onboardArgs(provider: DeployProvider | undefined, apiKey: string, port: number, korvexBin: string): OnboardArgs {
  return {
    authChoice: provider?.authChoice ?? "skip",
    apiKey: apiKey === "" ? null : apiKey,
    baseUrl: provider?.baseUrl ?? null,
    modelId: provider?.modelId ?? null,
    compatibility: provider?.compatibility ?? null,
    port,
    installDaemon: true,
    korvexBin: korvexBin === "" ? null : korvexBin,
  };
}
