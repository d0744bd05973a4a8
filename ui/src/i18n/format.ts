// Placeholder formatting of catalogue texts.
//
// A text is read from left to right:
// - "{name}" (the name made of 0-9, A-Z, a-z and "_", white space allowed
//   around it) is replaced by the parameter of that name as text;
// - an apostrophe directly followed by "{", "}" or another apostrophe writes
//   that character and opens a literal stretch that runs up to the next
//   apostrophe (which is dropped); any other apostrophe is an ordinary
//   character ("Don't" stays "Don't");
// - a missing parameter, "{}", a foreign character between the braces or a
//   brace left open makes the text unusable: the caller shows "invalid".

export type Params = Readonly<Record<string, unknown>>;

export class FormatError extends Error {}

const NAME = /^[0-9A-Za-z_]+$/;

/** The text form of one parameter value. */
export function paramText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean" || typeof value === "bigint") return String(value);
  if (value === null) return "null";
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

type Token = { literal: string } | { name: string };

/** Splits a text into literal runs and placeholders; throws FormatError on a faulty text. */
export function parseText(text: string): Token[] {
  const tokens: Token[] = [];
  let literal = "";
  let i = 0;
  const n = text.length;
  while (i < n) {
    const c = text[i];
    if (c === "'" && i + 1 < n && (text[i + 1] === "{" || text[i + 1] === "}" || text[i + 1] === "'")) {
      literal += text[i + 1];
      const end = text.indexOf("'", i + 2);
      if (end < 0) {
        literal += text.slice(i + 2);
        break;
      }
      literal += text.slice(i + 2, end);
      i = end + 1;
      continue;
    }
    if (c === "{") {
      const close = text.indexOf("}", i + 1);
      if (close < 0) throw new FormatError(`unclosed placeholder at ${i} in "${text}"`);
      const name = text.slice(i + 1, close).trim();
      if (name === "") throw new FormatError(`empty placeholder at ${i} in "${text}"`);
      if (!NAME.test(name)) throw new FormatError(`bad placeholder "${name}" in "${text}"`);
      if (literal) tokens.push({ literal });
      literal = "";
      tokens.push({ name });
      i = close + 1;
      continue;
    }
    literal += c;
    i += 1;
  }
  if (literal) tokens.push({ literal });
  return tokens;
}

/** Formats a text with its parameters; throws FormatError on a faulty text or a missing parameter. */
export function formatText(text: string, params: Params = {}): string {
  let out = "";
  for (const token of parseText(text)) {
    if ("literal" in token) {
      out += token.literal;
      continue;
    }
    const { name } = token;
    if (!Object.prototype.hasOwnProperty.call(params, name) || params[name] === undefined) {
      throw new FormatError(`missing parameter "${name}" for "${text}"`);
    }
    out += paramText(params[name]);
  }
  return out;
}

/** The placeholder names a text uses, sorted and without repeats; throws FormatError on a faulty text. */
export function placeholdersOf(text: string): string[] {
  const names = new Set<string>();
  for (const token of parseText(text)) if ("name" in token) names.add(token.name);
  return [...names].sort();
}
