// Runs before every vitest file: rendered trees are unmounted after each test,
// and every language's texts are at hand from the start.
import { cleanup, configure } from "@testing-library/preact";
import { afterEach, vi } from "vitest";
import { loadAllCatalogues } from "@/i18n/catalog";

await loadAllCatalogues();

afterEach(() => cleanup());

// Waiting for a state is no time limit: on a loaded machine the next frame may
// be seconds away, so a wait gives up only well after that (a test's own limit
// is longer still). The product's time limits are tested on fake timers.
const WAIT_MS = 15000;
configure({ asyncUtilTimeout: WAIT_MS });
const waitFor = vi.waitFor;
vi.waitFor = ((callback: Parameters<typeof waitFor>[0], options?: Parameters<typeof waitFor>[1]) =>
  waitFor(callback, typeof options === "number" ? options : { timeout: WAIT_MS, ...options })) as typeof waitFor;
