// How to reach the maker's support: one section per configured channel
// (e-mail in this edition), then the service hours when there are any.

import { Check, Clock, Copy, ExternalLink, Headphones, Mail, MessageCircle, ScanLine, X } from "lucide-react";
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { openUrl } from "@/bridge";
import { Modal } from "@/components/Modal";
import { toast } from "@/components/toast";
import { CUSTOMER_SERVICE } from "@/config/app-config";
import { useT } from "@/i18n";
import { copyText } from "@/lib/clipboard";

const open = (url: string) => void openUrl(url).catch(() => {});

export function CustomerServiceDialog({ open: isOpen, onClose }: { open: boolean; onClose: () => void }) {
  const t = useT();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const cs = CUSTOMER_SERVICE;
  const has = (channel: string) => cs.channels.includes(channel);

  async function copy(e: MouseEvent, text: string, successText: string) {
    e.stopPropagation();
    if (!(await copyText(text))) {
      toast.error(t("customer_service.copy_failed"));
      return;
    }
    setCopied(true);
    toast.success(successText);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, 2000);
  }

  const copyLabel = (label: string) =>
    copied ? (
      <>
        <Check size={16} /> {t("common.copied")}
      </>
    ) : (
      <>
        <Copy size={16} /> {label}
      </>
    );

  return (
    <Modal open={isOpen} onClose={onClose} zIndex={99999} labelledBy="cs-title" testId="customer-service" className="w-[440px] overflow-hidden rounded-panel bg-white shadow-2xl">
      <div className="flex items-center gap-3 bg-gradient-to-r from-slate-800 to-slate-900 px-5 py-4">
        <Headphones size={20} className="text-blue-400" />
        <h2 id="cs-title" className="flex-1 text-base font-bold text-white">
          {t("customer_service.title")}
        </h2>
        <button
          aria-label="close"
          data-testid="customer-service-close"
          onClick={onClose}
          className="flex h-7 w-7 items-center justify-center rounded-full bg-white/10 text-white/80 hover:bg-white/20 hover:text-white"
        >
          <X size={16} />
        </button>
      </div>
      <div className="space-y-4 p-6 text-slate-800">
        {has("email") && cs.email !== "" && (
          <section className="rounded-card border border-slate-200 p-4" data-testid="cs-email">
            <div className="mb-2 flex items-center gap-2 font-semibold">
              <Mail size={18} className="text-orange-500" /> {t("customer_service.email_title")}
            </div>
            <p className="mb-3 text-sm text-slate-500">{t("customer_service.email_desc")}</p>
            <div className="mb-1 text-xs text-slate-400">{t("customer_service.email_address")}</div>
            <div className="mb-4 text-lg font-bold [overflow-wrap:anywhere] text-slate-900" data-testid="cs-email-address">
              {cs.email}
            </div>
            <div className="grid grid-cols-2 gap-2">
              <button
                data-testid="cs-email-copy"
                onClick={(e) => void copy(e, cs.email, t("customer_service.email_copied"))}
                className="flex items-center justify-center gap-1.5 rounded-control bg-gradient-to-r from-accent-from to-accent-to px-3 py-2 text-sm font-medium text-white hover:opacity-90"
              >
                {copyLabel(t("customer_service.email_copy"))}
              </button>
              <button
                data-testid="cs-email-send"
                onClick={() => open(`mailto:${cs.email}`)}
                className="flex items-center justify-center gap-1.5 rounded-control border border-slate-300 bg-white px-3 py-2 text-sm font-medium text-slate-700 hover:bg-slate-50"
              >
                <ExternalLink size={16} /> {t("customer_service.email_send")}
              </button>
            </div>
          </section>
        )}
        {has("wechat") && (
          <section className="rounded-card border border-slate-200 p-4" data-testid="cs-wechat">
            <div className="mb-3 flex items-center gap-2 font-semibold">
              <ScanLine size={18} className="text-green-500" /> {t("customer_service.wechat", "WeChat")}
              <span className="rounded-full bg-gradient-to-r from-accent-from to-accent-to px-2 py-0.5 text-[10px] text-white">{t("common.recommend")}</span>
            </div>
            <div className="mb-3 flex items-center gap-4">
              <img src={cs.wechatQrImage} alt={t("customer_service.wechat_qr_alt", "QR code")} className="h-40 w-40" />
              <p className="text-sm text-slate-600">
                {t("customer_service.wechat_instruction", "").split("\n").map((line, i) => (
                  <span key={i}>
                    {line}
                    {i === 0 && <br />}
                  </span>
                ))}
              </p>
            </div>
            <button onClick={() => open(cs.wechatLink)} className="w-full rounded-control bg-green-500 py-2 text-sm font-medium text-white">
              {t("customer_service.wechat_dialog", "Start a chat")}
            </button>
            <p className="mt-2 text-[11px] text-slate-400">{t("customer_service.wechat_note", "")}</p>
          </section>
        )}
        {has("qq") && cs.qq !== "" && (
          <section className="rounded-card border border-slate-200 p-4" data-testid="cs-qq">
            <div className="mb-2 flex items-center gap-2 font-semibold">
              <MessageCircle size={18} className="text-blue-500" /> {t("customer_service.qq", "QQ")}
            </div>
            <div className="mb-1 text-xs text-slate-400">{t("customer_service.qq_number", "QQ")}</div>
            <div className="mb-4 text-lg font-bold tracking-wider">{cs.qq}</div>
            <div className="grid grid-cols-2 gap-2">
              <button
                onClick={(e) => void copy(e, cs.qq, t("customer_service.qq_copied", "Copied"))}
                className="flex items-center justify-center gap-1.5 rounded-control bg-gradient-to-r from-accent-from to-accent-to py-2 text-sm text-white"
              >
                {copyLabel(t("common.copy"))}
              </button>
              <button onClick={() => open(cs.qqLink)} className="rounded-control border border-slate-300 py-2 text-sm text-slate-700">
                {t("customer_service.qq_online", "Chat online")}
              </button>
            </div>
          </section>
        )}
        {(cs.workHours !== "" || cs.note !== "") && (
          <section className="flex gap-3 rounded-card bg-slate-100 p-4 text-sm" data-testid="cs-hours">
            <Clock size={18} className="mt-0.5 text-slate-500" />
            <div>
              <div className="font-semibold">{t("customer_service.service_hours", "Service hours")}</div>
              <div className="text-slate-600">{cs.workHours}</div>
              <div className="text-slate-500">{cs.note}</div>
            </div>
          </section>
        )}
      </div>
    </Modal>
  );
}
