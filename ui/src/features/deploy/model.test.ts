import { describe, expect, it } from "vitest";
import {
  appendLogLine,
  applyProgress,
  chooseDisk,
  diskGateError,
  formatSize,
  formatSpeed,
  installPathForDisk,
  fallbackInstallPath,
  MIN_FREE_DISK_BYTES,
  normalizeInstallPath,
  normalizePlatformName,
  parseDiskList,
  type DiskEntry,
  type ProgressState,
} from "./model";

describe("sizes and speeds", () => {
  it.each([
    [MIN_FREE_DISK_BYTES, "2.0 GB"],
    [MIN_FREE_DISK_BYTES - 1, "2.0 GB"],
    [1024 ** 3 - 1, "1024.0 MB"],
    [5 * 1024 ** 2 + 512 * 1024, "5.5 MB"],
    [1536, "1.5 KB"],
    [0, "0.0 KB"],
  ])("formatSize(%d) = %s", (n, text) => expect(formatSize(n)).toBe(text));

  it.each([
    [1024, "1.0 MB/s"],
    [1536, "1.5 MB/s"],
    [1023.6, "1024 KB/s"],
    [900, "900 KB/s"],
    [0, "0 KB/s"],
  ])("formatSpeed(%d) = %s", (kbps, text) => expect(formatSpeed(kbps)).toBe(text));
});

describe("free-disk gate", () => {
  it("passes at exactly 2 GiB and refuses one byte less, with both sizes printed", () => {
    expect(diskGateError(MIN_FREE_DISK_BYTES)).toBeNull();
    expect(diskGateError(MIN_FREE_DISK_BYTES - 1)).toEqual({
      key: "deploy.disk_insufficient",
      params: { required: "2.0 GB", available: "2.0 GB" },
    });
    expect(diskGateError(0)).toMatchObject({ params: { available: "0.0 KB" } });
  });
});

describe("install path", () => {
  it.each([
    ["D:\\Apps\\", "D:\\Apps\\vnqkorvex"],
    ["D:\\Apps\\vnqkorvex\\", "D:\\Apps\\vnqkorvex"],
    ["D:\\Apps", "D:\\Apps\\vnqkorvex"],
    ["/opt/tools", "/opt/tools/vnqkorvex"],
    ["/opt/tools///", "/opt/tools/vnqkorvex"],
    ["/home/u/vnqkorvex", "/home/u/vnqkorvex"],
    ["/home/u/vnqkorvex2", "/home/u/vnqkorvex2/vnqkorvex"],
    ["/home/u/my-vnqkorvex", "/home/u/my-vnqkorvex/vnqkorvex"],
    ["/", "/vnqkorvex"],
    ["vnqkorvex", "vnqkorvex"],
  ])("normalizeInstallPath(%s) = %s", (input, out) => {
    expect(normalizeInstallPath(input)).toBe(out);
    expect(normalizeInstallPath(out)).toBe(out);
  });

  it("offers the home folder's installation for a POSIX disk and the drive form otherwise", () => {
    const disk = (mount_point: string): DiskEntry => ({ mount_point, free_bytes: 1, total_bytes: 2 });
    expect(installPathForDisk(disk("/"), "/home/u")).toBe("/home/u/vnqkorvex");
    expect(installPathForDisk(disk("/data"), "/home/u")).toBe("/home/u/vnqkorvex");
    expect(installPathForDisk(disk("/"), null)).toBe("/tmp/vnqkorvex");
    expect(installPathForDisk(disk("D:\\"), "C:\\Users\\u")).toBe("C:\\Users\\u\\vnqkorvex");
    expect(installPathForDisk(disk("D:\\"), null)).toBe("D:\\\\vnqkorvex");
    expect(fallbackInstallPath("/home/u", false)).toBe("/home/u/vnqkorvex");
    expect(fallbackInstallPath("C:\\Users\\u", true)).toBe("C:\\Users\\u\\vnqkorvex");
    expect(fallbackInstallPath("", false)).toBe("vnqkorvex");
  });
});

describe("disk of the install path", () => {
  const d = (mount_point: string, free_bytes: number): DiskEntry => ({ mount_point, free_bytes, total_bytes: 10 * free_bytes });
  const posix = [d("/work", 900), d("/", 500), d("/home", 300), d("/home/u/mnt", 100)];
  const windows = [d("D:\\", 900), d("C:\\", 500)];

  it.each([
    ["/home/u/vnqkorvex", "/home"],
    ["/home/u/mnt/vnqkorvex", "/home/u/mnt"],
    ["/homework/vnqkorvex", "/"],
    ["/work/vnqkorvex", "/work"],
    ["/opt/vnqkorvex", "/"],
    ["relative/vnqkorvex", "/work"],
  ])("POSIX %s lies on %s", (p, mount) => expect(chooseDisk(posix, p)?.mount_point).toBe(mount));

  it.each([
    ["C:\\Apps\\vnqkorvex", "C:\\"],
    ["D:\\vnqkorvex", "D:\\"],
    ["E:\\vnqkorvex", "D:\\"],
    ["c:\\Apps\\vnqkorvex", "D:\\"],
  ])("drive path %s lies on %s", (p, mount) => expect(chooseDisk(windows, p)?.mount_point).toBe(mount));

  it("has no disk for an empty list", () => expect(chooseDisk([], "/x")).toBeUndefined());

  it("reads the disk list text and refuses what is not a list", () => {
    expect(parseDiskList('[{"free_bytes":1,"mount_point":"/","total_bytes":2},{"x":1}]')).toEqual([
      { free_bytes: 1, mount_point: "/", total_bytes: 2 },
    ]);
    expect(() => parseDiskList("{}")).toThrow();
    expect(() => parseDiskList("not json")).toThrow();
  });
});

describe("progress arithmetic", () => {
  const zero: ProgressState = { overallPercent: 0, downloadPercent: 0, extractionPercent: 0, speedText: "" };

  it("weights a download by the planned sizes", () => {
    const s = applyProgress({ ...zero, overallPercent: 16.67 }, { step: 2, percent: 50, speed_kbps: 2048 }, {
      completedBytes: 30_000_000,
      currentFileSize: 10_000_000,
      totalBytes: 60_000_000,
    });
    expect(s.downloadPercent).toBeCloseTo(58.33, 2);
    expect(s.overallPercent).toBeCloseTo(26.39, 2);
    expect(s.speedText).toBe("2.00 MB/s");
  });

  it("never moves a bar back and caps at the step's share", () => {
    const tally = { completedBytes: 0, currentFileSize: 100, totalBytes: 100 };
    let s = applyProgress(zero, { step: 2, percent: 80, speed_kbps: 1 }, tally);
    const after80 = s.overallPercent;
    s = applyProgress(s, { step: 2, percent: 20, speed_kbps: 1 }, tally);
    expect(s.downloadPercent).toBe(80);
    expect(s.overallPercent).toBe(after80);
    s = applyProgress(s, { step: 2, percent: 400, speed_kbps: 1 }, tally);
    expect(s.downloadPercent).toBe(100);
    expect(s.overallPercent).toBeCloseTo(33.34, 5);
  });

  it("survives an empty tally total", () => {
    const s = applyProgress(zero, { step: 2, percent: 50, speed_kbps: 0 }, { completedBytes: 0, currentFileSize: 0, totalBytes: 0 });
    expect(s.downloadPercent).toBe(0);
  });

  it.each([
    [0, 33.34, 0],
    [50, 33.34 + 8.335, 50],
    [100, 50, 100],
  ])("extraction at %d%% gives overall %d", (percent, overall, extraction) => {
    const s = applyProgress({ ...zero, overallPercent: 33.34 }, { step: 3, percent, speed_kbps: 0 }, { completedBytes: 0, currentFileSize: 0, totalBytes: 1 });
    expect(s.overallPercent).toBeCloseTo(overall, 10);
    expect(s.extractionPercent).toBe(extraction);
  });

  it("keeps the extraction bar at its maximum", () => {
    const t = { completedBytes: 0, currentFileSize: 0, totalBytes: 1 };
    const s = applyProgress(applyProgress(zero, { step: 3, percent: 70, speed_kbps: 0 }, t), { step: 3, percent: 30, speed_kbps: 0 }, t);
    expect(s.extractionPercent).toBe(70);
  });
});

describe("log list", () => {
  it("keeps at most 201 lines, dropping the oldest", () => {
    let lines: { line: string }[] = [];
    for (let i = 1; i <= 202; i++) lines = appendLogLine(lines, { line: `l${i}` });
    expect(lines).toHaveLength(201);
    expect(lines[0].line).toBe("l2");
    expect(lines[200].line).toBe("l202");
    lines = appendLogLine(lines, { line: "l203" });
    expect(lines).toHaveLength(201);
    expect(lines[0].line).toBe("l3");
  });
});

describe("platform names", () => {
  it.each([
    ["windows", "windows"],
    ["MacIntel", "macos"],
    ["macos", "macos"],
    ["linux", "linux"],
    ["FreeBSD", "freebsd"],
    [undefined, "unknown"],
  ])("%s -> %s", (os, name) => expect(normalizePlatformName(os)).toBe(name));
});
