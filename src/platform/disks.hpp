// Mounted disks with their sizes.
//
// Threads: any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/paths.hpp"

namespace halvane::platform {

struct DiskEntry {
    std::string mount_point;
    uint64_t total_bytes = 0;
    uint64_t free_bytes = 0;  // the bytes available to this user (reserved blocks excluded)
    bool removable = false;
    uint64_t device = 0;  // the file system's device number; 0 when unknown
};

// Every mounted real block file system (source under /dev/), once per mount
// point, in mount order; "/" plays the system drive. Unreadable ones are left out.
std::vector<DiskEntry> mounted_disks();

// `mounts` (the mount table's list, mounted_disks() or a test's) followed by
// the file systems that hold "/" and `paths.home` when the mounts did not
// list them (an overlay or container root, a file system without a block
// device), each under its topmost folder, with the figures of disk_space_of;
// an entry whose device or mount point is already listed is not repeated.
std::vector<DiskEntry> list_disks(const Paths& paths, std::vector<DiskEntry> mounts);

// list_disks(paths, mounted_disks()).
std::vector<DiskEntry> list_disks(const Paths& paths);

}  // namespace halvane::platform
