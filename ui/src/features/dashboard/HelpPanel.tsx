// The dashboard's help panel: tutorial, expert services and support.

import { BookOpen, Headphones, Wrench } from "lucide-react";
import { openUrl } from "@/bridge";
import { APP_CONFIG, CUSTOMER_SERVICE, supportContactValue } from "@/config/app-config";
import { openExternalUrl } from "@/config/helpers";
import { EventCode, reportEvent, trackEvent } from "@/features/measurement";
import { msg, useT } from "@/i18n";
import { Card } from "./ui";

const EXPERT_SERVICES = [
  [msg("help.expert_remote_deploy"), msg("help.expert_remote_deploy_desc")],
  [msg("help.expert_ai_config"), msg("help.expert_ai_config_desc")],
  [msg("help.expert_troubleshoot"), msg("help.expert_troubleshoot_desc")],
  [msg("help.expert_env_setup"), msg("help.expert_env_setup_desc")],
  [msg("help.expert_network"), msg("help.expert_network_desc")],
  [msg("help.expert_voice_guide"), msg("help.expert_voice_guide_desc")],
] as const;

function openTutorial() {
  reportEvent(EventCode.OPEN_HELP);
  trackEvent("feature_open", { feature: "help" });
  void openExternalUrl(APP_CONFIG.website.guideUrl);
}

function contactSupport() {
  reportEvent(EventCode.OPEN_CUSTOMER_SERVICE);
  trackEvent("feature_open", { feature: "customer_service" });
  const target = CUSTOMER_SERVICE.channels.includes("email") ? `mailto:${CUSTOMER_SERVICE.email}` : CUSTOMER_SERVICE.qqLink;
  if (target && target !== "mailto:") void openUrl(target).catch(() => {});
}

export function HelpPanel() {
  const t = useT();
  const hours = CUSTOMER_SERVICE.workHours || CUSTOMER_SERVICE.email;
  return (
    <div className="space-y-gap-4 p-gap-6">
      <h2 className="text-xl font-semibold">{t("dashboard.help_title")}</h2>
      {APP_CONFIG.website.guideUrl !== "" && (
      <button
        className="flex w-full items-center gap-gap-4 rounded-card border border-primary/40 bg-primary/10 p-gap-4 text-left hover:bg-primary/15"
        onClick={openTutorial}
        data-testid="tutorial"
      >
        <BookOpen className="h-8 w-8 shrink-0 text-primary-ink" />
        <span>
          <span className="block font-semibold">{t("dashboard.tutorial")}</span>
          <span className="block text-sm text-ink-muted">{t("dashboard.tutorial_desc")}</span>
        </span>
      </button>
      )}
      <Card>
        <div className="mb-gap-3 flex flex-wrap items-baseline gap-x-gap-2">
          <h3 className="font-semibold">{t("dashboard.expert_service")}</h3>
          <span className="text-xs text-ink-muted">{t("dashboard.expert_subtitle")}</span>
        </div>
        <div className="grid grid-cols-2 gap-gap-3">
          {EXPERT_SERVICES.map(([title, desc]) => (
            <div key={title} className="flex items-start gap-gap-2 rounded-control bg-surface-raised/50 p-gap-3">
              <Wrench className="mt-0.5 h-4 w-4 shrink-0 text-amber-400" />
              <div className="min-w-0">
                <p className="hv-phrases text-sm font-medium">{t(title)}</p>
                <p className="hv-phrases text-xs text-ink-muted">{t(desc)}</p>
              </div>
            </div>
          ))}
        </div>
      </Card>
      {supportContactValue() !== "" && (
      <Card className="flex items-center justify-between gap-gap-4">
        <div className="flex min-w-0 items-center gap-gap-3">
          <Headphones className="h-6 w-6 shrink-0 text-ink-muted" />
          <div className="min-w-0">
            <p className="font-semibold">{t("dashboard.need_more_help")}</p>
            {hours && (
              <p className="truncate text-xs text-ink-muted">
                {t("dashboard.service_hours")} {hours}
              </p>
            )}
          </div>
        </div>
        <button className="shrink-0 rounded-control bg-primary-strong px-gap-4 py-2 text-sm font-medium text-white hover:bg-primary-deep" onClick={contactSupport}>
          {t("dashboard.contact_support")}
        </button>
      </Card>
      )}
    </div>
  );
}
