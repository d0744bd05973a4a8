// The hero's animated background: entries orbiting on three rings, one of
// them highlighted in a card every 3 s with a line launched towards it.

import { memo, useCallback, useEffect, useMemo, useRef, useState, type AnimationEvent, type CSSProperties } from "react";
import { useT } from "@/i18n";
import { HeroGround } from "./HeroGround";
import { ballPosition, FEATURE_SHOWCASE, HIGHLIGHT_MS, inRightSector, ROTATION_STEP_DEG, ROTATION_TICK_MS } from "./showcase";

// The balls turn by a CSS animation of their common container (one turn in
// 21.6 s). The page keeps the same clock (the time the hero has moved) and
// renders only when something that depends on the angle changes: a ball
// entering or leaving the pulsing sector, or the next highlight. The elements
// stay in place from one highlight to the next; their animations restart by
// switching between two copies of the same keyframes.
const TURN_MS = (360 / ROTATION_STEP_DEG) * ROTATION_TICK_MS;
const angleAfter = (movedMs: number) => ((movedMs / ROTATION_TICK_MS) * ROTATION_STEP_DEG) % 360;

const LAUNCH_DX = 250;
const LAUNCH_DY = -120;
const LAUNCH_LENGTH = Math.hypot(LAUNCH_DX, LAUNCH_DY);
const LAUNCH_ANGLE = (Math.atan2(LAUNCH_DY, LAUNCH_DX) * 180) / Math.PI;

// The card's way out and in (styles.css): the first card comes in 0.25 s after
// the page starts, the next ones as soon as the previous one is out.
const CARD_OUT_S = 0.25;
const RAY_COUNT = 12;
const RAY_STEP_S = 0.08;
const RAY_WRAPPERS: CSSProperties[] = Array.from({ length: RAY_COUNT }, (_, i) => ({ transform: `rotate(${i * 30}deg)`, transformOrigin: "50% 0" }));
// A new card's glow, rays and dot start where they stood when each card was
// an element of its own, mounted as the previous one began leaving.
const startDelay = (s: number, swapped: boolean) => `${(s - (swapped ? CARD_OUT_S : 0)).toFixed(2)}s`;

/** Milliseconds the hero has moved so far: counted while it is not at rest. */
function useMotionClock(resting: boolean): () => number {
  const clock = useRef<{ before: number; since: number | null }>({ before: 0, since: null });
  useEffect(() => {
    if (resting) return;
    const c = clock.current;
    c.since = Date.now();
    return () => {
      if (c.since !== null) c.before += Date.now() - c.since;
      c.since = null;
    };
  }, [resting]);
  return useCallback(() => {
    const c = clock.current;
    return c.before + (c.since === null ? 0 : Date.now() - c.since);
  }, []);
}

/** Milliseconds until the next ball at `angle` enters or leaves the pulsing sector. */
export function msToNextSectorChange(angle: number): number {
  let degrees = 360;
  for (let n = 0; n < FEATURE_SHOWCASE.length; n++) {
    const a = ballPosition(n, angle).angle;
    const edge = inRightSector(a) ? 45 : 315;
    degrees = Math.min(degrees, (edge - a + 360) % 360);
  }
  // Just past the edge, where the ball counts as in (or out).
  return Math.ceil((degrees / 360) * TURN_MS) + 1;
}

const BALL_PLACES = FEATURE_SHOWCASE.map((entry, n) => {
  const base = ballPosition(n, 0);
  const place: CSSProperties = { left: base.x, top: base.y, transition: "opacity 0.3s" };
  return {
    shown: { ...place, opacity: 1 },
    hidden: { ...place, opacity: 0 },
    colour: { background: entry.ball } as CSSProperties,
    ball: { background: entry.ball, boxShadow: `0 0 10px ${entry.ball}` } as CSSProperties,
  };
});

const Ball = memo(function Ball({ n, pulse, hidden }: { n: number; pulse: boolean; hidden: boolean }) {
  const s = BALL_PLACES[n];
  return (
    <div className="absolute" style={hidden ? s.hidden : s.shown} data-ball={n} data-pulse={pulse || undefined}>
      {pulse && <div className="hv-ripple absolute -top-1.5 -left-1.5 h-3 w-3 rounded-full" style={s.colour} />}
      <div className={`absolute h-3 w-3 rounded-full ${pulse ? "hv-ball-pulse" : "-translate-x-1/2 -translate-y-1/2"}`} style={s.ball} />
    </div>
  );
});

/** The card shows entry `index`; `entered` counts the cards that came in after the first. */
const ShowcaseCard = memo(function ShowcaseCard({ index, entered, leaving, onLeft }: { index: number; entered: number; leaving: boolean; onLeft: () => void }) {
  const t = useT();
  const entry = FEATURE_SHOWCASE[index];
  const Icon = entry.icon;
  const swapped = entered > 0;
  // The second copy of each animation for every other card (styles.css).
  const b = entered % 2 ? "-b" : "";
  const onAnimationEnd = (e: AnimationEvent) => leaving && e.target === e.currentTarget && onLeft();
  return (
    <div
      className={`absolute top-8 right-12 ${leaving ? "hv-card-out" : swapped ? "hv-card-next" : "hv-card-in"}`}
      onAnimationEnd={onAnimationEnd}
      data-testid="showcase-card"
      data-entry={index}
      data-leaving={leaving || undefined}
    >
      <div
        className={`hv-glow${b} absolute -inset-6 rounded-[40px]`}
        style={{ background: `radial-gradient(closest-side, ${entry.ball}40, ${entry.ball}20 60%, transparent)`, animationDelay: startDelay(0, swapped) }}
      />
      {RAY_WRAPPERS.map((wrapper, i) => (
        <div key={i} className="pointer-events-none absolute top-1/2 left-1/2 h-0 w-1" style={wrapper}>
          <div
            className={`hv-ray${b} w-1 rounded-full`}
            style={{ background: `linear-gradient(to bottom, ${entry.ball}, transparent)`, animationDelay: startDelay(i * RAY_STEP_S, swapped) }}
          />
        </div>
      ))}
      <div className="relative flex items-center gap-3 rounded-2xl border border-white/15 bg-slate-900/85 p-3 pr-5">
        <div className={`flex h-16 w-16 shrink-0 items-center justify-center rounded-xl bg-gradient-to-br ${entry.gradient}`}>
          <Icon size={30} className="text-white" />
        </div>
        <span className="max-w-[240px] text-base leading-snug font-bold text-balance text-white" data-testid="showcase-title">{t(entry.key)}</span>
        <span className={`hv-dot${b} absolute right-2 bottom-2 h-3 w-3 rounded-full`} style={{ background: entry.ball, animationDelay: startDelay(0, swapped) }} />
      </div>
    </div>
  );
});

const LaunchLine = memo(function LaunchLine({ from, angle, launches }: { from: number; angle: number; launches: number }) {
  const p = ballPosition(from, angle);
  const colour = FEATURE_SHOWCASE[from].ball;
  const name = launches % 2 ? "hv-launch-b" : "hv-launch";
  return (
    <div className="absolute" style={{ left: p.x, top: p.y }} data-testid="launch-line" data-launch={launches}>
      <div
        className={`${name} absolute h-2 rounded-full`}
        style={{ width: LAUNCH_LENGTH, background: colour, opacity: 0.4, boxShadow: `0 0 8px ${colour}`, ["--hv-angle" as string]: `${LAUNCH_ANGLE}deg`, top: -4 }}
      />
      <div
        className={`${name} absolute h-[3px] rounded-full`}
        style={{ width: LAUNCH_LENGTH, background: colour, ["--hv-angle" as string]: `${LAUNCH_ANGLE}deg`, top: -1.5 }}
      />
    </div>
  );
});

/** At rest (see motion.ts) the showcase keeps its place and runs no timer. */
export function FeatureShowcase({ resting = false }: { resting?: boolean }) {
  const moved = useMotionClock(resting);
  const [active, setActive] = useState(0);
  // The entry on the card (the previous one while it leaves) and how many cards came in after the first.
  const [card, setCard] = useState({ index: 0, entered: 0 });
  // Where the last line was launched from (the active ball's place then, as an angle on its ring).
  const [launch, setLaunch] = useState<{ angle: number; count: number } | null>(null);
  const [sectorChecks, setSectorChecks] = useState(0);
  const angle = angleAfter(moved());

  useEffect(() => {
    if (resting) return;
    const highlight = setInterval(() => {
      setActive((current) => (current + 1) % FEATURE_SHOWCASE.length);
      setLaunch((l) => ({ angle: angleAfter(moved()), count: (l?.count ?? 0) + 1 }));
    }, HIGHLIGHT_MS);
    return () => clearInterval(highlight);
  }, [resting, moved]);

  // The next ball to enter or leave the sector re-renders the balls then.
  useEffect(() => {
    if (resting) return;
    const timer = setTimeout(() => setSectorChecks((n) => n + 1), msToNextSectorChange(angleAfter(moved())));
    return () => clearTimeout(timer);
  }, [resting, moved, sectorChecks]);

  const onLeft = useCallback(() => setCard((c) => ({ index: active, entered: c.entered + 1 })), [active]);

  const backdrop = useMemo(() => {
    const streaks = [Math.random() * 100, Math.random() * 100];
    return (
      <>
        <HeroGround />
        <div className="hv-streak" style={{ left: `${streaks[0]}%` }} />
        <div className="hv-streak" style={{ left: `${streaks[1]}%`, animationDelay: "4s" }} />
      </>
    );
  }, []);
  return (
    <div className="absolute inset-0 overflow-hidden bg-slate-900" data-testid="feature-showcase" data-angle={angle} data-active={active}>
      {backdrop}
      <div className="absolute top-1/2 left-1/2">
        <div className="hv-spin absolute top-0 left-0" style={SPIN_STYLE}>
          {FEATURE_SHOWCASE.map((_, n) => (
            <Ball key={n} n={n} hidden={n === active} pulse={n !== active && inRightSector(ballPosition(n, angle).angle)} />
          ))}
        </div>
        {launch && <LaunchLine from={active} angle={launch.angle} launches={launch.count} />}
      </div>
      <ShowcaseCard index={card.index} entered={card.entered} leaving={card.index !== active} onLeft={onLeft} />
    </div>
  );
}

const SPIN_STYLE: CSSProperties = { animationDuration: `${TURN_MS}ms` };
