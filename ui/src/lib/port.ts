// What a gateway port field keeps of a typed text, and the port that text names.

/** The characters of a typed text that a port field keeps: its digits, at most five. */
export function portDigits(typed: string): string {
  return typed.replace(/\D+/g, "").slice(0, 5);
}

/** The port a field's text names, or null when it names none (empty, 0, above 65535). */
export function portOf(text: string): number | null {
  if (!/^\d{1,5}$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= 65535 ? n : null;
}
