// A modal dialog drawn into the document body above the whole page: a
// full-window layer with a dimmed, blurred backdrop and the panel in its
// centre. Pointer presses never reach the page beneath. Pressing the backdrop
// or Escape calls onClose (unless disabled).

import { useEffect, type ReactNode } from "react";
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
      <div role="dialog" aria-modal="true" aria-labelledby={labelledBy} className={`relative ${className}`}>
        {children}
      </div>
    </div>,
    document.body,
  );
}
