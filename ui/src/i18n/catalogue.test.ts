// @vitest-environment node
// Consistency of the message catalogue with itself, with the page's code and
// with the progress-line keys that the C++ back end sends.

import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { CATALOGUES, flattenCatalogue, type Dictionary } from "./catalog";
import { placeholdersOf } from "./format";
import { I18N_SETTINGS } from "./languages";

const UI_SRC = fileURLToPath(new URL("..", import.meta.url));
const BACKEND_SRC = fileURLToPath(new URL("../../../src", import.meta.url));

// The Simplified Chinese dictionary carries the QQ and WeChat contact texts,
// the others carry the e-mail ones and the language menu entry.
const ONLY_SIMPLIFIED = [
  "customer_service.qq",
  "customer_service.qq_copied",
  "customer_service.qq_number",
  "customer_service.qq_online",
  "customer_service.service_hours",
  "customer_service.wechat",
  "customer_service.wechat_dialog",
  "customer_service.wechat_instruction",
  "customer_service.wechat_note",
  "customer_service.wechat_qr_alt",
  "deploy.support_weekday_hours",
  "deploy.support_weekend_hours",
];
const NOT_IN_SIMPLIFIED = [
  "customer_service.email_address",
  "customer_service.email_copied",
  "customer_service.email_copy",
  "customer_service.email_desc",
  "customer_service.email_send",
  "customer_service.email_title",
  "customer_service.vip_email",
  "menu.language",
];
// Looked up by the page with built-in default texts; no dictionary holds them.
const DEFAULT_TEXT_ONLY = ["menu.theme_mode", "menu.theme_light", "menu.theme_dark", "menu.theme_system"];
// Sent by the back end without any text: the page shows the line itself.
const BACKEND_WITHOUT_TEXT = [
  "cli.doctor_elapsed",
  "cli.doctor_failed",
  "cli.install_script_downloading",
  "install.korvex_zst_done",
  "install.deps_zst_done",
  "install.npm_cli_not_found",
  "shell.shim_created",
  "shell.shim_removed",
  "shell.path_removed",
];

const SCREEN_NAMESPACES = [
  "common", "titlebar", "menu", "home", "feature_showcase", "deploy", "dashboard", "monitor",
  "config", "channels", "skills", "settings", "upgrade", "customer_service", "help",
];
const PROGRESS_NAMESPACES = ["cleanup", "cli", "install", "network", "shell"];

// Literals in these namespaces that are not message keys: file names
// ("install.sh") and operation names of the desktop bridge ("shell.open").
const FILE_SUFFIX = /\.(json|js|cjs|mjs|ts|tsx|sh|ps1|cmd|bat|exe|zip|tgz|gz|zst|tar|txt|log|md|html|png|svg|target|service)$/;
const NOT_KEYS = new Set(["shell.open"]);

const dictionaries: Record<string, Dictionary> = Object.fromEntries(
  Object.entries(CATALOGUES).map(([code, nested]) => [code, flattenCatalogue(nested)]),
);
const LANGUAGE_CODES = Object.keys(dictionaries);
const allKeys = new Set(LANGUAGE_CODES.flatMap((c) => [...dictionaries[c].keys()]));
const en = dictionaries.en;

function expectedAbsent(code: string): string[] {
  return code === "zh-Hans" ? NOT_IN_SIMPLIFIED : ONLY_SIMPLIFIED;
}

function sourceFiles(root: string, accept: (path: string) => boolean): string[] {
  const out: string[] = [];
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else if (accept(path)) out.push(path);
    }
  };
  walk(root);
  return out;
}

interface KeyUse {
  key: string;
  file: string;
  /** The source from the key up to the end of its statement. */
  rest: string;
}

function keyLiterals(files: string[], namespaces: string[]): KeyUse[] {
  const pattern = new RegExp(`(["'\`])((?:${namespaces.join("|")})\\.[a-z0-9_]+)\\1`, "g");
  const uses: KeyUse[] = [];
  for (const file of files) {
    const text = readFileSync(file, "utf8");
    for (const m of text.matchAll(pattern)) {
      const key = m[2];
      if (NOT_KEYS.has(key) || FILE_SUFFIX.test(key) || key.endsWith("_")) continue;
      const from = m.index! + m[0].length;
      const end = text.indexOf(";", from);
      uses.push({ key, file: relative(join(UI_SRC, "../.."), file), rest: text.slice(from, end < 0 ? undefined : end) });
    }
  }
  return uses;
}

describe("message catalogue", () => {
  it("holds every language with one level of namespaces and snake_case keys", () => {
    expect(LANGUAGE_CODES.sort()).toEqual(["en", "ja", "vi", "zh-Hans", "zh-Hant"]);
    for (const code of I18N_SETTINGS.supportedLanguages) expect(LANGUAGE_CODES).toContain(code);
    for (const [code, nested] of Object.entries(CATALOGUES)) {
      for (const [ns, entries] of Object.entries(nested)) {
        expect([...SCREEN_NAMESPACES, ...PROGRESS_NAMESPACES], `${code}: namespace ${ns}`).toContain(ns);
        for (const [key, text] of Object.entries(entries)) {
          expect(key, `${code}: ${ns}.${key}`).toMatch(/^[a-z][a-z0-9_]*$/);
          expect(typeof text, `${code}: ${ns}.${key}`).toBe("string");
        }
      }
    }
  });

  it("misses keys only where the listed exceptions allow", () => {
    for (const code of LANGUAGE_CODES) {
      const missing = [...allKeys].filter((k) => !dictionaries[code].has(k)).sort();
      expect(missing, `keys missing from ${code}`).toEqual([...expectedAbsent(code)].sort());
    }
  });

  it("uses well-formed and identical placeholders in every language", () => {
    const problems: string[] = [];
    for (const key of allKeys) {
      const seen = new Map<string, string>();
      for (const code of LANGUAGE_CODES) {
        const text = dictionaries[code].get(key);
        if (text === undefined) continue;
        try {
          seen.set(code, placeholdersOf(text).join(","));
        } catch (e) {
          problems.push(`${code} ${key}: ${(e as Error).message}`);
        }
      }
      if (new Set(seen.values()).size > 1) problems.push(`${key}: ${JSON.stringify(Object.fromEntries(seen))}`);
    }
    expect(problems).toEqual([]);
  });

  it("keeps leading spaces and leading symbols the same in every language", () => {
    const lead = (text: string) => /^\s*(?:[\p{Extended_Pictographic}✓✗]\uFE0F?\s*)*/u.exec(text)![0];
    const problems: string[] = [];
    for (const key of allKeys) {
      const leads = new Set(LANGUAGE_CODES.flatMap((c) => (dictionaries[c].has(key) ? [lead(dictionaries[c].get(key)!)] : [])));
      if (leads.size > 1) problems.push(`${key}: ${JSON.stringify([...leads])}`);
    }
    expect(problems).toEqual([]);
  });

  it("keeps the error placeholder at the end of the failure messages", () => {
    for (const code of LANGUAGE_CODES) {
      for (const key of ["dashboard.open_dir_failed", "dashboard.save_config_failed", "dashboard.save_failed"]) {
        expect(dictionaries[code].get(key), `${code} ${key}`).toMatch(/[:：]\s*\{error\}$/);
      }
    }
  });

  it("has a text for every key the page looks up", () => {
    const files = sourceFiles(UI_SRC, (p) => /\.(ts|tsx)$/.test(p) && !/\.test\.tsx?$/.test(p) && !p.includes(`${"/"}locales${"/"}`));
    const problems: string[] = [];
    for (const { key, file } of keyLiterals(files, [...SCREEN_NAMESPACES, ...PROGRESS_NAMESPACES.filter((n) => n !== "shell")])) {
      if (DEFAULT_TEXT_ONLY.includes(key)) continue;
      if (ONLY_SIMPLIFIED.includes(key) ? !dictionaries["zh-Hans"].has(key) : !en.has(key)) problems.push(`${key} (${file})`);
    }
    expect(problems).toEqual([]);
    for (const key of DEFAULT_TEXT_ONLY) expect(allKeys.has(key), key).toBe(false);
  });

  it("has a text in every language for each progress key the back end sends", () => {
    const files = sourceFiles(BACKEND_SRC, (p) => /\.(cpp|cc|hpp|h)$/.test(p));
    const uses = keyLiterals(files, PROGRESS_NAMESPACES);
    const problems: string[] = [];
    for (const { key, file, rest } of uses) {
      if (BACKEND_WITHOUT_TEXT.includes(key)) continue;
      const text = en.get(key);
      if (text === undefined) {
        problems.push(`no text for ${key} sent in ${file}`);
        continue;
      }
      // Where the parameters are written out beside the key, they must cover the text's placeholders.
      const sent = new Set([...rest.matchAll(/\{\s*"([A-Za-z0-9_]+)"\s*,/g)].map((m) => m[1]));
      if (sent.size === 0) continue;
      const lacking = placeholdersOf(text).filter((p) => !sent.has(p));
      if (lacking.length) problems.push(`${key} in ${file} lacks parameters ${lacking.join(", ")}`);
    }
    expect(problems).toEqual([]);
    for (const key of BACKEND_WITHOUT_TEXT) expect(allKeys.has(key), `${key} must show its line`).toBe(false);
  });
});
