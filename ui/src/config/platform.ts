// What differs per platform in the deployed layout, by the back end's
// platform key ("linux-x64", "win-x64", "darwin-arm64" ...).

export const isWindowsKey = (platformKey: string) => platformKey.startsWith("win");

/** File name of the Node.js archive for the platform: .zip on Windows, .tar.gz elsewhere. */
export function nodeArchiveName(version: string, platformKey: string): string {
  const v = version.startsWith("v") ? version : `v${version}`;
  return isWindowsKey(platformKey) ? `node-${v}-${platformKey}.zip` : `node-${v}-${platformKey}.tar.gz`;
}

/** Path of the node program inside that folder. */
export function nodeBinaryPath(folder: string, platformKey: string): string {
  return isWindowsKey(platformKey) ? `${folder}\\node.exe` : `${folder}/bin/node`;
}

/** Key of the Korvex package in the maker's manifest: "windows" for Windows, "unix" elsewhere. */
export function korvexPackageKey(platformKey: string): string {
  return isWindowsKey(platformKey) ? "windows" : "unix";
}

/** Manifest keys of a platform as `detect_platform` reports it: node "linux-x64" / "win-x64" / "darwin-arm64", korvex "unix" / "windows". */
export function packageKeysFor(platform: { os: string; arch: string }): { node: string; korvex: string } {
  const osPart = platform.os === "macos" ? "darwin" : platform.os === "windows" ? "win" : "linux";
  return { node: `${osPart}-${platform.arch}`, korvex: platform.os === "windows" ? "windows" : "unix" };
}
