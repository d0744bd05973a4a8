// Runs before every vitest file: rendered trees are unmounted after each test,
// and every language's texts are at hand from the start.
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { loadAllCatalogues } from "@/i18n/catalog";

await loadAllCatalogues();

afterEach(() => cleanup());
