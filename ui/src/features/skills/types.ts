// The registry records as the back end's skill commands answer them.
import type { ArgsOf, ResultOf } from "@/api";

export type SearchResponse = ResultOf<"tessaly_search">;
export type SkillSummary = SearchResponse["results"][number];
export type SkillDetail = ResultOf<"tessaly_get_detail">;

export type SortField = NonNullable<NonNullable<ArgsOf<"tessaly_search">["options"]>["sort"]>;

export interface BrowseOptions {
  sort: SortField;
  highlightedOnly: boolean;
  nonSuspiciousOnly: boolean;
}
