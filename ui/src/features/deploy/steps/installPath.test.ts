import { describe, expect, it } from "vitest";
import { deferred, stepContext } from "../testing";
import { fillInstallPath, installPathForm } from "./installPath";

describe("the install-path form", () => {
  it("fills nothing when the page was left while the disks were read", async () => {
    const disks = deferred();
    const { ctx, state } = stepContext({ get_disk_info: () => disks.promise }, { runStatus: "idle" });
    const filling = fillInstallPath(ctx);
    ctx.setOpen(false);
    disks.resolve("[]");
    await filling;
    expect(state().installPath).toBe("");
  });

  it.each([
    ["a run has started", { runStatus: "running" as const }, true],
    ["the page was left", { runStatus: "idle" as const }, false],
  ])("ignores a folder chosen after %s", async (_, patch, open) => {
    const chosen = deferred<string | null>();
    const { ctx, state } = stepContext({ "dialog.open": () => chosen.promise }, { installPath: "/i/vnqkorvex", ...patch });
    const picking = installPathForm(ctx).pickFolder();
    if (!open) ctx.setOpen(false);
    chosen.resolve("/elsewhere");
    await picking;
    expect(state().installPath).toBe("/i/vnqkorvex");
  });

  it("keeps the path and warns when the folder dialog fails", async () => {
    const { ctx, state, page } = stepContext({ "dialog.open": () => Promise.reject("no portal") }, { runStatus: "idle", installPath: "/i/vnqkorvex" });
    await installPathForm(ctx).pickFolder();
    expect(state().installPath).toBe("/i/vnqkorvex");
    expect(page.warnings[0]).toContain("no portal");
  });
});
