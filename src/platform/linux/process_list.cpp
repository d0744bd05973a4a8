#include "platform/process_list.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace halvane::platform {

namespace fs = std::filesystem;

std::vector<ProcessEntry> list_processes() {
    std::vector<ProcessEntry> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string id = it->path().filename().string();
        if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
        ProcessEntry e;
        e.pid = static_cast<pid_t>(std::strtol(id.c_str(), nullptr, 10));
        std::error_code xec;
        fs::path exe = fs::read_symlink(it->path() / "exe", xec);
        if (!xec) {
            std::string text = exe.string();
            // An executable replaced or deleted since the start.
            if (text.ends_with(" (deleted)")) exe = text.substr(0, text.size() - 10);
            e.exe = exe;
            e.name = exe.filename().string();
        } else {
            std::ifstream comm(it->path() / "comm");
            if (!comm) continue;  // gone in between
            std::getline(comm, e.name);
        }
        out.push_back(std::move(e));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
}

}  // namespace halvane::platform
