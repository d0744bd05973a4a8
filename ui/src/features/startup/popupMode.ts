// Popup-root mode: the popup window's page has a square, transparent root
// that fills the whole window.

export function isPopupHash(hash: string): boolean {
  return hash.startsWith("#/popup");
}

export function markPopupRoot(root: HTMLElement): void {
  root.classList.add("popup-window");
  root.setAttribute(
    "style",
    "background:transparent!important;border-radius:0;margin:0;width:100vw;height:100vh;box-shadow:none;overflow:hidden",
  );
}
