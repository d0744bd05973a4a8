/*
 * Reports CPU load, memory, disk space and system identity. For CPU, memory and distribution, a
 * thin reader loads a system text file and hands it to a parser that takes plain text, so the
 * parsers work without the real files. An unreadable file becomes empty text, which the parsers
 * turn into empty or zero results instead of an error. CPU load needs two samples from
 * read_cpu_ticks, taken some time apart and given to cpu_usage_between in that order.
 */
#include "platform/sysinfo.hpp"

#include <sys/statvfs.h>
#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

namespace halvane::platform {

namespace {

// Reads to the end of the stream instead of asking for the size first, because files under /proc
// report a size of zero.
std::string read_small_file(const char* path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The whole string must be a number: "12kB", an empty string, a sign or a value beyond 64 bits all
// give false.
bool parse_u64(std::string_view s, uint64_t& out) {
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

// The words are views into the line, so the text behind it must outlive them. Runs of blanks
// produce no empty words.
std::vector<std::string_view> split_ws(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

// Passes lines without their newline. "a\n\nb\n" gives "a", "" and "b", with no extra empty line
// after the last newline. A return inside the callback skips just that line.
template <class F>
void for_each_line(std::string_view text, F&& f) {
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        f(text.substr(start, nl - start));
        start = nl + 1;
    }
}

}  // namespace

std::vector<CpuTicks> parse_cpu_ticks(std::string_view text) {
    std::vector<CpuTicks> cpus;
    for_each_line(text, [&](std::string_view line) {
        auto w = split_ws(line);
        // "cpuN user nice system idle iowait irq softirq steal guest guest_nice";
        // guest time is already counted in user and nice.
        if (w.size() < 5 || w[0].size() <= 3 || !w[0].starts_with("cpu")) return;
        // Fields absent from a shorter line stay 0. Reading stops after eight, which keeps the
        // guest columns from being counted twice.
        uint64_t v[8] = {};
        for (size_t k = 0; k < 8; ++k) {
            if (k + 1 >= w.size()) break;
            if (!parse_u64(w[k + 1], v[k])) return;
        }
        CpuTicks t;
        // Waiting for I/O counts as idle. "cpu0 10 0 5 80 5 0 0 0" gives idle 80 + 5 = 85 and busy
        // 10 + 5 = 15.
        t.idle = v[3] + v[4];
        t.busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
        cpus.push_back(t);
    });
    return cpus;
}

std::vector<CpuTicks> read_cpu_ticks() {
    return parse_cpu_ticks(read_small_file("/proc/stat"));
}

// Averages the per-CPU percentages, pairing entries by position. If one CPU's total grows from 100
// to 200 and its busy ticks from 15 to 45, it adds 30; a second CPU that is skipped adds nothing
// but still counts in the divisor, so the result is 15.
double cpu_usage_between(const std::vector<CpuTicks>& before, const std::vector<CpuTicks>& after) {
    if (after.empty()) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < after.size(); ++i) {
        if (i >= before.size()) continue;
        const auto& a = before[i];
        const auto& b = after[i];
        // Counters of a CPU that went offline and back may run backwards.
        if (b.total() <= a.total() || b.busy < a.busy) continue;
        // The check above also keeps these unsigned subtractions from wrapping round to huge
        // values.
        double elapsed = static_cast<double>(b.total() - a.total());
        double busy = static_cast<double>(b.busy - a.busy);
        // Caps a CPU whose busy ticks grew by more than its total, say 50 against 40, which would
        // otherwise add 125.
        sum += std::min(100.0, busy * 100.0 / elapsed);
    }
    return std::clamp(sum / static_cast<double>(after.size()), 0.0, 100.0);
}

MemoryInfo parse_memory(std::string_view text) {
    uint64_t total = 0, avail = 0, free_kb = 0, buffers = 0, cached = 0;
    bool have_avail = false;
    for_each_line(text, [&](std::string_view line) {
        auto w = split_ws(line);
        if (w.size() < 2) return;
        uint64_t v = 0;
        if (!parse_u64(w[1], v)) return;
        if (w[0] == "MemTotal:")
            total = v;
        else if (w[0] == "MemAvailable:")
            avail = v, have_avail = true;
        else if (w[0] == "MemFree:")
            free_kb = v;
        else if (w[0] == "Buffers:")
            buffers = v;
        else if (w[0] == "Cached:")
            cached = v;
    });
    // A separate flag tells a missing MemAvailable from one that is really 0. Without the line,
    // free 100, buffers 20 and cached 30 give 150 kB, or 153600 bytes.
    if (!have_avail) avail = free_kb + buffers + cached;
    MemoryInfo m;
    m.total_bytes = total * 1024;
    // The limit keeps available from exceeding total; without a MemTotal line both come out as 0.
    m.available_bytes = std::min(avail, total) * 1024;
    return m;
}

MemoryInfo read_memory() {
    return parse_memory(read_small_file("/proc/meminfo"));
}

// Climbs to the nearest ancestor that statvfs accepts, so a folder not yet created can be asked
// about: for /data/new/sub with only /data present, the third try answers. The climb gives up
// after the root, or at the empty path when the input was relative.
std::optional<DiskSpace> disk_space_of(const std::filesystem::path& p) {
    std::filesystem::path cur = p;
    for (;;) {
        struct statvfs st {};
        if (!cur.empty() && ::statvfs(cur.c_str(), &st) == 0) {
            DiskSpace d;
            // Block counts are in units of f_frsize; f_bsize stands in only when that is 0.
            uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
            d.total_bytes = static_cast<uint64_t>(st.f_blocks) * unit;
            // f_bavail leaves out blocks reserved for the superuser, so this is what ordinary
            // users can still write.
            d.available_bytes = static_cast<uint64_t>(st.f_bavail) * unit;
            return d;
        }
        if (cur.empty() || !cur.has_relative_path()) return std::nullopt;
        cur = cur.parent_path();
    }
}

// Unlisted names such as "riscv64" pass through unchanged; only an empty one becomes "unknown".
std::string arch_name(std::string_view machine) {
    if (machine == "x86_64" || machine == "amd64") return "x64";
    if (machine == "aarch64" || machine == "arm64") return "arm64";
    if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") return "x86";
    if (machine.empty()) return "unknown";
    return std::string(machine);
}

// Prefers PRETTY_NAME, then joins NAME and VERSION_ID, as in "Foo" and "12" to "Foo 12". Without
// either name the result is empty, and a repeated key takes its last value.
std::string parse_os_release(std::string_view text) {
    std::string pretty, name, version;
    for_each_line(text, [&](std::string_view line) {
        auto eq = line.find('=');
        if (eq == std::string_view::npos || line.starts_with("#")) return;
        std::string_view key = line.substr(0, eq);
        std::string_view raw = line.substr(eq + 1);
        std::string value;
        // The length test stops a lone quote character from serving as both the opening and the
        // closing quote.
        if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
            raw = raw.substr(1, raw.size() - 2);
            for (size_t i = 0; i < raw.size(); ++i) {
                // A backslash is dropped and the character after it kept, so \" yields a plain
                // quote; a backslash at the very end stays.
                if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
                value.push_back(raw[i]);
            }
        } else {
            value = std::string(raw);
        }
        if (key == "PRETTY_NAME")
            pretty = value;
        else if (key == "NAME")
            name = value;
        else if (key == "VERSION_ID")
            version = value;
    });
    if (!pretty.empty()) return pretty;
    if (name.empty()) return {};
    return version.empty() ? name : name + " " + version;
}

std::string machine_arch() {
    struct utsname u {};
    return arch_name(::uname(&u) == 0 ? u.machine : "");
}

OsInfo read_os_info() {
    OsInfo info;
    struct utsname u {};
    if (::uname(&u) == 0) {
        info.arch = arch_name(u.machine);
        info.kernel_version = u.release;
    } else {
        info.arch = arch_name("");
    }
    std::string text = read_small_file("/etc/os-release");
    // The second path is tried when the first file is missing, unreadable or empty.
    if (text.empty()) text = read_small_file("/usr/lib/os-release");
    info.distribution = parse_os_release(text);
    return info;
}

}  // namespace halvane::platform
