// The help centre: the tutorial, customer service, the website and the
// expert services that support offers.

import { ArrowLeft, BookOpen, Bug, ExternalLink, Globe, HardDrive, Headphones, MessageCircle, Monitor, PhoneCall, Wrench, type LucideIcon } from "lucide-react";
import { useState } from "react";
import { useNavigate } from "@/router/router";
import { APP_CONFIG, CUSTOMER_SERVICE, supportContactValue } from "@/config/app-config";
import { openExternalUrl } from "@/config/helpers";
import { CustomerServiceDialog } from "@/features/support";
import { msg, useT, type MessageKey } from "@/i18n";

const EXPERT_SERVICES: { icon: LucideIcon; title: MessageKey; desc: MessageKey }[] = [
  { icon: Monitor, title: msg("help.expert_remote_deploy"), desc: msg("help.expert_remote_deploy_desc") },
  { icon: Wrench, title: msg("help.expert_ai_config"), desc: msg("help.expert_ai_config_desc") },
  { icon: Bug, title: msg("help.expert_troubleshoot"), desc: msg("help.expert_troubleshoot_desc") },
  { icon: HardDrive, title: msg("help.expert_env_setup"), desc: msg("help.expert_env_setup_desc") },
  { icon: Globe, title: msg("help.expert_network"), desc: msg("help.expert_network_desc") },
  { icon: PhoneCall, title: msg("help.expert_voice_guide"), desc: msg("help.expert_voice_guide_desc") },
];

export function HelpPage() {
  const t = useT();
  const navigate = useNavigate();
  const [supportOpen, setSupportOpen] = useState(false);
  const supportLine = CUSTOMER_SERVICE.workHours !== "" ? CUSTOMER_SERVICE.workHours : CUSTOMER_SERVICE.email;
  // What this build has no address for is left out.
  const hasSupport = supportContactValue() !== "";
  const guideUrl = APP_CONFIG.website.guideUrl;
  const officialUrl = APP_CONFIG.website.officialUrl;

  return (
    <div className="min-h-full bg-gradient-to-b from-slate-100 to-white text-slate-800" data-testid="help-page">
      <div className="mx-auto max-w-4xl p-6">
        <button onClick={() => navigate("/")} className="mb-4 flex items-center gap-1.5 text-sm text-slate-500 hover:text-slate-800" data-testid="back-home">
          <ArrowLeft size={16} /> {t("common.back_home")}
        </button>
        <div className="space-y-5 rounded-2xl border border-slate-200 bg-white p-6 shadow-sm">
          <h1 className="text-xl font-bold text-slate-900">{t("help.title")}</h1>

          {guideUrl !== "" && (
          <button
            data-testid="help-tutorial"
            onClick={() => void openExternalUrl(guideUrl)}
            className="flex w-full items-center gap-4 rounded-card bg-gradient-to-r from-blue-500 to-cyan-500 p-4 text-left transition-opacity hover:opacity-95"
          >
            <span className="flex h-11 w-11 shrink-0 items-center justify-center rounded-lg bg-white/20">
              <BookOpen size={22} className="text-white" />
            </span>
            <span className="min-w-0 flex-1">
              <span className="block font-bold text-white">{t("help.tutorial")}</span>
              <span className="block text-sm text-blue-100">{t("help.tutorial_desc")}</span>
            </span>
            <ExternalLink size={18} className="text-white/80" />
          </button>
          )}

          <div className="grid grid-cols-2 gap-4">
            {hasSupport && (
            <button data-testid="help-online-service" onClick={() => setSupportOpen(true)} className="group flex items-start gap-3 rounded-card border border-slate-200 p-4 text-left transition-colors hover:border-blue-300">
              <MessageCircle size={20} className="mt-0.5 shrink-0 text-slate-400 group-hover:text-blue-500" />
              <span className="min-w-0">
                <span className="block font-bold">{t("help.online_service")}</span>
                <span className="block text-sm [overflow-wrap:anywhere] text-slate-500">{supportLine}</span>
              </span>
            </button>
            )}
            {officialUrl !== "" && (
            <button data-testid="help-website" onClick={() => void openExternalUrl(officialUrl)} className="group flex items-start gap-3 rounded-card border border-slate-200 p-4 text-left transition-colors hover:border-blue-300">
              <ExternalLink size={20} className="mt-0.5 shrink-0 text-slate-400 group-hover:text-blue-500" />
              <span className="min-w-0">
                <span className="block font-bold">{t("help.website")}</span>
                <span className="block text-sm text-slate-500">{t("help.website_desc")}</span>
              </span>
            </button>
            )}
          </div>

          <section>
            <div className="mb-3 flex items-baseline gap-2">
              <Headphones size={18} className="self-center text-slate-600" />
              <h2 className="font-bold">{t("help.expert_title")}</h2>
              <span className="text-xs text-slate-400">{t("help.expert_subtitle")}</span>
            </div>
            <div className="grid grid-cols-2 gap-3">
              {EXPERT_SERVICES.map(({ icon: Icon, title, desc }) => (
                <div key={title} className="flex items-start gap-3 rounded-card bg-slate-50 p-3">
                  <Icon size={18} className="mt-0.5 shrink-0 text-blue-500" />
                  <div>
                    <div className="hv-phrases text-sm font-bold">{t(title)}</div>
                    <div className="hv-phrases text-xs text-slate-500">{t(desc)}</div>
                  </div>
                </div>
              ))}
            </div>
          </section>

          {hasSupport && (
          <section className="flex items-center gap-4 rounded-card border border-blue-200 bg-gradient-to-r from-blue-50 to-cyan-50 p-4">
            <div className="min-w-0 flex-1">
              <div className="font-bold">{t("help.need_more_help")}</div>
              <div className="text-sm text-slate-500">{t("help.contact_support_desc")}</div>
            </div>
            <button data-testid="help-contact" onClick={() => setSupportOpen(true)} className="shrink-0 rounded-control bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700">
              {t("help.contact_support")}
            </button>
          </section>
          )}
        </div>
      </div>
      <CustomerServiceDialog open={supportOpen} onClose={() => setSupportOpen(false)} />
    </div>
  );
}
