// End-to-end test of the channel commands: the real binary's bridge and
// dispatcher running the fake Korvex tool deployed in the sandbox, with the
// stand-in terminal for the log-in.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { bridgeReady, invoke, openSession, toolSandbox, waitFor } from "./harness.mjs";

describe("channel commands", () => {
  let sandbox;
  let session;
  let driver;

  before(async () => {
    // The deployed layout: a Node.js folder and the fake tool as the Korvex package.
    sandbox = toolSandbox("halvane-e2e-channels-");
    session = await openSession(sandbox);
    driver = session.driver;
    await bridgeReady(driver);
  });

  after(async () => {
    await session?.close();
    sandbox?.cleanup();
  });

  it("adds, lists, reads, logs in and removes through the tool, keeping credentials out of the log", async () => {
    assert.deepEqual(await invoke(driver, "list_channels"), { ok: true, value: [] });

    const token = "8123456:AAH-e2e-secret";
    const added = await invoke(driver, "add_channel", { channel: "telegram", flags: ["--token", token] });
    assert.equal(added.ok, true, added.error);
    assert.deepEqual(sandbox.argvs("channels").at(-1), ["channels", "add", "--channel", "telegram", "--token", token]);

    const listed = await invoke(driver, "list_channels");
    assert.deepEqual(listed.value, [{ account: "default", enabled: true, id: "telegram", name: "Telegram", status: "connected" }]);
    const logs = await invoke(driver, "get_channel_logs", { channel: "telegram", lines: 100 });
    assert.match(logs.value, /\[telegram\] connected/);

    // The WhatsApp way: plug-in, configuration, then the log-in terminal.
    assert.deepEqual(await invoke(driver, "install_channel_plugin", { package: "@korvex/whatsapp" }), {
      ok: true,
      value: "Installing @korvex/whatsapp...\nadded 1 package\n✓ Installed plugin whatsapp\n",
    });
    assert.deepEqual(await invoke(driver, "enable_channel_plugin", { id: "whatsapp" }), { ok: true, value: true });
    const plugins = await invoke(driver, "list_plugins");
    assert.deepEqual(plugins.value.plugins.map((p) => [p.id, p.enabled]), [["whatsapp", true]]);
    const config = { dmPolicy: "pairing", allowFrom: ["+15551234567"] };
    assert.deepEqual(await invoke(driver, "write_channel_config", { channel: "whatsapp", config }), { ok: true, value: null });
    const stored = JSON.parse(fs.readFileSync(path.join(sandbox.home, ".korvex/korvex.json"), "utf8"));
    assert.deepEqual(stored.channels.whatsapp, config);
    assert.deepEqual(await invoke(driver, "launch_channel_login", { channel: "whatsapp" }), { ok: true, value: null });
    await waitFor("the terminal", () => fs.existsSync(sandbox.terminalLog));
    const terminal = JSON.parse(fs.readFileSync(sandbox.terminalLog, "utf8"));
    assert.equal(terminal.args.at(-1), "korvex channels login --channel whatsapp");
    assert.equal(terminal.cwd, fs.realpathSync(path.join(sandbox.home, "vnqkorvex")));
    assert.ok(terminal.path.startsWith(`${nodeBinOf(sandbox)}:`), terminal.path);

    assert.deepEqual(await invoke(driver, "remove_channel", { channel: "telegram" }), { ok: true, value: true });
    assert.deepEqual(sandbox.argvs("channels").at(-1), ["channels", "remove", "--channel", "telegram", "--delete"]);
    assert.deepEqual(await invoke(driver, "list_channels"), { ok: true, value: [] });
    const again = await invoke(driver, "remove_channel", { channel: "telegram" });
    assert.deepEqual(again, { ok: false, error: "error: channel telegram is not configured" });
    const refused = await invoke(driver, "remove_channel", { channel: "--all" });
    assert.deepEqual(refused, { ok: false, error: "invalid channel name" });

    const logged = sandbox.readLog();
    assert.match(logged, /channels add --channel telegram --token \*\*\*/);
    assert.equal(logged.includes("e2e-secret"), false);
  });
});

function nodeBinOf(sandbox) {
  return path.join(sandbox.home, "vnqkorvex/tools/node-v20.0.0-linux-x64/bin");
}
