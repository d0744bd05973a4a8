// Runs before every vitest file: rendered trees are unmounted after each test.
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => cleanup());
