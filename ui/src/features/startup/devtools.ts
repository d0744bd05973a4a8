// The developer-tools keys: F12, Ctrl+Shift+I, Ctrl+Shift+J and Ctrl+Shift+C
// never do their default; they toggle the web inspector only when the
// program was started with "--devtools".

import { toggleDevtools } from "@/bridge";
import { call } from "@/api";

export function isDevtoolsKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "shiftKey">): boolean {
  if (e.key === "F12") return true;
  return e.ctrlKey && e.shiftKey && (e.key === "I" || e.key === "J" || e.key === "C");
}

export function installDevtoolsKeys(doc: Document = document): () => void {
  let enabled = false;
  call("is_devtools_enabled").then(
    (v) => (enabled = v === true),
    () => (enabled = false),
  );
  const onKey = (e: KeyboardEvent) => {
    if (!isDevtoolsKey(e)) return;
    e.preventDefault();
    if (enabled) void toggleDevtools().catch(() => {});
  };
  doc.addEventListener("keydown", onKey);
  return () => doc.removeEventListener("keydown", onKey);
}
