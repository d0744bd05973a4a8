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
});
