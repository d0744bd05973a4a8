/*
 * Gives the Linux forms of program names, which take no suffix, and of search-path lists, which
 * are split at colons.
 */
#include "platform/executables.hpp"

namespace halvane::platform {

std::string executable_name(std::string_view base) {
    return std::string(base);
}

char path_list_separator() {
    return ':';
}

// Empty parts are kept: "a::b" gives "a", "" and "b", and an empty value gives one empty entry.
std::vector<std::string> split_path_list(std::string_view value) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = value.find(path_list_separator(), start);
        std::string_view part = value.substr(start, end == std::string_view::npos ? value.npos : end - start);
        std::string entry(part);
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') entry = entry.substr(1, entry.size() - 2);
        out.push_back(std::move(entry));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

}  // namespace halvane::platform
