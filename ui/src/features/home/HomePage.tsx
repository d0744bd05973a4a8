// The first screen on a machine without a deployment: the animated hero with
// rotating slogans, six feature cards and the button that starts the wizard.

import { Bot, FileText, FolderOpen, Plus, Smartphone, TrendingUp, type LucideIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useNavigate } from "@/router/router";
import { EventCode, reportEvent, trackEvent } from "@/features/measurement";
import bulb from "@/assets/slogans/bulb.png";
import fire from "@/assets/slogans/fire.png";
import rocket from "@/assets/slogans/rocket.png";
import star from "@/assets/slogans/star.png";
import target from "@/assets/slogans/target.png";
import voltage from "@/assets/slogans/voltage.png";
import { msg, useT, type MessageKey } from "@/i18n";
import { FeatureShowcase } from "./FeatureShowcase";
import { useHeroResting } from "./motion";
import { SLOGAN_COUNT, SLOGAN_FADE_MS, SLOGAN_MS } from "./showcase";

const FEATURE_CARDS: { key: MessageKey; icon: LucideIcon; gradient: string }[] = [
  { key: msg("home.feature_auto_pc"), icon: Bot, gradient: "from-red-500 to-orange-500" },
  { key: msg("home.feature_web_report"), icon: FileText, gradient: "from-orange-500 to-red-500" },
  { key: msg("home.feature_track_trend"), icon: TrendingUp, gradient: "from-red-500 to-pink-500" },
  { key: msg("home.feature_organize_files"), icon: FolderOpen, gradient: "from-orange-500 to-red-500" },
  { key: msg("home.feature_remote_phone"), icon: Smartphone, gradient: "from-red-500 to-orange-500" },
  { key: msg("home.feature_more"), icon: Plus, gradient: "from-orange-500 to-red-500" },
];

const sloganKey = (i: number) => `home.slogan_${i + 1}` as MessageKey;
/** The picture before each slogan (tools/copy_slogan_icons.py), in the slogans' order. */
const SLOGAN_ICONS = [rocket, voltage, target, star, bulb, fire];

function useSlogans(resting: boolean) {
  const [index, setIndex] = useState(0);
  const [leaving, setLeaving] = useState(false);
  const swap = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (resting) return;
    const timer = setInterval(() => {
      setLeaving(true);
      swap.current = setTimeout(() => {
        swap.current = null;
        setIndex((i) => (i + 1) % SLOGAN_COUNT);
        setLeaving(false);
      }, SLOGAN_FADE_MS);
    }, SLOGAN_MS);
    return () => {
      clearInterval(timer);
      if (swap.current) {
        // A slogan caught fading out comes back rather than staying hidden.
        clearTimeout(swap.current);
        swap.current = null;
        setLeaving(false);
      }
    };
  }, [resting]);
  return { index, leaving };
}

export function HomePage() {
  const t = useT();
  const navigate = useNavigate();
  const resting = useHeroResting();
  const slogan = useSlogans(resting);

  const deploy = () => {
    reportEvent(EventCode.ENTER_DEPLOY);
    trackEvent("page_view", { page: "deploy" });
    navigate("/deploy");
  };

  return (
    <div className="flex h-full flex-col" data-testid="home-page">
      <section className={`relative h-48 shrink-0 overflow-hidden ${resting ? "hv-rest" : ""}`} data-testid="hero" data-resting={resting}>
        <FeatureShowcase resting={resting} />
        <div className="absolute top-1/2 left-8 max-w-[min(28rem,calc(100%-28rem))] -translate-y-1/2">
          <h1 className="text-3xl leading-tight font-bold text-balance text-white">
            {t("home.hero_title")}{" "}
            <span className="bg-gradient-to-r from-orange-400 via-red-400 to-pink-400 bg-clip-text text-transparent">{t("home.hero_highlight")}</span>
          </h1>
          <div className="mt-2 h-14 overflow-hidden">
            <p key={slogan.index} className={`text-sm text-balance text-slate-300 ${slogan.leaving ? "hv-slogan-out" : "hv-slogan-in"}`} data-testid="slogan" data-index={slogan.index}>
              <img src={SLOGAN_ICONS[slogan.index]} alt="" className="hv-slogan-icon" /> {t(sloganKey(slogan.index))}
            </p>
          </div>
        </div>
      </section>
      <section className="flex min-h-0 flex-1 flex-col overflow-auto bg-gradient-to-b from-slate-100 to-white p-8">
        <div className="mb-8 grid grid-cols-3 gap-3">
          {FEATURE_CARDS.map(({ key, icon: Icon, gradient }) => (
            <div key={key} className="group hv-card-shadow flex items-center gap-3 rounded-card border border-slate-200 bg-white p-4">
              <div className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-lg bg-gradient-to-br ${gradient} transition-transform group-hover:scale-110`}>
                <Icon size={20} className="text-white" />
              </div>
              <span className="hv-phrases text-sm leading-snug font-bold text-balance text-slate-800">{t(key)}</span>
            </div>
          ))}
        </div>
        <div className="flex min-h-20 flex-1 items-center justify-center">
          <button
            data-testid="deploy-button"
            onClick={deploy}
            className="rounded-2xl bg-gradient-to-r from-accent-from to-accent-to px-32 py-4 text-xl font-bold whitespace-nowrap text-white shadow-lg shadow-orange-500/40 transition-transform hover:scale-105"
          >
            {t("home.deploy_button")}
          </button>
        </div>
      </section>
    </div>
  );
}
