// End-to-end tests of the page's measurement: the real binary under a
// display, with the fake collect endpoint and event-report server of
// tests/fixtures/telemetry/server.mjs on 127.0.0.1.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { makeSandbox, openSession, ROOT, waitFor } from "./harness.mjs";

const NIVID = "00112233445566778899AABBCCDDEEFF";
const MEASUREMENT_ID = "G-E2ETEST001";
const API_SECRET = "e2e-secret-Abcdefghijk";

function startFakeServer() {
  const proc = spawn("node", [path.join(ROOT, "tests/fixtures/telemetry/server.mjs")], { stdio: ["pipe", "pipe", "inherit"] });
  return new Promise((resolve, reject) => {
    let out = "";
    proc.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl < 0) return;
      const { http } = JSON.parse(out.slice(0, nl));
      const base = `http://127.0.0.1:${http}`;
      resolve({
        base,
        records: async () => (await fetch(`${base}/__log`)).json(),
        stop: () => proc.stdin.end(),
      });
    });
    proc.on("error", reject);
  });
}

function measurementSandbox(server, collectUrl) {
  const sandbox = makeSandbox("halvane-e2e-measure-");
  fs.mkdirSync(path.join(sandbox.home, ".korvex"), { recursive: true });
  fs.writeFileSync(path.join(sandbox.home, ".korvex", "nivid"), NIVID);
  // Promotional popups off: the popup scheduler then fetches no remote
  // configuration, whose own reports would mix into the start-up's.
  fs.writeFileSync(path.join(sandbox.home, ".korvex", "app_settings.json"), JSON.stringify({ close_to_tray: true, news_push_enabled: false }));
  Object.assign(sandbox.env, {
    USERPROFILE: sandbox.home,
    HALVANE_EVENT_REPORT_URL: server.base,
    HALVANE_ANALYTICS_COLLECT_URL: collectUrl,
    HALVANE_ANALYTICS_MEASUREMENT_ID: MEASUREMENT_ID,
    HALVANE_ANALYTICS_API_SECRET: API_SECRET,
  });
  return sandbox;
}

const collected = (records) =>
  records
    .filter((r) => r.method === "POST" && r.url.startsWith("/mp/collect"))
    .map((r) => ({ url: r.url, body: r.body, payload: JSON.parse(r.body) }));

// Measurement needs the machine identifier; without its commands the page
// measures nothing, and these tests have nothing to check.
async function identifierMissing(driver) {
  const answer = await waitFor("the page's bridge", () =>
    driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__halvane.invoke("get_cached_nivid").then(() => done("known"), (e) => done(String(e) || "failed"));`,
    ),
  );
  return /^Command get_cached_nivid not found/.test(answer);
}

const eventNames = (batches) => batches.flatMap((b) => b.payload.events.map((e) => e.name));

describe("measurement", () => {
  let server;

  before(async () => {
    server = await startFakeServer();
  });

  after(() => server?.stop());

  it("delivers the start-up's events to the collect endpoint and signed reports to the event-report server", async (t) => {
    const sandbox = measurementSandbox(server, `${server.base}/mp/collect`);
    const session = await openSession(sandbox);
    try {
      if (await identifierMissing(session.driver)) {
        t.skip("the machine-identifier commands are not built");
        return;
      }
      const batches = await waitFor("app_start at the collect endpoint", async () => {
        const b = collected(await server.records());
        return eventNames(b).includes("app_start") ? b : null;
      });
      for (const b of batches) {
        assert.equal(b.url, `/mp/collect?measurement_id=${MEASUREMENT_ID}&api_secret=${API_SECRET}`);
        assert.equal(b.payload.client_id, NIVID);
        assert.equal(b.body, JSON.stringify(b.payload)); // the page's text, byte for byte
      }
      const start = batches.flatMap((b) => b.payload.events).find((e) => e.name === "app_start");
      assert.deepEqual(Object.keys(start.params), [
        "session_id", "engagement_time_msec", "app_version", "os", "os_version", "edition", "union_id", "locale", "is_first_launch",
      ]);
      assert.equal(start.params.is_first_launch, 1);
      assert.equal(start.params.edition, "intl");

      const reports = await waitFor("the start-up reports", async () => {
        const r = (await server.records()).filter((x) => x.method === "POST" && x.url.startsWith("/api/"));
        return r.length >= 2 ? r : null;
      });
      assert.deepEqual(reports.map((r) => r.url).slice(0, 2), ["/api/clientevent", "/api/clientact"]);
      for (const r of reports) {
        const body = JSON.parse(r.body);
        assert.deepEqual(Object.keys(body), ["a", "k", "m", "p", "u", "v"]);
        const md5 = createHash("md5").update(`${body.v}${body.a}${body.p}${body.m}`).digest("hex");
        assert.equal(body.k, md5.slice(8, 24));
        assert.equal(body.p, NIVID);
        assert.match(body.v, /^\d+\.\d+\.\d+\.\d+$/);
      }
      assert.equal(JSON.parse(reports[0].body).m, 3);
    } finally {
      await session.close();
      sandbox.cleanup();
    }
  });

  it("parks the events when the collect endpoint is down and sends them at the next start", async (t) => {
    const sandbox = measurementSandbox(server, "http://127.0.0.1:1/mp/collect");
    const queueFile = path.join(sandbox.env.XDG_DATA_HOME, "com.quollen.korvex/analytics/pending.ndjson");
    try {
      let session = await openSession(sandbox);
      if (await identifierMissing(session.driver)) {
        await session.close();
        t.skip("the machine-identifier commands are not built");
        return;
      }
      const parked = await waitFor("events in the queue file", () => {
        const text = fs.existsSync(queueFile) ? fs.readFileSync(queueFile, "utf8") : "";
        return text.includes('"app_start"') ? text : null;
      });
      await session.close();
      const parkedEvents = parked.trim().split("\n").map((l) => JSON.parse(l));

      await fetch(`${server.base}/__log?clear=1`);
      sandbox.env.HALVANE_ANALYTICS_COLLECT_URL = `${server.base}/mp/collect`;
      session = await openSession(sandbox);
      try {
        const batches = await waitFor("the parked events", async () => {
          const b = collected(await server.records());
          return eventNames(b).filter((n) => n === "app_start").length >= 2 ? b : null;
        });
        const sent = batches.flatMap((b) => b.payload.events);
        // The parked events go first, exactly as they were stored.
        assert.deepEqual(sent.slice(0, parkedEvents.length), parkedEvents);
        assert.equal(fs.existsSync(queueFile) ? fs.readFileSync(queueFile, "utf8") : "", "");
      } finally {
        await session.close();
      }
    } finally {
      sandbox.cleanup();
    }
  });
});
