// A skill's SKILL.md as safe HTML: Markdown with the GitHub extensions, HTML
// written in the text removed, then cleaned against an allow-list of
// elements, attributes and link schemes. The result is the only HTML of
// outside origin that reaches the DOM on this page.

import DOMPurify from "dompurify";
import { Marked } from "marked";

const ALLOWED_TAGS = [
  "a", "b", "blockquote", "br", "code", "dd", "del", "details", "div", "dl", "dt", "em",
  "h1", "h2", "h3", "h4", "h5", "h6", "hr", "i", "img", "input", "ins", "kbd", "li", "ol", "p",
  "picture", "pre", "q", "rp", "rt", "ruby", "s", "samp", "section", "source", "span", "strike",
  "strong", "sub", "summary", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "tr", "tt",
  "ul", "var",
];

const ALLOWED_ATTR = [
  "align", "alt", "colspan", "rowspan", "height", "width", "title", "lang", "dir", "href", "src",
  "class", "id", "name", "type", "checked", "disabled", "start", "open", "cite", "datetime",
];

const LINK_SCHEMES = new Set(["http", "https", "irc", "ircs", "mailto", "xmpp"]);
const ALLOWED_CLASS = /^(language-[\w-]+|task-list-item|contains-task-list|task-list-item-checkbox|footnotes|footnote-ref|footnote-backref|data-footnote-backref|sr-only)$/;

/** The scheme of a URL ("https"), or "" for a target without one. */
export function urlScheme(url: string): string {
  // Browsers ignore these characters inside a scheme; so does the check.
  // eslint-disable-next-line no-control-regex
  const cleaned = url.replace(/[\u0000-\u0020\u007f]+/g, "");
  const m = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(cleaned);
  return m ? m[1].toLowerCase() : "";
}

/**
 * True for a picture the readme may load: an https address of a public
 * host. A picture loads as soon as the readme is shown, so nothing on this
 * machine or its network is ever asked: no loopback, private, shared or
 * link-local address, no single-label or ".localhost" name, no IPv6 literal.
 */
export function isPublicPictureUrl(src: string): boolean {
  let u: URL;
  try {
    u = new URL(src);
  } catch {
    return false;
  }
  if (u.protocol !== "https:") return false;
  const host = u.hostname.toLowerCase().replace(/\.$/, "");
  if (host.startsWith("[") || !host.includes(".") || host === "localhost" || host.endsWith(".localhost")) return false;
  // The URL parser writes every IPv4 form (127.1, 2130706433, 0x7f.1) as four decimals.
  const v4 = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(host);
  if (!v4) return true;
  const [a, b] = [Number(v4[1]), Number(v4[2])];
  return !(
    a === 0 || a === 10 || a === 127 || a >= 224 ||
    (a === 100 && b >= 64 && b <= 127) ||
    (a === 169 && b === 254) ||
    (a === 172 && b >= 16 && b <= 31) ||
    (a === 192 && b === 168)
  );
}

const markdown = new Marked({ gfm: true, breaks: false, async: false });
markdown.use({
  renderer: {
    // HTML written in the Markdown text: blocks vanish whole, inline tags
    // vanish and leave the text between them.
    html() {
      return "";
    },
  },
});

let hooked = false;
function installHooks(): void {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook("uponSanitizeAttribute", (node, data) => {
    const name = data.attrName;
    const value = data.attrValue;
    if (name === "href") {
      const scheme = urlScheme(value);
      if (scheme !== "" && !LINK_SCHEMES.has(scheme)) data.attrValue = "";
    } else if (name === "src") {
      if (node.nodeName !== "IMG" && node.nodeName !== "SOURCE") data.keepAttr = false;
      else if (!isPublicPictureUrl(value)) data.attrValue = "";
    } else if (name === "class") {
      const kept = value.split(/\s+/).filter((c) => ALLOWED_CLASS.test(c));
      if (kept.length === 0) data.keepAttr = false;
      else data.attrValue = kept.join(" ");
    }
  });
  DOMPurify.addHook("afterSanitizeAttributes", (node) => {
    if (node.nodeName === "INPUT") {
      if ((node.getAttribute("type") ?? "").toLowerCase() !== "checkbox") {
        node.remove();
        return;
      }
      node.setAttribute("disabled", "");
    }
  });
}

/** The readme's HTML, cleaned. */
export function renderReadme(text: string): string {
  installHooks();
  const html = markdown.parse(text) as string;
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS,
    ALLOWED_ATTR,
    ALLOW_DATA_ATTR: true,
    ALLOW_ARIA_ATTR: false,
    KEEP_CONTENT: true,
    // id and name values get the prefix "user-content-".
    SANITIZE_NAMED_PROPS: true,
    FORBID_CONTENTS: ["script", "style", "template", "noscript", "iframe", "object", "embed", "textarea", "title"],
    // The link rules are ours (above); every URL that passes them may stay.
    ALLOWED_URI_REGEXP: /^(?:[a-z][a-z0-9+.-]*:|[^a-z]|[a-z0-9+.-]+(?:[^a-z0-9+.:-]|$))/i,
  }) as string;
}
