import { readFileSync } from "node:fs";
import { describe, expect, expectTypeOf, it } from "vitest";
import { backEndEvents, call, commands, type ArgsOf, type PayloadOf, type ResultOf } from "./index";

// The back end's command table as printed by `halvane_invoke --describe`;
// the CTest test command_table_matches_page sets this path, and that of its
// event list (`--describe-events`).
const tableFile = process.env.HALVANE_COMMAND_TABLE;
const eventFile = process.env.HALVANE_EVENT_TABLE;

describe("typed command module", () => {
  it.skipIf(!tableFile)("matches the back end's command table", () => {
    const table = JSON.parse(readFileSync(tableFile!, "utf8")) as { name: string; mode: string; args: unknown; result: unknown }[];
    const fromBackEnd = Object.fromEntries(table.map((c) => [c.name, { mode: c.mode, args: c.args, result: c.result }]));
    expect(commands).toEqual(fromBackEnd);
    // The same order, so that both read alike.
    expect(Object.keys(commands)).toEqual(table.map((c) => c.name));
  });

  it.skipIf(!eventFile)("matches the back end's events", () => {
    const list = JSON.parse(readFileSync(eventFile!, "utf8")) as { name: string; payload: unknown }[];
    expect(backEndEvents).toEqual(Object.fromEntries(list.map((e) => [e.name, e.payload])));
  });

  it("types arguments and results from the descriptor", () => {
    expectTypeOf<ArgsOf<"greet">>().toEqualTypeOf<{ name: string }>();
    expectTypeOf<ResultOf<"greet">>().toEqualTypeOf<string>();
    expectTypeOf<ArgsOf<"download_to_file">>().toEqualTypeOf<{
      url: string;
      destPath: string;
      step: number;
      sha256?: string | null;
    }>();
    expectTypeOf<ResultOf<"check_dependency">>().toEqualTypeOf<{
      installed: boolean;
      version: string | null;
      meets_requirement: boolean;
      system_available?: boolean | null;
    }>();
    expectTypeOf<ResultOf<"run_doctor">>().toEqualTypeOf<{ check: string; status: string; message: string }[]>();
    expectTypeOf<ResultOf<"request_exit">>().toEqualTypeOf<null>();
    // A nested record: its defaulted members may be left out but are never null.
    expectTypeOf<ArgsOf<"tessaly_search">>().toEqualTypeOf<{
      query: string;
      limit?: number | null;
      cursor?: string | null;
      options?: {
        sort?: "downloads" | "stars" | "updatedAt";
        highlightedOnly?: boolean;
        nonSuspiciousOnly?: boolean;
      } | null;
    }>();
    expectTypeOf<PayloadOf<"deploy:log">>().toEqualTypeOf<{ line: string; i18n_key?: string | null; i18n_params?: unknown }>();
    expectTypeOf(call<"get_app_settings">).toBeCallableWith("get_app_settings");
  });

  it("sends the call through the bridge", async () => {
    const posted: unknown[] = [];
    window.webkit = {
      messageHandlers: {
        halvane: {
          postMessage: (m: unknown) => {
            const { call, args } = m as { call: string; args: string };
            posted.push({ call, args: JSON.parse(args) });
            return Promise.resolve({ ok: true, value: "Hello" }) as never;
          },
        },
      },
    };
    try {
      await expect(call("greet", { name: "x" })).resolves.toBe("Hello");
      await call("get_app_version");
      expect(posted).toEqual([
        { call: "greet", args: { name: "x" } },
        { call: "get_app_version", args: {} },
      ]);
    } finally {
      delete window.webkit;
    }
  });
});
