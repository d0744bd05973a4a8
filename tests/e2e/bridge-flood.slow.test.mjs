// A flood of page calls against the real binary: several page loops awaiting
// sync commands, loops of async commands and framework operations, and calls
// whose arguments and answers are 10 MB, for a few minutes (FLOOD_SECONDS,
// 150 by default), under G_DEBUG=fatal-criticals. The shell reports a page
// call's reply released off the main thread as a critical error, which ends
// it there. In the `slow` label.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openDesktopSession, sleep } from "./harness.mjs";

const SECONDS = Number(process.env.FLOOD_SECONDS ?? 150);

// Started in the page; each loop awaits its call before the next.
const START = `
  const flood = { stop: false, loops: {}, errors: [] };
  window.__flood = flood;
  const inv = window.__halvane.invoke;
  const loop = async (name, next) => {
    const stats = (flood.loops[name] = { calls: 0 });
    for (let i = 0; !flood.stop; i++) {
      try {
        await next(i);
      } catch (e) {
        if (flood.errors.length < 20) flood.errors.push(name + ': ' + String(e));
      }
      stats.calls++;
    }
  };
  const expect = (what, got, want) => { if (got !== want) throw what + ': ' + String(got).slice(0, 80); };
  const big = 'x'.repeat(10 * 1024 * 1024);
  flood.done = Promise.all([
    ...[0, 1, 2, 3, 4, 5, 6, 7].map((n) => loop('sync' + n, async (i) => {
      switch (i % 4) {
        case 0: expect('greet', await inv('greet', { name: 'n' + n }), 'Hello, n' + n + '! Welcome to Korvex!'); break;
        case 1: expect('compare', await inv('compare_versions', { a: '1.0.' + i, b: '1.0.0' }), 1); break;
        case 2: expect('settings', typeof (await inv('get_app_settings')).close_to_tray, 'boolean'); break;
        default: expect('devtools', await inv('is_devtools_enabled'), false);
      }
    })),
    ...[0, 1].map((n) => loop('async' + n, async (i) => {
      expect('port', typeof (await inv(i % 2 ? 'get_config_gateway_port' : 'is_ai_auth_configured')), i % 2 ? 'number' : 'boolean');
    })),
    loop('operations', async () => expect('version', await window.__halvane.getVersion(), '1.3.6')),
    loop('large', async (i) => {
      const name = i % 2 ? 'greet' : 'compare_versions';
      if (name === 'greet') expect('large greet', (await inv('greet', { name: big })).length, big.length + 27);
      else await inv('compare_versions', { a: big, b: '1.0.0' }).catch(() => {});
    }),
  ]);
`;

describe("bridge under a flood of calls", () => {
  let desk;

  before(async () => {
    desk = await openDesktopSession({
      prepare: (box) => {
        box.env.G_DEBUG = "fatal-criticals";
      },
    });
  });

  after(() => desk?.close());

  it("answers every call and stays up", async () => {
    const { driver } = desk.session;
    await driver.executeScript(START);
    const end = Date.now() + SECONDS * 1000;
    let last = {};
    while (Date.now() < end) {
      await sleep(5000);
      // Throws once the program has ended.
      last = await driver.executeScript("return JSON.parse(JSON.stringify(window.__flood.loops))");
    }
    const result = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__flood.stop = true;
       window.__flood.done.then(() => done({ loops: window.__flood.loops, errors: window.__flood.errors }));`,
    );
    assert.deepEqual(result.errors, []);
    for (const [name, stats] of Object.entries(result.loops)) assert.ok(stats.calls > 0, `${name} made calls`);
    assert.ok(result.loops.sync0.calls >= last.sync0.calls);
    assert.doesNotMatch(desk.sandbox.readLog(), /released off the main thread/);
    console.log(`calls per loop: ${JSON.stringify(result.loops)}`);
  });
});
