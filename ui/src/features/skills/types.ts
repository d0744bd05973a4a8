// The registry records as the back end's skill commands answer them.

export interface SkillSummary {
  slug: string;
  displayName: string | null;
  summary: string | null;
  version: string | null;
  score: number | null;
  updatedAt: number | null;
  downloadCount: number | null;
  author: string | null;
}

export interface SearchResponse {
  results: SkillSummary[];
  nextCursor: string | null;
}

export interface SkillDetail {
  slug: string;
  displayName: string | null;
  summary: string | null;
  author: string | null;
  license: string | null;
  downloadCount: number | null;
  stars: number | null;
  version: string | null;
  tessalyUrl: string | null;
}

export type SortField = "downloads" | "stars" | "updatedAt";

export interface BrowseOptions {
  sort: SortField;
  highlightedOnly: boolean;
  nonSuspiciousOnly: boolean;
}
