// @vitest-environment node
// Japanese texts in narrow boxes (the home page's feature cards, the deploy
// wizard's step labels, the dashboard's navigation, the expert services of
// the help page and panel) wrap between phrases.
// The engine of the window has no phrase breaking of its own, so the boxes
// keep Japanese words whole (word-break: keep-all on .hv-phrases) and the
// texts carry their break points: spaces or zero-width spaces between
// phrases. No run without a break point may be longer than a short phrase,
// else keep-all has nowhere to break it and it is cut anywhere again.

import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import ja from "../locales/ja.json";

const IN_NARROW_BOXES = [
  ...["auto_pc", "web_report", "track_trend", "organize_files", "remote_phone", "more"].map((k) => `home.feature_${k}`),
  ...["env_check", "download", "install", "config", "health_check", "complete"].map((k) => `deploy.step_${k}`),
  ...["home", "ai_model", "channels", "skills", "config", "help"].map((k) => `dashboard.nav_${k}`),
  ...["remote_deploy", "ai_config", "troubleshoot", "env_setup", "network", "voice_guide"].flatMap((k) => [`help.expert_${k}`, `help.expert_${k}_desc`]),
];
const LONGEST_PHRASE = 9;

const text = (key: string) => {
  const [ns, k] = key.split(".");
  return (ja as Record<string, Record<string, string>>)[ns][k];
};

describe("Japanese texts in narrow boxes", () => {
  it.each(IN_NARROW_BOXES)("%s breaks only between phrases", (key) => {
    const runs = text(key).split(/[\s\u200B]+/);
    const tooLong = runs.filter((r) => [...r].length > LONGEST_PHRASE);
    expect(tooLong, text(key)).toEqual([]);
    // A break point never stands at either end or twice in a row.
    expect(runs.every((r) => r.length > 0)).toBe(true);
    // A plain space between a Latin word and the Japanese one it belongs to
    // ("Web サイト", "1 対 1") would be a break point inside the word: a no-break space.
    expect(text(key)).not.toMatch(/[A-Za-z0-9] [^\sA-Za-z]/);
  });

  it("the boxes keep words whole, with the engine's phrase breaking where it has it", () => {
    const css = readFileSync(new URL("../styles.css", import.meta.url), "utf8").replace(/\s+/g, " ");
    expect(css).toContain(":lang(ja) .hv-phrases { word-break: keep-all;");
    expect(css).toContain("@supports (word-break: auto-phrase) { :lang(ja) .hv-phrases { word-break: auto-phrase; } }");
  });
});
