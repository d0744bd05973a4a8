// The gateway port field of the configuration page, the dashboard's
// configuration panel and the wizard's configuration step. The field holds
// text: it may be empty while edited and takes digits only; only a port from
// 1 to 65535 counts, and anything else shows the range under the field.

import { useEffect, useState } from "react";
import { useT } from "@/i18n";
import { portDigits, portOf } from "@/lib/port";

export { portDigits, portOf };

/**
 * The text of a port field whose value lives elsewhere (`port`, changed by
 * `store`): a port typed is stored at once, while a text that names no port
 * stays in the field only. A port changed from outside replaces the text.
 */
export function usePortText(port: number, store: (port: number) => void) {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    setText((t) => (t !== null && portOf(t) === port ? t : null));
  }, [port]);
  const shown = text ?? String(port);
  return {
    text: shown,
    valid: portOf(shown) !== null,
    change(typed: string) {
      const digits = portDigits(typed);
      setText(digits);
      const p = portOf(digits);
      if (p !== null) store(p);
    },
  };
}

export interface PortFieldProps {
  id?: string;
  testId: string;
  text: string;
  onText(digits: string): void;
  onBlur?(): void;
  disabled?: boolean;
  className: string;
  /** Shows the range under the field itself when the text names no port (else the caller shows `PortRangeError`). */
  withError?: boolean;
}

export function PortRangeError({ testId }: { testId?: string }) {
  const t = useT();
  return (
    <span className="text-xs text-red-400" role="alert" data-testid={testId}>
      {t("common.port_invalid")}
    </span>
  );
}

export function PortField({ id, testId, text, onText, onBlur, disabled, className, withError = true }: PortFieldProps) {
  const invalid = portOf(text) === null;
  return (
    <>
      <input
        id={id}
        type="text"
        inputMode="numeric"
        autoComplete="off"
        maxLength={5}
        className={className}
        value={text}
        disabled={disabled}
        aria-invalid={invalid}
        onChange={(e) => {
          // A refused character leaves the state as it was: the field is put back by hand.
          const digits = portDigits(e.currentTarget.value);
          if (e.currentTarget.value !== digits) e.currentTarget.value = digits;
          onText(digits);
        }}
        onBlur={onBlur}
        data-testid={testId}
      />
      {withError && invalid && (
        <p className="mt-gap-1">
          <PortRangeError />
        </p>
      )}
    </>
  );
}
