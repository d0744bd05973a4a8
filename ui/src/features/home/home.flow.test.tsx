import { fireEvent as fireDomEvent } from "@testing-library/dom";
import { act, fireEvent } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { recordMeasurement } from "@/features/measurement";
import { installFakeBridge, type FakeBridge } from "@/test/fakeBridge";
import { renderAt } from "@/test/render";
import { MainLayout } from "@/features/layout";
import { HomePage } from ".";

// The wizard makes its own checks when it starts; a stand-in keeps them out.
const ROUTES_WITHOUT_WIZARD = [
  {
    path: "/",
    element: <MainLayout />,
    children: [
      { index: true, element: <HomePage /> },
      { path: "deploy", element: <p>wizard</p> },
    ],
  },
];
import { ballPosition, FEATURE_SHOWCASE, inRightSector } from "./showcase";

let fake: FakeBridge;
let m: ReturnType<typeof recordMeasurement>;
beforeEach(() => {
  vi.useFakeTimers();
  fake = installFakeBridge().answer("is_korvex_deployed", false);
  m = recordMeasurement();
});
afterEach(() => {
  fake.uninstall();
  m.stop();
  vi.useRealTimers();
});

const advance = (ms: number) => act(async () => { await vi.advanceTimersByTimeAsync(ms); });
// Time passing while someone moves the pointer over the window now and then.
// (Events on the window itself go straight to the DOM: the renderer's
// fireEvent takes elements; an act follows each.)
const advanceInUse = (ms: number) =>
  act(async () => {
    for (let left = ms; left > 0; left -= 1000) {
      fireDomEvent.pointerMove(window);
      await vi.advanceTimersByTimeAsync(Math.min(left, 1000));
    }
  });

describe("orbits", () => {
  it("puts 6, 5 and 5 entries on the rings, evenly spread, and pulses the right-hand sector", () => {
    const rings = FEATURE_SHOWCASE.map((_, n) => ballPosition(n, 0).ring);
    expect([0, 1, 2].map((r) => rings.filter((x) => x === r).length)).toEqual([6, 5, 5]);
    expect(ballPosition(0, 0)).toMatchObject({ ring: 0, angle: 0, x: 120 });
    expect(ballPosition(3, 0).angle).toBe(60);
    expect(ballPosition(1, 10).angle).toBe(10);
    expect(ballPosition(4, 10).angle).toBe(82);
    expect(ballPosition(0, 350).angle).toBe(350);
    expect([inRightSector(316), inRightSector(44), inRightSector(45), inRightSector(180)]).toEqual([true, true, false, false]);
  });
});

describe("home page", () => {
  it("rotates the slogans every 3.5 s and the showcase every 3 s, and leaves no timer behind", async () => {
    const page = renderAt("/");
    await advance(0);
    const slogan = () => page.getByTestId("slogan");
    const showcase = () => page.getByTestId("feature-showcase");
    const icon = () => slogan().querySelector("img")?.getAttribute("src");
    expect(slogan().textContent).toBe(" Let AI be your all-around assistant, free your hands and enjoy life");
    expect(icon()).toMatch(/rocket\.png$/);
    await advanceInUse(3500);
    expect(slogan().className).toContain("hv-slogan-out");
    await advanceInUse(500);
    expect(slogan().dataset.index).toBe("1");
    expect(slogan().textContent).toMatch(/^ One-click deployment/);
    expect(icon()).toMatch(/voltage\.png$/);
    await advanceInUse(21000 - 4000);
    expect(slogan().dataset.index).toBe("5");
    await advanceInUse(500);
    expect(slogan().dataset.index).toBe("0");

    // 21.5 s so far: the 7th highlight step; after 48 s in all the active entry is 0 again.
    // The card keeps its entry until its way out has ended (never in this
    // document, where no animation runs), then shows the active one.
    const card = () => page.getByTestId("showcase-card");
    expect(showcase().dataset.active).toBe("7");
    expect([card().dataset.entry, card().className]).toEqual(["0", expect.stringContaining("hv-card-out")]);
    fireEvent.animationEnd(card());
    expect([card().dataset.entry, card().className]).toEqual(["7", expect.stringContaining("hv-card-next")]);
    expect(card().textContent).toContain("Automatically browse the web");
    await advanceInUse(26500);
    expect(showcase().dataset.active).toBe("0");
    expect(Number(showcase().dataset.angle)).toBeCloseTo((48000 / 30) * 0.5 % 360, 5);
    // Each highlight launches the line again from where the active ball stands.
    const line = () => page.getByTestId("launch-line");
    const lineNames = () => [...line().children].map((l) => l.className.split(" ")[0]);
    expect([line().dataset.launch, lineNames()]).toEqual(["16", ["hv-launch", "hv-launch"]]);
    await advanceInUse(3000);
    expect([line().dataset.launch, lineNames()]).toEqual(["17", ["hv-launch-b", "hv-launch-b"]]);
    const from = ballPosition(1, Number(showcase().dataset.angle));
    expect([parseFloat(line().style.left), parseFloat(line().style.top)]).toEqual([expect.closeTo(from.x, 3), expect.closeTo(from.y, 3)]);

    page.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  // Some 7,000 frames: on a loaded machine that takes more than the usual limit.
  it("pulses the balls that stand in the right-hand sector as they turn, the active one never", { timeout: 120000 }, async () => {
    const page = renderAt("/");
    await advance(0);
    const active = () => Number(page.getByTestId("feature-showcase").dataset.active);
    const pulsing = () => [...page.container.querySelectorAll("[data-pulse]")].map((b) => Number((b as HTMLElement).dataset.ball));
    // One turn and a bit, in steps that fall at every part of the sector's edges.
    for (let ms = 0; ms < 23000; ) {
      ms += 97;
      await advanceInUse(97);
      const angle = ((ms / 30) * 0.5) % 360;
      const expected = FEATURE_SHOWCASE.map((_, n) => n).filter((n) => n !== active() && inRightSector(ballPosition(n, angle).angle));
      expect(pulsing(), `at ${ms} ms`).toEqual(expected);
    }
    page.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("comes to rest when the window is idle or loses focus, and moves on from there on input", async () => {
    const page = renderAt("/");
    await advance(0);
    const hero = () => page.getByTestId("hero");
    const showcase = () => page.getByTestId("feature-showcase");
    const still = () => [showcase().dataset.angle, showcase().dataset.active, page.getByTestId("slogan").dataset.index];

    await advance(19999);
    expect(hero().dataset.resting).toBe("false");
    await advance(1);
    expect(hero().dataset.resting).toBe("true");
    expect(hero().className).toContain("hv-rest");
    const atRest = still();
    await advance(60000);
    expect(still()).toEqual(atRest);
    expect(page.getByTestId("slogan").className).not.toContain("hv-slogan-out");

    fireEvent.pointerMove(window);
    await advance(0);
    expect(hero().dataset.resting).toBe("false");
    await advance(3000);
    expect(showcase().dataset.active).not.toBe(atRest[1]);
    expect(Number(showcase().dataset.angle)).toBeCloseTo((Number(atRest[0]) + (3000 / 30) * 0.5) % 360, 5);

    fireEvent.blur(window);
    await advance(0);
    expect(hero().dataset.resting).toBe("true");
    fireEvent.keyDown(window);
    await advance(0);
    expect(hero().dataset.resting).toBe("false");

    page.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("starts the wizard without invoking a command", async () => {
    const page = renderAt("/", { routes: ROUTES_WITHOUT_WIZARD });
    await advance(0);
    fake.clearCalls();
    fireEvent.click(page.getByTestId("deploy-button"));
    await advance(0);
    expect(page.path()).toBe("/deploy");
    expect(fake.commandNames()).toEqual([]);
    expect(m.reports).toEqual([13]);
    expect(m.events).toEqual([{ name: "page_view", params: { page: "deploy" } }]);
  });

  it.each(["en", "ja", "zh-Hant", "vi"])("has every text in %s", async (language) => {
    const page = renderAt("/", { language });
    await advance(0);
    expect(page.getByTestId("home-page").textContent).not.toMatch(/\b(home|feature_showcase)\.[a-z_0-9]+/);
  });
});
