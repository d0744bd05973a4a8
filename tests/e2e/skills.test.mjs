// End-to-end test of the skill commands: the real binary's bridge and
// dispatcher against the fake skill registry on 127.0.0.1, with no Korvex
// deployed (so an install takes the registry's archive).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { bridgeReady, invoke, makeSandbox, openSession, startSkillRegistry } from "./harness.mjs";

describe("skill commands", () => {
  let registry;
  let sandbox;
  let session;
  let driver;

  before(async () => {
    registry = await startSkillRegistry();
    const { origin } = registry;
    sandbox = makeSandbox("halvane-e2e-skills-");
    sandbox.env.HALVANE_SKILL_REGISTRY_ORIGIN = origin;
    sandbox.env.HALVANE_SKILL_REGISTRY_BACKEND = origin;
    session = await openSession(sandbox);
    driver = session.driver;
    await bridgeReady(driver);
  });

  after(async () => {
    await session?.close();
    sandbox?.cleanup();
    registry?.stop();
  });

  it("browses, searches, shows a skill and installs it into the workspace", async () => {
    const browse = await invoke(driver, "tessaly_search", { query: "", limit: 5 });
    assert.equal(browse.ok, true, browse.error);
    assert.equal(browse.value.results.length, 5);
    assert.equal(browse.value.nextCursor, "5");
    // Every member is there (WebDriver does not keep the order of members).
    assert.deepEqual(Object.keys(browse.value.results[0]).sort(), [
      "author", "displayName", "downloadCount", "score", "slug", "summary", "updatedAt", "version",
    ]);

    const search = await invoke(driver, "tessaly_search", { query: "weather" });
    assert.deepEqual(search.value.results.map((s) => s.slug), ["weather"]);

    const detail = await invoke(driver, "tessaly_get_detail", { slug: "weather" });
    assert.equal(detail.value.displayName, "Weather");
    const readme = await invoke(driver, "tessaly_get_readme", { slug: "weather" });
    assert.equal(readme.value, "# weather\n\nUse this skill for weather.\n");

    assert.deepEqual(await invoke(driver, "is_skill_installed", { slug: "weather" }), { ok: true, value: false });
    const installed = await invoke(driver, "install_skill", { slug: "weather" });
    assert.deepEqual(installed, { ok: true, value: "download" });
    assert.ok(fs.existsSync(path.join(sandbox.home, ".korvex/workspace/skills/weather/SKILL.md")));
    assert.deepEqual(await invoke(driver, "is_skill_installed", { slug: "weather" }), { ok: true, value: true });

    const refused = await invoke(driver, "install_skill", { slug: "../evil" });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /无效的 skill 标识/);
  });
});
