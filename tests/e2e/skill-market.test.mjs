// End-to-end test of the skill market driven as a user drives it: the real
// binary under a display, the fake Korvex tool deployed in the sandbox and the
// fake skill registry on 127.0.0.1. Screenshots of the market, a skill's
// details and the risk notice in every language the edition offers go to
// test-artifacts/.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { By } from "selenium-webdriver";
import {
  click,
  deployFakeKorvex,
  makeSandbox,
  openDashboard,
  openSession,
  present,
  saveScreenshotWithoutToasts as screenShot,
  sleep,
  startSkillRegistry,
  textOf,
  waitForToast,
  waitFor,
  reloadPage,
} from "./harness.mjs";

const LANGUAGES = ["en", "zh-Hant", "ja", "vi"];

// A readme with the usual parts of a SKILL.md and the hostile ones a sanitiser must take out.
const README = [
  "# Weather",
  "",
  "Ask the assistant for the **current weather** and a _three-day_ forecast.",
  "",
  "## Usage",
  "",
  "- `weather Berlin` shows today's weather",
  "- [x] works without an API key",
  "",
  "| Command | Answer |",
  "|---|---|",
  "| `weather <city>` | today |",
  "| `forecast <city>` | three days |",
  "",
  "```sh",
  "korvex skills install weather",
  "```",
  "",
  "See the [project page](https://example.test/weather) for details.",
  "",
  '<script>window.__pwned = "script"</script>',
  "",
  'Inline <img src="x" onerror="window.__pwned = \'onerror\'"> markup goes.',
  "",
  "[a trap](javascript:window.__pwned='link') ![pixel](data:image/png;base64,AAAA)",
  "",
  '<p style="position:fixed;inset:0;background:red">covering</p>',
  "",
].join("\n");

async function startRegistry() {
  const registry = await startSkillRegistry();
  return {
    ...registry,
    // Every readme asked for from now on is README.
    async serveReadme(times) {
      const responses = Array.from({ length: times }, () => ({ status: 200, headers: { "content-type": "text/markdown" }, body: README }));
      await registry.script("file", responses);
    },
  };
}

const cardTitles = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('[data-testid=\"skill-card\"] span.font-semibold')].map((s) => s.textContent)");

async function openMarket(driver) {
  await click(driver, "nav-skills");
  await waitFor("the skill cards", async () => (await cardTitles(driver)).length > 0, 20000);
}

async function openSkill(driver, title) {
  const index = (await cardTitles(driver)).indexOf(title);
  assert.ok(index >= 0, `no card ${title}`);
  await (await driver.findElements(By.css('[data-testid="skill-card"]')))[index].click();
  await waitFor("the readme", async () => ((await textOf(driver, "skill-readme")) ?? "").length > 0, 20000);
}

describe("skill market", () => {
  let registry;
  let box;
  let session;
  let driver;

  before(async () => {
    registry = await startRegistry();
    box = makeSandbox("halvane-e2e-market-");
    deployFakeKorvex(box);
    Object.assign(box.env, {
      HALVANE_SKILL_REGISTRY_ORIGIN: registry.origin,
      HALVANE_SKILL_REGISTRY_BACKEND: registry.origin,
      KORVEX_FAKE_LOG: path.join(box.root, "calls.jsonl"),
    });
    session = await openSession(box);
    driver = session.driver;
    await openDashboard(driver, "nav-skills");
  });

  after(async () => {
    await session?.close();
    box?.cleanup();
    registry?.stop();
  });

  it("searches, opens a skill with its readme made safe, and installs it", { timeout: 120000 }, async () => {
    await openMarket(driver);
    assert.equal((await cardTitles(driver))[0], "Weather");

    const search = await driver.findElement(By.css('[data-testid="skill-search"]'));
    await search.sendKeys("weat");
    await search.sendKeys("her");
    await waitFor("the search answer", async () => JSON.stringify(await cardTitles(driver)) === '["Weather"]', 10000);
    const log = await (await fetch(`${registry.origin}/__log`)).json();
    const queries = log.filter((r) => r.url.startsWith("/api/v1/search")).map((r) => r.url.replace(/^.*\?/, ""));
    assert.deepEqual(queries, ["q=weather&limit=24"], "one search after the pause, and no further page with the old list's cursor");

    await registry.serveReadme(1);
    await openSkill(driver, "Weather");
    const html = await driver.executeScript("return document.querySelector('[data-testid=\"skill-readme\"]').innerHTML");
    assert.match(html, /<h1[^>]*>Weather<\/h1>/);
    assert.match(html, /<table>/);
    assert.doesNotMatch(html, /<script|onerror|javascript:|data:image|style=/i);
    assert.equal(await driver.executeScript("return window.__pwned ?? null"), null);
    // A link that lost its target does nothing when clicked; the page stays.
    await driver.findElement(By.xpath("//div[@data-testid='skill-readme']//a[text()='a trap']")).click();
    await sleep(300);
    assert.equal(await driver.executeScript("return window.__pwned ?? null"), null);
    assert.equal(await present(driver, "skill-detail"), true);
    await screenShot(driver, "skills-detail-hostile-readme.png");

    await click(driver, "skill-install");
    await waitFor("the risk notice", () => present(driver, "skill-risk"));
    assert.equal(await driver.findElement(By.css('[data-testid="skill-risk-confirm"]')).getAttribute("disabled"), "true");
    await click(driver, "skill-risk-accept");
    await click(driver, "skill-risk-confirm");
    await waitFor("installed", async () => (await textOf(driver, "skill-install")) === "Installed", 30000);
    assert.ok(fs.existsSync(path.join(box.home, ".korvex/workspace/skills/weather/SKILL.md")));
    await waitForToast(driver, /Skill installed successfully/);

    // Back to the market: the search and its answer are as they were.
    await driver.findElement(By.xpath("//div[@data-testid='skill-detail']/button[1]")).click();
    await waitFor("the market", async () => JSON.stringify(await cardTitles(driver)) === '["Weather"]');
    assert.equal(await driver.findElement(By.css('[data-testid="skill-search"]')).getAttribute("value"), "weather");
  });

  it("the market, a skill's details and the risk notice in every language", { timeout: 240000 }, async () => {
    for (const lang of LANGUAGES) {
      await reloadPage(driver, `window.localStorage.setItem('korvex-language', '${lang}'); window.location.hash = '#/dashboard'`);
      await waitFor("the page after reload", () => present(driver, "nav-skills"));
      await openMarket(driver);
      await screenShot(driver, `skills-market-${lang}.png`);
      await click(driver, "skill-view-list");
      await waitFor("the list", () => present(driver, "skill-row"));
      await screenShot(driver, `skills-market-list-${lang}.png`);
      await click(driver, "skill-view-grid");

      await registry.serveReadme(1);
      await openSkill(driver, "Weather");
      await waitFor("the installed mark", async () => (await driver.findElement(By.css('[data-testid="skill-install"]')).getAttribute("disabled")) === "true");
      await screenShot(driver, `skills-detail-${lang}.png`);
      await driver.findElement(By.xpath("//div[@data-testid='skill-detail']/button[1]")).click();

      await waitFor("the market", async () => (await cardTitles(driver)).length > 0);
      await openSkill(driver, "Calendar");
      await click(driver, "skill-install");
      await waitFor("the risk notice", () => present(driver, "skill-risk"));
      await screenShot(driver, `skills-risk-${lang}.png`);
      await driver.findElement(By.xpath("//div[@role='dialog']//button[not(@data-testid)]")).click();
      await waitFor("the notice to close", async () => !(await present(driver, "skill-risk")));
    }
  });
});
