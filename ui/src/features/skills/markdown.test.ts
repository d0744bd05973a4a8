import { describe, expect, it } from "vitest";
import { renderReadme, urlScheme } from "./markdown";

function dom(html: string): HTMLElement {
  const div = document.createElement("div");
  div.innerHTML = html;
  return div;
}

describe("renderReadme", () => {
  it("renders GitHub Markdown", () => {
    const el = dom(renderReadme("# Title\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [x] done\n- [ ] todo\n\n```js\nx()\n```\n"));
    expect(el.querySelector("h1")?.textContent).toBe("Title");
    expect(el.querySelectorAll("td")).toHaveLength(2);
    expect(el.querySelector("del")?.textContent).toBe("gone");
    const boxes = el.querySelectorAll("input");
    expect(boxes).toHaveLength(2);
    boxes.forEach((b) => {
      expect(b.getAttribute("type")).toBe("checkbox");
      expect(b.hasAttribute("disabled")).toBe(true);
    });
    expect(el.querySelector("code")?.className).toBe("language-js");
  });

  it.each([
    ["script block", "<script>alert(1)</script>\n\nok", (el: HTMLElement) => expect(el.innerHTML).not.toMatch(/script|alert/)],
    ["inline tags lose their tags", "a <b onclick=\"x()\">bold</b> c", (el: HTMLElement) => {
      expect(el.textContent).toContain("bold");
      expect(el.innerHTML).not.toMatch(/onclick/);
    }],
    ["event handler in an image", "![x](https://i.test/a.png \"t\")", (el: HTMLElement) => {
      const img = el.querySelector("img");
      expect(img?.getAttribute("src")).toBe("https://i.test/a.png");
      expect(img?.getAttributeNames().sort()).toEqual(["alt", "src", "title"]);
    }],
    ["javascript: link", "[x](javascript:alert(1))", (el: HTMLElement) => {
      expect(el.querySelector("a")?.getAttribute("href") ?? "").toBe("");
    }],
    ["obfuscated javascript: link", "[x](java%0Ascript:alert(1)) [y](JaVaScRiPt:alert(1))", (el: HTMLElement) => {
      el.querySelectorAll("a").forEach((a) => expect(urlScheme(a.getAttribute("href") ?? "")).not.toBe("javascript"));
    }],
    ["data: image", "![x](data:image/png;base64,AAAA)", (el: HTMLElement) => {
      expect(el.querySelector("img")?.getAttribute("src") ?? "").toBe("");
    }],
    ["style attribute and style element", "<p style=\"color:red\">t</p>\n\n<style>body{}</style>", (el: HTMLElement) => {
      expect(el.innerHTML).not.toMatch(/style|color:red|body\{\}/);
    }],
    ["iframe", "<iframe src=\"https://evil.test\"></iframe>", (el: HTMLElement) => expect(el.querySelector("iframe")).toBeNull()],
    ["comment", "<!-- secret -->\nvisible", (el: HTMLElement) => expect(el.innerHTML).not.toContain("secret")],
    ["allowed links stay", "[a](https://x.test) [b](mailto:a@x.test) [c](docs/readme.md) <https://auto.test>", (el: HTMLElement) => {
      expect([...el.querySelectorAll("a")].map((a) => a.getAttribute("href"))).toEqual([
        "https://x.test", "mailto:a@x.test", "docs/readme.md", "https://auto.test",
      ]);
    }],
  ])("%s", (_name, md, check) => check(dom(renderReadme(md))));

  // Pictures load as soon as the readme is shown: only over https from a
  // public address, never from this machine or its network.
  it.each([
    ["https://i.test/a.png", true],
    ["https://93.184.216.34/a.png", true],
    ["http://i.test/a.png", false],
    ["https://127.0.0.1/a.png", false],
    ["https://127.1/a.png", false],
    ["https://2130706433/a.png", false],
    ["https://0x7f000001/a.png", false],
    ["https://localhost/a.png", false],
    ["https://api.localhost/a.png", false],
    ["https://10.0.0.8/a.png", false],
    ["https://172.20.1.1/a.png", false],
    ["https://192.168.1.1/a.png", false],
    ["https://169.254.169.254/latest", false],
    ["https://100.64.0.1/a.png", false],
    ["https://0.0.0.0/a.png", false],
    ["https://[::1]/a.png", false],
    ["https://[::ffff:127.0.0.1]/a.png", false],
    ["https://[fe80::1]/a.png", false],
    ["https://intranet/a.png", false],
    ["//127.0.0.1/a.png", false],
    ["pic.png", false],
  ])("picture %s loads: %s", (src, loads) => {
    const el = dom(renderReadme(`![p](${src})`));
    expect(el.querySelector("img")?.getAttribute("src") ?? "").toBe(loads ? src : "");
  });
});

describe("urlScheme", () => {
  it.each([
    ["https://a", "https"],
    ["MAILTO:x", "mailto"],
    ["java\nscript:x", "javascript"],
    ["docs/x.md", ""],
    ["#top", ""],
  ])("%j -> %j", (url, want) => expect(urlScheme(url)).toBe(want));
});
