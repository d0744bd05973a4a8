// The hero's still ground, drawn once into a canvas (again when the hero
// changes size): the dark fill, the diagonal tint, the grid, the glow at the
// centre and the three rings. Without a GPU every frame of the moving parts
// repaints whatever lies under them; one opaque picture costs a copy there,
// where the same ground made of gradients, a tiled grid and bordered circles
// cost most of each frame.

import { useLayoutEffect, useRef } from "react";
import { ORBIT_RADII } from "./showcase";

// Elements with these classes tell the colours exactly as the stylesheet has them.
const PROBES = {
  fill: "bg-slate-900",
  tintFrom: "bg-blue-900/30",
  tintFromClear: "bg-blue-900/0",
  tintTo: "bg-purple-900/30",
  tintToClear: "bg-purple-900/0",
  ring: "bg-cyan-400/30",
} as const;
const GRID = "rgba(34,211,238,0.1)";
const GRID_STEP = 40;
const GLOW_RADIUS = 80;

function colours(host: HTMLElement): Record<keyof typeof PROBES, string> {
  const out = {} as Record<keyof typeof PROBES, string>;
  for (const [name, className] of Object.entries(PROBES) as [keyof typeof PROBES, string][]) {
    const probe = document.createElement("span");
    probe.className = className;
    probe.style.display = "none";
    host.appendChild(probe);
    out[name] = getComputedStyle(probe).backgroundColor;
    probe.remove();
  }
  return out;
}

function draw(canvas: HTMLCanvasElement) {
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  const scale = window.devicePixelRatio || 1;
  const ctx = width && height ? canvas.getContext("2d", { alpha: false }) : null;
  if (!ctx) return;
  canvas.width = Math.round(width * scale);
  canvas.height = Math.round(height * scale);
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  const c = colours(canvas.parentElement ?? document.body);
  ctx.fillStyle = c.fill;
  ctx.fillRect(0, 0, width, height);
  // "to bottom right": the middle of the tint runs through the other two corners.
  const diagonal = Math.hypot(width, height);
  const half = (width * height) / diagonal;
  const [dx, dy] = [height / diagonal, width / diagonal];
  const tint = ctx.createLinearGradient(width / 2 - dx * half, height / 2 - dy * half, width / 2 + dx * half, height / 2 + dy * half);
  tint.addColorStop(0, c.tintFrom);
  tint.addColorStop(0.5, c.tintFromClear);
  tint.addColorStop(0.5, c.tintToClear);
  tint.addColorStop(1, c.tintTo);
  ctx.fillStyle = tint;
  ctx.fillRect(0, 0, width, height);
  ctx.fillStyle = GRID;
  for (let x = 0; x < width; x += GRID_STEP) ctx.fillRect(x, 0, 0.5, height);
  for (let y = 0; y < height; y += GRID_STEP) ctx.fillRect(0, y, width, 0.5);
  const [cx, cy] = [width / 2, height / 2];
  const glow = ctx.createRadialGradient(cx, cy, 0, cx, cy, GLOW_RADIUS);
  glow.addColorStop(0, "rgba(34,211,238,0.3)");
  glow.addColorStop(0.5, "rgba(168,85,247,0.3)");
  glow.addColorStop(1, "rgba(168,85,247,0)");
  ctx.fillStyle = glow;
  ctx.fillRect(cx - GLOW_RADIUS, cy - GLOW_RADIUS, 2 * GLOW_RADIUS, 2 * GLOW_RADIUS);
  ctx.strokeStyle = c.ring;
  ctx.lineWidth = 1;
  for (const r of ORBIT_RADII) {
    ctx.beginPath();
    ctx.arc(cx, cy, r - 0.5, 0, 2 * Math.PI);
    ctx.stroke();
  }
}

export function HeroGround() {
  const ref = useRef<HTMLCanvasElement>(null);
  useLayoutEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    draw(canvas);
    if (typeof ResizeObserver === "undefined") return;
    let size = `${canvas.clientWidth}x${canvas.clientHeight}`;
    const watch = new ResizeObserver(() => {
      const now = `${canvas.clientWidth}x${canvas.clientHeight}`;
      if (now !== size) draw(canvas);
      size = now;
    });
    watch.observe(canvas);
    return () => watch.disconnect();
  }, []);
  return <canvas ref={ref} className="absolute inset-0 h-full w-full" data-testid="hero-ground" aria-hidden />;
}
