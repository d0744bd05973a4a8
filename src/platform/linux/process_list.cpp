/*
 * Reads what /proc says about running processes: a list of them, the details of one, and its age.
 * entry_of() serves the first two and supplies the pid, the name and, where it can be read, the
 * executable's path. Processes may end between two reads, so a vanished file leads to an empty
 * result or an empty field instead of an error.
 */
#include "platform/process_list.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace halvane::platform {

namespace fs = std::filesystem;

namespace {

// The entry of the process behind /proc/<pid>; none when it is gone.
std::optional<ProcessEntry> entry_of(const fs::path& dir, pid_t pid) {
    ProcessEntry e;
    e.pid = pid;
    std::error_code xec;
    // The link cannot be read for kernel threads, nor for other users' processes without the
    // rights. The name then comes from comm, which the kernel cuts to 15 characters, and e.exe
    // stays empty.
    fs::path exe = fs::read_symlink(dir / "exe", xec);
    if (!xec) {
        // The kernel's suffix is 10 characters long with its blank, so "/opt/x (deleted)" becomes
        // "/opt/x".
        std::string text = exe.string();
        // An executable replaced or deleted since the start.
        if (text.ends_with(" (deleted)")) exe = text.substr(0, text.size() - 10);
        e.exe = exe;
        e.name = exe.filename().string();
    } else {
        std::ifstream comm(dir / "comm");
        if (!comm) return std::nullopt;  // gone in between
        std::getline(comm, e.name);
    }
    return e;
}

}  // namespace

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string id = it->path().filename().string();
        // Only names made up of digits are processes; /proc also holds entries such as "uptime".
        if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        auto e = entry_of(it->path(), static_cast<pid_t>(std::strtol(id.c_str(), nullptr, 10)));
        if (e) out.push_back(std::move(*e));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
}

std::optional<ProcessDetails> process_details(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const fs::path dir = fs::path("/proc") / std::to_string(pid);
    auto entry = entry_of(dir, pid);
    if (!entry) return std::nullopt;
    ProcessDetails d;
    d.entry = std::move(*entry);
    std::ifstream in(dir / "cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // NUL-separated arguments, the last one NUL-terminated too.
    size_t start = 0;
    // "ls\0-l\0" gives "ls" at 0 and "-l" at 3, then start is 6, the size, and no empty extra
    // argument appears. Empty arguments in the middle are kept. An unreadable or empty cmdline
    // leaves argv empty.
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        d.argv.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    std::error_code cec;
    fs::path cwd = fs::read_symlink(dir / "cwd", cec);
    if (!cec) d.cwd = cwd;
    return d;
}

std::optional<std::chrono::seconds> process_age(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    // Field 22 of /proc/<pid>/stat is the start in clock ticks after boot;
    // the fields are counted after the name in parentheses, which may itself
    // hold blanks and parentheses.
    std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The last parenthesis ends the name: in "7 (a) b) S 1" the fields begin with S, which is
    // field 3, so the count below starts at 3.
    size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field)) return std::nullopt;
        if (i == 22) start_ticks = std::strtoull(field.c_str(), nullptr, 10);
    }
    std::ifstream uptime("/proc/uptime");
    double since_boot = 0;
    if (!(uptime >> since_boot)) return std::nullopt;
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0) return std::nullopt;
    // With 1000.5 s since boot, 90000 start ticks and 100 ticks a second, the age is 100.5,
    // returned as 100. A slightly negative difference becomes 0.
    double age = since_boot - static_cast<double>(start_ticks) / static_cast<double>(ticks);
    return std::chrono::seconds(age > 0 ? static_cast<int64_t>(age) : 0);
}

}  // namespace halvane::platform
