// The hero's animated background: entries orbiting on three rings, one of
// them highlighted in a card every 3 s with a line launched towards it.

import { useEffect, useMemo, useRef, useState } from "react";
import { useT } from "@/i18n";
import { ballPosition, FEATURE_SHOWCASE, HIGHLIGHT_MS, inRightSector, LAUNCH_MS, ORBIT_RADII, ROTATION_STEP_DEG, ROTATION_TICK_MS } from "./showcase";

// The balls turn by a CSS animation of their common container (one turn in
// 21.6 s); the page re-reads the angle only every 250 ms for what depends on
// it (which balls pulse, where the launching line starts).
const ANGLE_READ_MS = 250;
const TURN_MS = (360 / ROTATION_STEP_DEG) * ROTATION_TICK_MS;

const LAUNCH_DX = 250;
const LAUNCH_DY = -120;
const LAUNCH_LENGTH = Math.hypot(LAUNCH_DX, LAUNCH_DY);
const LAUNCH_ANGLE = (Math.atan2(LAUNCH_DY, LAUNCH_DX) * 180) / Math.PI;

function ShowcaseCard({ index, leaving, onLeft }: { index: number; leaving?: boolean; onLeft?: () => void }) {
  const t = useT();
  const entry = FEATURE_SHOWCASE[index];
  const Icon = entry.icon;
  return (
    <div
      className={`absolute top-8 right-12 ${leaving ? "hv-card-out" : "hv-card-in"}`}
      onAnimationEnd={(e) => leaving && e.target === e.currentTarget && onLeft?.()}
      data-testid={leaving ? undefined : "showcase-card"}
      data-entry={index}
    >
      <div className="hv-glow absolute -inset-6 rounded-[40px]" style={{ background: `radial-gradient(closest-side, ${entry.ball}40, ${entry.ball}20 60%, transparent)` }} />
      {Array.from({ length: 12 }, (_, i) => (
        <div key={i} className="pointer-events-none absolute top-1/2 left-1/2 h-0 w-1" style={{ transform: `rotate(${i * 30}deg)`, transformOrigin: "50% 0" }}>
          <div className="hv-ray w-1 rounded-full" style={{ background: `linear-gradient(to bottom, ${entry.ball}, transparent)`, animationDelay: `${i * 0.08}s` }} />
        </div>
      ))}
      <div className="relative flex items-center gap-3 rounded-2xl border border-white/15 bg-slate-900/85 p-3 pr-5">
        <div className={`flex h-16 w-16 shrink-0 items-center justify-center rounded-xl bg-gradient-to-br ${entry.gradient}`}>
          <Icon size={30} className="text-white" />
        </div>
        <span className="max-w-[240px] text-base leading-snug font-bold text-balance text-white" data-testid={leaving ? undefined : "showcase-title"}>{t(entry.key)}</span>
        <span className="hv-dot absolute right-2 bottom-2 h-3 w-3 rounded-full" style={{ background: entry.ball }} />
      </div>
    </div>
  );
}

/** At rest (see motion.ts) the showcase keeps its place and runs no timer. */
export function FeatureShowcase({ resting = false }: { resting?: boolean }) {
  const [elapsed, setElapsed] = useState(0);
  const angle = ((elapsed / ROTATION_TICK_MS) * ROTATION_STEP_DEG) % 360;
  const [active, setActive] = useState(0);
  const [launching, setLaunching] = useState(false);
  const [leavingCard, setLeavingCard] = useState<number | null>(null);
  const streaks = useMemo(() => [Math.random() * 100, Math.random() * 100], []);
  const launchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (resting) return;
    const spin = setInterval(() => setElapsed((t) => t + ANGLE_READ_MS), ANGLE_READ_MS);
    const highlight = setInterval(() => {
      setActive((current) => {
        setLeavingCard(current);
        return (current + 1) % FEATURE_SHOWCASE.length;
      });
      setLaunching(true);
      if (launchTimer.current) clearTimeout(launchTimer.current);
      launchTimer.current = setTimeout(() => {
        launchTimer.current = null;
        setLaunching(false);
      }, LAUNCH_MS);
    }, HIGHLIGHT_MS);
    return () => {
      clearInterval(spin);
      clearInterval(highlight);
      if (launchTimer.current) {
        clearTimeout(launchTimer.current);
        launchTimer.current = null;
        setLaunching(false);
      }
    };
  }, [resting]);

  const activePos = ballPosition(active, angle);
  const activeBall = FEATURE_SHOWCASE[active].ball;

  return (
    <div className="absolute inset-0 overflow-hidden bg-slate-900" data-testid="feature-showcase" data-angle={angle} data-active={active}>
      <div className="absolute inset-0 bg-gradient-to-br from-blue-900/30 via-transparent to-purple-900/30" />
      <div
        className="absolute inset-0"
        style={{
          backgroundImage:
            "linear-gradient(rgba(34,211,238,0.1) 0.5px, transparent 0.5px), linear-gradient(90deg, rgba(34,211,238,0.1) 0.5px, transparent 0.5px)",
          backgroundSize: "40px 40px",
        }}
      />
      <div className="hv-streak" style={{ left: `${streaks[0]}%` }} />
      <div className="hv-streak" style={{ left: `${streaks[1]}%`, animationDelay: "4s" }} />

      <div className="absolute top-1/2 left-1/2">
        <div
          className="absolute h-40 w-40 -translate-x-1/2 -translate-y-1/2 rounded-full"
          style={{ background: "radial-gradient(closest-side, rgba(34,211,238,0.3), rgba(168,85,247,0.3) 50%, transparent)" }}
        />
        {ORBIT_RADII.map((r) => (
          <div key={r} className="absolute rounded-full border border-cyan-400/30" style={{ width: r * 2, height: r * 2, left: -r, top: -r }} />
        ))}
        <div className="hv-spin absolute top-0 left-0" style={{ animationDuration: `${TURN_MS}ms` }}>
        {FEATURE_SHOWCASE.map((entry, n) => {
          const p = ballPosition(n, angle);
          const base = ballPosition(n, 0);
          const isActive = n === active;
          const pulse = !isActive && inRightSector(p.angle);
          return (
            <div
              key={n}
              className="absolute"
              style={{ left: base.x, top: base.y, opacity: isActive ? 0 : 1, transition: "opacity 0.3s" }}
              data-ball={n}
            >
              {pulse && <div className="hv-ripple absolute -top-1.5 -left-1.5 h-3 w-3 rounded-full" style={{ background: entry.ball }} />}
              <div
                className={`absolute h-3 w-3 rounded-full ${pulse ? "hv-ball-pulse" : "-translate-x-1/2 -translate-y-1/2"}`}
                style={{ background: entry.ball, boxShadow: `0 0 10px ${entry.ball}` }}
              />
            </div>
          );
        })}
        </div>
        {launching && (
          <div className="absolute" style={{ left: activePos.x, top: activePos.y }} data-testid="launch-line">
            <div
              className="hv-launch absolute h-2 rounded-full"
              style={{ width: LAUNCH_LENGTH, background: activeBall, opacity: 0.4, boxShadow: `0 0 8px ${activeBall}`, ["--hv-angle" as string]: `${LAUNCH_ANGLE}deg`, top: -4 }}
            />
            <div
              className="hv-launch absolute h-[3px] rounded-full"
              style={{ width: LAUNCH_LENGTH, background: activeBall, ["--hv-angle" as string]: `${LAUNCH_ANGLE}deg`, top: -1.5 }}
            />
          </div>
        )}
      </div>

      {leavingCard !== null && leavingCard !== active && <ShowcaseCard key={`out-${leavingCard}`} index={leavingCard} leaving onLeft={() => setLeavingCard(null)} />}
      <ShowcaseCard key={active} index={active} />
    </div>
  );
}
