// Copying a text: the document's copy command on a hidden text area, and the
// system clipboard directly when the document refuses. Resolves with whether
// the text reached the clipboard.

import { writeClipboardText } from "@/bridge";

export async function copyText(text: string, doc: Document = document): Promise<boolean> {
  let copied = false;
  const area = doc.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.cssText = "position:fixed;left:0;top:0;opacity:0;pointer-events:none";
  doc.body.appendChild(area);
  try {
    area.select();
    copied = typeof doc.execCommand === "function" && doc.execCommand("copy");
  } catch {
    copied = false;
  } finally {
    area.remove();
  }
  if (copied) return true;
  try {
    await writeClipboardText(text);
    return true;
  } catch {
    return false;
  }
}
