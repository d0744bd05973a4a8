// A modal dialog drawn into the document body above the whole page: a
// full-window layer with a dimmed, blurred backdrop and the panel in its
// centre. Pointer presses never reach the page beneath. Pressing the backdrop
// or Escape calls onClose (unless disabled). While open, the keyboard focus
// is inside the panel: it moves there on opening, Tab and Shift+Tab go round
// within it, and closing gives it back to where it was.

import { useEffect, useRef, type ReactNode } from "react";

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest("[inert]") && el.getAttribute("aria-hidden") !== "true");
}
import { createPortal } from "react-dom";

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  children: ReactNode;
  /** z-order of the layer (9999 by default). */
  zIndex?: number;
  closeOnBackdrop?: boolean;
  closeOnEscape?: boolean;
  /** Classes of the panel (its width, background, radius ...). */
  className?: string;
  /** Accessible name: the id of the title element. */
  labelledBy?: string;
  testId?: string;
}

export function Modal({
  open,
  onClose,
  children,
  zIndex = 9999,
  closeOnBackdrop = true,
  closeOnEscape = true,
  className = "",
  labelledBy,
  testId,
}: ModalProps) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const before = document.activeElement as HTMLElement | null;
    const p = panel.current;
    if (p && !p.contains(document.activeElement)) (focusables(p)[0] ?? p).focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Tab" || !panel.current) return;
      const items = focusables(panel.current);
      if (!items.length) {
        e.preventDefault();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const inside = panel.current.contains(document.activeElement);
      if (e.shiftKey && (!inside || document.activeElement === first || document.activeElement === panel.current)) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (!inside || document.activeElement === last)) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("keydown", onKey);
      if (before?.isConnected) before.focus();
    };
  }, [open]);
  useEffect(() => {
    if (!open || !closeOnEscape) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open, closeOnEscape, onClose]);

  if (!open) return null;
  const stop = (e: { stopPropagation(): void }) => e.stopPropagation();
  return createPortal(
    <div
      className="fixed inset-0 flex items-center justify-center"
      style={{ zIndex }}
      onPointerDown={stop}
      onMouseDown={stop}
      onClick={stop}
      data-testid={testId}
    >
      <div
        className="absolute inset-0 bg-overlay backdrop-blur-sm"
        data-testid={testId ? `${testId}-backdrop` : undefined}
        onClick={() => closeOnBackdrop && onClose()}
      />
      <div ref={panel} role="dialog" aria-modal="true" aria-labelledby={labelledBy} tabIndex={-1} className={`relative outline-none ${className}`}>
        {children}
      </div>
    </div>,
    document.body,
  );
}
