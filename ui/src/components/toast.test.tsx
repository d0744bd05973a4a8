import { render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

describe("toast", () => {
  it("shows toasts asked for before the toast library arrived, once the host has it", async () => {
    vi.resetModules();
    const { toast, ToastHost } = await import("./toast");
    toast.success("Saved early");
    toast.error("Failed early", { duration: 60000 });
    const page = render(<ToastHost />);
    expect(await page.findByText("Saved early")).toBeTruthy();
    expect(await page.findByText("Failed early")).toBeTruthy();
    page.unmount();
  });
});
