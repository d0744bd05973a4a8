import { fireEvent, render, screen } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { Modal } from "./Modal";


describe("Modal", () => {
  it("closes on the backdrop and Escape, not on the panel, and keeps presses from the page beneath", () => {
    const onClose = vi.fn();
    const pageClick = vi.fn();
    render(
      <div onClick={pageClick} onMouseDown={pageClick}>
        <Modal open onClose={onClose} testId="dlg">
          <p>panel</p>
        </Modal>
      </div>,
    );
    fireEvent.click(screen.getByText("panel"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(screen.getByTestId("dlg-backdrop"));
    fireEvent.click(screen.getByTestId("dlg-backdrop"));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(pageClick).not.toHaveBeenCalled();
  });

  it("renders nothing while closed", () => {
    render(
      <Modal open={false} onClose={() => {}}>
        <p>panel</p>
      </Modal>,
    );
    expect(screen.queryByText("panel")).toBeNull();
  });

  it("moves the focus into the panel, keeps Tab within it and gives it back on closing", () => {
    const Page = ({ open }: { open: boolean }) => (
      <>
        <button>opener</button>
        <Modal open={open} onClose={() => {}}>
          <button>first</button>
          <input aria-label="middle" />
          <button>last</button>
        </Modal>
      </>
    );
    const { rerender } = render(<Page open={false} />);
    screen.getByText("opener").focus();
    rerender(<Page open />);
    const focused = () => document.activeElement?.textContent || document.activeElement?.getAttribute("aria-label");
    const steps: [string, boolean, string][] = [
      ["opened", false, "first"],
      ["Tab from the last", false, "first"],
      ["Shift+Tab from the first", true, "last"],
    ];
    const seen = steps.map(([what, shift]) => {
      if (what === "Tab from the last") screen.getByText("last").focus();
      if (what !== "opened") fireEvent.keyDown(document.activeElement ?? document, { key: "Tab", shiftKey: shift });
      return [what, shift, focused()];
    });
    expect(seen).toEqual(steps);
    rerender(<Page open={false} />);
    expect(focused()).toBe("opener");
  });
});
