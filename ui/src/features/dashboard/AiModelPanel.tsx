// The AI model panel: provider cards, the recommendation box, the model form,
// verification and saving.

import { useEffect, useMemo } from "react";
import { AlertTriangle, Check, CheckCircle2, Eye, EyeOff } from "lucide-react";
import { useT } from "@/i18n";
import { loadConfiguredModel, openProviderPage, saveModel, selectProvider, verifyKey } from "./controller";
import { dashboardProviders, findProvider, recogniseProvider } from "./providers";
import { setAi, useDashboardStore, type PanelMessage } from "./store";
import { Card, Spinner } from "./ui";

const inputClass =
  "w-full rounded-control border border-line bg-surface-raised px-gap-3 py-2 text-sm text-ink placeholder:text-ink-faint focus:border-primary focus:outline-none";

function Message({ message }: { message: PanelMessage }) {
  const t = useT();
  const text = message.key ? t(message.key, message.params) : (message.text ?? "");
  const ok = message.type === "success";
  return (
    <p className={`flex items-start gap-gap-2 break-words text-sm ${ok ? "text-green-400" : "text-red-400"}`} data-testid="ai-message" data-type={message.type}>
      {ok ? <CheckCircle2 className="mt-0.5 h-4 w-4 shrink-0" /> : <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" />}
      <span className="min-w-0">{text}</span>
    </p>
  );
}

function Field({ label, required, tip, children }: { label: string; required?: boolean; tip: string; children: React.ReactNode }) {
  const t = useT();
  return (
    <label className="block">
      <span className="mb-gap-1 flex items-center gap-gap-2 text-sm">
        {label}
        {required && <span className="rounded bg-red-500/20 px-1.5 text-[10px] text-red-300">{t("dashboard.required")}</span>}
      </span>
      {children}
      <span className="mt-gap-1 block text-xs text-ink-faint">{tip}</span>
    </label>
  );
}

export function AiModelPanel() {
  const t = useT();
  const ai = useDashboardStore((s) => s.ai);
  const providers = useMemo(() => dashboardProviders(), []);
  const provider = findProvider(ai.selected, providers);
  const configuredId = ai.configured ? recogniseProvider(ai.configured.baseUrl, providers) : null;
  const busy = ai.verifying || ai.saving;

  useEffect(() => {
    void loadConfiguredModel();
  }, []);

  const setForm = (patch: Partial<typeof ai.form>) => setAi({ form: { ...useDashboardStore.getState().ai.form, ...patch } });
  const name = (p: { nameKey: string }) => t(p.nameKey, p.nameKey);

  return (
    <div className="space-y-gap-4 p-gap-6">
      <div>
        <h2 className="text-xl font-semibold">{t("dashboard.ai_model_mgmt")}</h2>
        <p className="text-sm text-ink-muted">{t("dashboard.ai_model_desc")}</p>
      </div>
      <div className="flex flex-wrap items-baseline gap-x-gap-3 gap-y-gap-1">
        <span className="text-sm font-medium">⭐ {t("dashboard.recommended_platform")}</span>
        <span className="text-xs text-ink-muted">{t("dashboard.select_provider_hint")}</span>
      </div>
      <div className="grid grid-cols-2 gap-gap-3 lg:grid-cols-3 xl:grid-cols-4">
        {providers.map((p) => {
          const selected = p.id === ai.selected;
          const configured = !selected && p.id === configuredId;
          return (
            <button
              key={p.id}
              onClick={() => selectProvider(p.id)}
              data-testid={`provider-${p.id}`}
              data-selected={selected}
              className={`relative flex items-start gap-gap-3 rounded-card border bg-surface p-gap-3 text-left transition-colors hover:bg-surface-raised ${
                selected ? "border-primary ring-2 ring-primary" : configured ? "border-green-500" : "border-line"
              }`}
            >
              <img src={p.logo} alt="" className="h-10 w-10 shrink-0 rounded-control" />
              <span className="min-w-0 flex-1">
                <span className="flex flex-wrap items-center gap-gap-1 text-sm font-medium">
                  <span className="truncate">{name(p)}</span>
                  {p.free && <span className="rounded bg-emerald-500/20 px-1.5 text-[10px] text-emerald-300">{t("dashboard.free")}</span>}
                  {configured && (
                    <span className="rounded bg-green-500/20 px-1.5 text-[10px] text-green-300" data-testid="configured-badge">
                      {t("dashboard.configured")}
                    </span>
                  )}
                </span>
                <span className="mt-0.5 line-clamp-2 text-xs text-ink-muted">{t(p.descKey)}</span>
              </span>
              {selected && (
                <span className="absolute -right-1.5 -top-1.5 flex h-5 w-5 items-center justify-center rounded-full bg-primary-strong text-white">
                  <Check className="h-3 w-3" />
                </span>
              )}
            </button>
          );
        })}
      </div>

      {provider ? (
        <>
          <Card className="border-amber-500/30 bg-amber-500/5">
            <p className="mb-gap-2 text-sm font-medium">💡 {t("dashboard.strongly_recommended")}</p>
            <div className="flex items-start gap-gap-3">
              <img src={provider.logo} alt="" className="h-8 w-8 shrink-0 rounded-control" />
              <div className="min-w-0 text-sm">
                <p className="font-medium">{name(provider)}</p>
                <p className="text-ink-muted">
                  {provider.free ? (
                    <>
                      {t("dashboard.free_desc_prefix")}{" "}
                      <span className="rounded bg-red-500/80 px-1.5 text-xs text-white">{t("dashboard.free_personal_use")}</span>
                      {t("dashboard.free_desc_suffix")}
                    </>
                  ) : (
                    t("dashboard.paid_desc", { desc: t(provider.descKey) })
                  )}
                </p>
                <button className="mt-gap-2 block text-left text-primary-ink hover:underline" onClick={() => openProviderPage(provider.registerUrl)} data-testid="register-link">
                  → {t("dashboard.no_account", { name: name(provider) })}
                </button>
                <button className="mt-gap-1 block text-left text-primary-ink hover:underline" onClick={() => openProviderPage(provider.apiKeyUrl)}>
                  → {t("dashboard.has_account")}
                </button>
              </div>
            </div>
          </Card>
          <Card className="space-y-gap-4">
            <div>
              <h3 className="font-semibold">{t("dashboard.model_config")}</h3>
              <p className="text-xs text-ink-muted">{t("dashboard.model_config_desc")}</p>
            </div>
            <Field label={t("dashboard.model_name")} required tip={t("dashboard.model_name_tip")}>
              <input
                className={inputClass}
                value={ai.form.modelName}
                placeholder={t("dashboard.model_placeholder")}
                onChange={(e) => setForm({ modelName: e.target.value })}
                data-testid="model-name"
              />
            </Field>
            <Field label={t("dashboard.api_address")} tip={t("dashboard.api_address_tip")}>
              <input
                className={inputClass}
                value={ai.form.apiEndpoint}
                placeholder="https://api.example.com/v1/"
                onChange={(e) => setForm({ apiEndpoint: e.target.value })}
                data-testid="api-endpoint"
              />
            </Field>
            <Field label="API Key" required tip={t("dashboard.api_key_tip")}>
              <span className="relative block">
                <input
                  className={`${inputClass} pr-10`}
                  type={ai.keyVisible ? "text" : "password"}
                  autoComplete="off"
                  value={ai.form.apiKey}
                  placeholder="sk-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                  onChange={(e) => setForm({ apiKey: e.target.value })}
                  data-testid="api-key"
                />
                <button
                  type="button"
                  className="absolute right-2 top-1/2 -translate-y-1/2 p-1 text-ink-muted hover:text-ink"
                  onClick={(e) => {
                    e.preventDefault();
                    setAi({ keyVisible: !ai.keyVisible });
                  }}
                  aria-label="toggle key visibility"
                  data-testid="toggle-key"
                >
                  {ai.keyVisible ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
                </button>
              </span>
            </Field>
            <div className="flex flex-wrap gap-gap-3">
              <button
                className="flex items-center gap-gap-2 rounded-control border border-primary px-gap-4 py-2 text-sm text-primary-ink hover:bg-primary/10 disabled:cursor-not-allowed disabled:opacity-50"
                disabled={busy}
                onClick={() => void verifyKey(t)}
                data-testid="verify-key"
              >
                {ai.verifying && <Spinner />}
                {t(ai.verifying ? "dashboard.verifying" : "dashboard.verify_api")}
              </button>
              <button
                className="flex items-center gap-gap-2 rounded-control bg-primary-strong px-gap-4 py-2 text-sm font-medium text-white hover:bg-primary-deep disabled:cursor-not-allowed disabled:opacity-50"
                disabled={busy}
                onClick={() => void saveModel()}
                data-testid="save-model"
              >
                {ai.saving && <Spinner />}
                {t(ai.saving ? "dashboard.saving_restart" : "dashboard.save_model")}
              </button>
            </div>
            {ai.message && <Message message={ai.message} />}
            <div className="rounded-control bg-surface-raised/60 p-gap-3 text-xs text-ink-muted">
              <p className="mb-gap-1 font-medium text-ink">{t("dashboard.tips_title")}</p>
              <p>{t("dashboard.tips_content")}</p>
            </div>
          </Card>
        </>
      ) : (
        <div className="rounded-card border border-dashed border-line-strong p-gap-8 text-center" data-testid="no-provider">
          <p className="font-medium">{t("dashboard.select_provider_first")}</p>
          <p className="mt-gap-1 text-sm text-ink-muted">{t("dashboard.select_provider_first_hint")}</p>
        </div>
      )}
    </div>
  );
}
