// The pop-up main menu under the title bar's menu button. From the keyboard:
// the first entry has the focus when it opens, the arrow keys (and Home, End)
// move between entries, Enter runs one and Escape closes the menu.

import { BookOpen, Globe, Info, Headphones, Power, RefreshCw, Settings, type LucideIcon } from "lucide-react";
import { forwardRef, useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { APP_CONFIG, supportContactValue } from "@/config/app-config";
import { useI18n, useT, languageLabel } from "@/i18n";

export interface MenuActions {
  customerService(): void;
  tutorial(): void;
  website(): void;
  about(): void;
  settings(): void;
  redeploy(): void;
  exit(): void;
  chooseLanguage(code: string): void;
  toggleLanguages(): void;
}

interface MainMenuProps {
  position: { top: number; right: number };
  languagesExpanded: boolean;
  actions: MenuActions;
  /** Escape: closes the menu (the caller gives the focus back to the menu button). */
  onClose(): void;
}

function onMenuKey(e: KeyboardEvent<HTMLDivElement>, onClose: () => void) {
  const items = [...e.currentTarget.querySelectorAll<HTMLElement>('[role^="menuitem"]')];
  const at = items.indexOf(document.activeElement as HTMLElement);
  const move = (i: number) => items[(i + items.length) % items.length]?.focus();
  switch (e.key) {
    case "ArrowDown":
      move(at + 1);
      break;
    case "ArrowUp":
      move(at < 0 ? -1 : at - 1);
      break;
    case "Home":
      move(0);
      break;
    case "End":
      move(-1);
      break;
    case "Enter":
    case " ":
      if (at < 0) return;
      items[at].click();
      break;
    case "Escape":
      onClose();
      break;
    default:
      return;
  }
  e.preventDefault();
  e.stopPropagation();
}

function Entry({ icon: Icon, iconClass, label, onClick, className = "", trailing, testId }: {
  icon: LucideIcon;
  iconClass: string;
  label: string;
  onClick(): void;
  className?: string;
  trailing?: ReactNode;
  testId: string;
}) {
  return (
    <button
      role="menuitem"
      data-testid={testId}
      onClick={onClick}
      className={`flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left text-sm transition-colors hover:bg-white/10 ${className}`}
    >
      <Icon size={16} className={`shrink-0 ${iconClass}`} />
      <span className="min-w-0 flex-1 truncate">{label}</span>
      {trailing}
    </button>
  );
}

const Separator = () => <div className="mx-2 my-1 h-px bg-white/10" />;

export const MainMenu = forwardRef<HTMLDivElement, MainMenuProps>(function MainMenu({ position, languagesExpanded, actions, onClose }, ref) {
  const t = useT();
  const first = useRef<HTMLDivElement | null>(null);
  useEffect(() => first.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus(), []);
  const { language, offered, loadOffered } = useI18n();
  // The other languages' texts are fetched when the menu opens, not with the
  // page (a window that never changes its language never holds them), and
  // are at hand by the time a language is picked from it.
  useEffect(() => void loadOffered(), [loadOffered]);
  return (
    <div
      ref={(el) => {
        first.current = el;
        if (typeof ref === "function") ref(el);
        else if (ref) ref.current = el;
      }}
      role="menu"
      aria-orientation="vertical"
      onKeyDown={(e) => onMenuKey(e, onClose)}
      data-testid="main-menu"
      className="fixed z-[9999] w-56 rounded-xl border border-white/10 bg-slate-800 p-1.5 text-white shadow-2xl"
      style={{ top: position.top, right: position.right }}
    >
      {/* Entries whose address this build does not have are left out. */}
      {supportContactValue() !== "" && (
        <Entry testId="menu-customer-service" icon={Headphones} iconClass="text-blue-400" label={t("menu.customer_service")} onClick={actions.customerService} />
      )}
      {APP_CONFIG.website.guideUrl !== "" && (
        <Entry testId="menu-tutorial" icon={BookOpen} iconClass="text-green-400" label={t("menu.tutorial")} onClick={actions.tutorial} />
      )}
      {APP_CONFIG.website.officialUrl !== "" && (
        <Entry testId="menu-website" icon={Globe} iconClass="text-cyan-400" label={t("menu.official_website")} onClick={actions.website} />
      )}
      <Entry
        testId="menu-language"
        icon={Globe}
        iconClass="text-purple-400"
        label={t("menu.language")}
        onClick={actions.toggleLanguages}
        trailing={<span className="shrink-0 text-xs text-white/50">{languageLabel(language)}</span>}
      />
      {languagesExpanded && (
        <div className="mb-1 ml-7 space-y-0.5" data-testid="language-list">
          {offered.map((l) => {
            const current = l.code === language;
            return (
              <button
                key={l.code}
                role="menuitemradio"
                aria-checked={current}
                data-lang={l.code}
                onClick={() => actions.chooseLanguage(l.code)}
                className={`flex w-full items-center rounded-lg px-3 py-1.5 text-left text-sm transition-colors ${
                  current ? "bg-blue-500/20 text-blue-300" : "text-white/80 hover:bg-white/10"
                }`}
              >
                <span className="w-4 shrink-0">{current ? "✓" : ""}</span>
                {l.label}
              </button>
            );
          })}
        </div>
      )}
      <Separator />
      <Entry testId="menu-about" icon={Info} iconClass="text-slate-400" label={t("menu.about")} onClick={actions.about} />
      <Entry testId="menu-settings" icon={Settings} iconClass="text-slate-400" label={t("menu.settings")} onClick={actions.settings} />
      <Entry testId="menu-redeploy" icon={RefreshCw} iconClass="text-blue-400" className="text-blue-400" label={t("menu.redeploy")} onClick={actions.redeploy} />
      <Separator />
      <Entry testId="menu-exit" icon={Power} iconClass="text-red-400" className="text-red-400" label={t("menu.exit")} onClick={actions.exit} />
    </div>
  );
});
