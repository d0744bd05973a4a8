// Plain helpers of the skill market: figures, grid columns and rows.

/** "0" for 0 or nothing; 1.5K from a thousand, 2.3M from a million; the integer below. */
export function formatCount(n: number | null | undefined): string {
  if (n === null || n === undefined || n === 0 || !Number.isFinite(n)) return "0";
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}K`;
  return String(n);
}

/** Columns of the result grid for the width of its own box. */
export function gridColumns(width: number): number {
  if (width >= 900) return 3;
  if (width >= 560) return 2;
  return 1;
}

/** The results cut into rows of `columns` entries. */
export function chunkRows<T>(items: readonly T[], columns: number): T[][] {
  const n = Math.max(1, Math.floor(columns));
  const rows: T[][] = [];
  for (let i = 0; i < items.length; i += n) rows.push(items.slice(i, i + n));
  return rows;
}

/** The command a user can run by hand when an install failed. */
export function manualInstallCommand(slug: string): string {
  return `korvex skills install ${slug}`;
}

/**
 * Whether a slug may be offered as part of a command line: the back end's
 * rule (not empty or ".", no '/', '\', ':', "..", control characters, no
 * leading '-') plus no blanks or shell characters, so the copied text is one
 * plain argument.
 */
export function slugSafeForCommand(slug: string): boolean {
  if (slug === "" || slug === "." || slug.startsWith("-") || slug.includes("..")) return false;
  // eslint-disable-next-line no-control-regex
  if (/[/\\:\u0000-\u001f\u007f-\u009f]/.test(slug)) return false;
  return /^[\p{L}\p{N}._~@+-]+$/u.test(slug);
}

/** The registry page of a skill: the detail's own link, else <origin>/skills/<slug>. */
export function skillPageUrl(tessalyUrl: string | null | undefined, origin: string, slug: string): string {
  if (tessalyUrl) return tessalyUrl;
  if (!origin) return "";
  return `${origin.replace(/\/+$/, "")}/skills/${slug}`;
}

/** Hands out tokens so that only the latest request's answer is applied. */
export class LatestOnly {
  private current = 0;
  next(): number {
    return ++this.current;
  }
  peek(): number {
    return this.current;
  }
  isLatest(token: number): boolean {
    return token === this.current;
  }
}
