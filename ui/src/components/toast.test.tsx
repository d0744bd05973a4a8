import { render } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";

describe("toast", () => {
  it("shows toasts asked for before the toast library arrived, once the host has it", async () => {
    vi.resetModules();
    const { loadToasts, toast, ToastHost } = await import("./toast");
    toast.success("Saved early");
    toast.error("Failed early", { duration: 60000 });
    const page = render(<ToastHost />);
    await loadToasts();
    expect(await page.findByText("Saved early")).toBeTruthy();
    expect(await page.findByText("Failed early")).toBeTruthy();
    page.unmount();
  });
});
