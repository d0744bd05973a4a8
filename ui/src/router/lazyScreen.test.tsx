import { act, render } from "@testing-library/preact";
import { Component, useState, type ReactNode } from "react";
import { describe, expect, it } from "vitest";
import { lazyScreen } from "./lazyScreen";

function Counter() {
  const [n, setN] = useState(0);
  return (
    <button data-testid="screen" onClick={() => setN(n + 1)}>
      {n}
    </button>
  );
}

class Boundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    return this.state.failed ? <p data-testid="failed" /> : this.props.children;
  }
}

describe("lazy screens", () => {
  it("shows a screen once its chunk arrives, fetches it once, and renders it at once after a preload", async () => {
    let fetches = 0;
    let arrive: (c: typeof Counter) => void = () => {};
    const Screen = lazyScreen(() => {
      fetches++;
      return new Promise((r) => (arrive = r));
    });
    const first = render(<Screen />);
    expect(first.queryByTestId("screen")).toBeNull();
    act(() => arrive(Counter));
    const button = await first.findByTestId("screen");
    act(() => button.click());
    first.rerender(<Screen />);
    expect(first.getByTestId("screen").textContent).toBe("1");
    first.unmount();

    await Screen.preload();
    const second = render(<Screen />);
    expect(second.getByTestId("screen").textContent).toBe("0");
    expect(fetches).toBe(1);
  });

  it("tries a chunk that failed to load again when the screen is next shown", async () => {
    let fetches = 0;
    const Screen = lazyScreen(() => (++fetches === 1 ? Promise.reject(new Error("gone")) : Promise.resolve(Counter)));
    const quiet = console.error;
    console.error = () => {};
    try {
      const first = render(
        <Boundary>
          <Screen />
        </Boundary>,
      );
      await first.findByTestId("failed");
      first.unmount();
    } finally {
      console.error = quiet;
    }
    const second = render(<Screen />);
    expect((await second.findByTestId("screen")).textContent).toBe("0");
    expect(fetches).toBe(2);
  });
});
