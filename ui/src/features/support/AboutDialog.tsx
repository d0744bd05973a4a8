// The product's name, tagline, version and maker.

import { X } from "lucide-react";
import { useEffect, useState } from "react";
import { getVersion } from "@/bridge";
import { AppLogo } from "@/components/AppLogo";
import { Modal } from "@/components/Modal";
import { APP_CONFIG } from "@/config/app-config";

export function AboutDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [version, setVersion] = useState("");
  useEffect(() => {
    if (!open) return;
    let alive = true;
    setVersion("");
    getVersion().then(
      (v) => alive && setVersion(String(v)),
      () => alive && setVersion(""),
    );
    return () => {
      alive = false;
    };
  }, [open]);

  return (
    <Modal open={open} onClose={onClose} zIndex={9999} closeOnEscape labelledBy="about-title" testId="about" className="w-[360px] rounded-panel border border-white/10 bg-slate-800 px-8 pt-10 pb-8 text-center shadow-2xl">
      <button
        aria-label="close"
        data-testid="about-close"
        onClick={onClose}
        className="absolute top-3 right-3 flex h-7 w-7 items-center justify-center rounded-full text-white/50 hover:bg-white/10 hover:text-white"
      >
        <X size={16} />
      </button>
      <div className="flex flex-col items-center">
        <AppLogo size={64} />
        <h2 id="about-title" className="mt-4 text-xl font-bold text-white">
          {APP_CONFIG.brand.productName}
        </h2>
        <p className="mt-1 text-sm text-white/60">{APP_CONFIG.brand.tagline}</p>
        <span className="mt-4 rounded-full bg-white/10 px-3 py-1 font-mono text-xs text-white/80" data-testid="about-version">
          {version ? `v${version}` : "..."}
        </span>
        <p className="mt-6 text-xs text-white/30" data-testid="about-copyright">
          © {new Date().getFullYear()} {APP_CONFIG.brand.companyName}. All rights reserved.
        </p>
      </div>
    </Modal>
  );
}
