// The entries that orbit in the home page's hero, and the orbit arithmetic.

import {
  Calendar, Cloud, Code, Database, Download, FileText, FolderOpen, Globe, Image, Mail, Music, Newspaper,
  Smartphone, Trash2, TrendingUp, Video, type LucideIcon,
} from "lucide-react";
import { msg, type MessageKey } from "@/i18n";

export interface ShowcaseEntry {
  key: MessageKey;
  icon: LucideIcon;
  /** Tailwind gradient stops of the card's tile. */
  gradient: string;
  ball: string;
}

export const FEATURE_SHOWCASE: readonly ShowcaseEntry[] = [
  { key: msg("feature_showcase.auto_install_software"), icon: Download, gradient: "from-blue-500 to-cyan-500", ball: "#3b82f6" },
  { key: msg("feature_showcase.smart_uninstall"), icon: Trash2, gradient: "from-purple-500 to-pink-500", ball: "#a855f7" },
  { key: msg("feature_showcase.stock_tracker"), icon: TrendingUp, gradient: "from-green-500 to-emerald-500", ball: "#22c55e" },
  { key: msg("feature_showcase.news_tracker"), icon: Newspaper, gradient: "from-orange-500 to-red-500", ball: "#f97316" },
  { key: msg("feature_showcase.batch_email"), icon: Mail, gradient: "from-blue-500 to-indigo-500", ball: "#6366f1" },
  { key: msg("feature_showcase.organize_desktop"), icon: FolderOpen, gradient: "from-yellow-500 to-orange-500", ball: "#eab308" },
  { key: msg("feature_showcase.remote_control"), icon: Smartphone, gradient: "from-pink-500 to-rose-500", ball: "#ec4899" },
  { key: msg("feature_showcase.auto_browse"), icon: Globe, gradient: "from-cyan-500 to-blue-500", ball: "#06b6d4" },
  { key: msg("feature_showcase.work_report"), icon: FileText, gradient: "from-indigo-500 to-purple-500", ball: "#8b5cf6" },
  { key: msg("feature_showcase.smart_reminder"), icon: Calendar, gradient: "from-red-500 to-pink-500", ball: "#ef4444" },
  { key: msg("feature_showcase.batch_image"), icon: Image, gradient: "from-purple-500 to-indigo-500", ball: "#a855f7" },
  { key: msg("feature_showcase.auto_music"), icon: Music, gradient: "from-green-500 to-teal-500", ball: "#14b8a6" },
  { key: msg("feature_showcase.video_convert"), icon: Video, gradient: "from-blue-500 to-purple-500", ball: "#3b82f6" },
  { key: msg("feature_showcase.code_deploy"), icon: Code, gradient: "from-orange-500 to-red-500", ball: "#f97316" },
  { key: msg("feature_showcase.data_backup"), icon: Database, gradient: "from-teal-500 to-cyan-500", ball: "#14b8a6" },
  { key: msg("feature_showcase.cloud_sync"), icon: Cloud, gradient: "from-sky-500 to-blue-500", ball: "#0ea5e9" },
];

export const ORBIT_RADII = [120, 160, 200] as const;
export const ROTATION_STEP_DEG = 0.5;
export const ROTATION_TICK_MS = 30;
export const HIGHLIGHT_MS = 3000;
export const LAUNCH_MS = 800;
export const SLOGAN_MS = 3500;
export const SLOGAN_FADE_MS = 500;
export const SLOGAN_COUNT = 6;

/** Where entry n stands at the common angle: its ring, its angle (0-360) and its offset from the centre. */
export function ballPosition(n: number, commonAngle: number, count = FEATURE_SHOWCASE.length) {
  const ring = n % ORBIT_RADII.length;
  const onRing = Math.floor((count - 1 - ring) / ORBIT_RADII.length) + 1;
  const indexOnRing = Math.floor(n / ORBIT_RADII.length);
  const angle = (((commonAngle + (360 / onRing) * indexOnRing) % 360) + 360) % 360;
  const rad = (angle * Math.PI) / 180;
  const r = ORBIT_RADII[ring];
  return { ring, angle, x: Math.cos(rad) * r, y: Math.sin(rad) * r };
}

/** Balls in the right-hand sector (above 315 or below 45 degrees) pulse. */
export const inRightSector = (angle: number) => angle > 315 || angle < 45;
