/*
 * Puts a folder on the stored user PATH and on the running program's PATH, and compares folders
 * with stored entries. ensure_path_env validates and canonicalises its input, then passes it to
 * add_to_user_path, which reads the stored list, looks for the folder, writes the longer list and
 * only then changes the process PATH. Lookups go through normalize_entry and normalize_folder,
 * whose results must stay comparable: a change to one form needs the matching change in the other.
 */
#include "services/user_path.hpp"

#include <locale.h>

#include <cstdlib>
#include <cwctype>
#include <optional>
#include <vector>

#include "core/events.hpp"
#include "core/logging.hpp"
#include "core/program_path.hpp"
#include "core/text.hpp"
#include "platform/fileio.hpp"
#include "platform/user_path.hpp"

namespace halvane::user_path {

namespace fs = std::filesystem;

namespace {

auto& logger() {
    return log::get("korvex_app_lib::commands::install");
}

// Appends one code point as one to four UTF-8 bytes, chosen by its size: U+00E9 becomes C3 A9. The
// value is not checked, so callers must pass a valid code point.
void encode(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Created once and kept for the life of the process, independent of the locale the program has
// set. It is null when the system lacks C.UTF-8; unicode_lower then leaves non-ASCII letters
// unchanged.
locale_t unicode_locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

// Trailing backslashes always go; a trailing '/' goes too, but never the
// root folder's own.
std::string_view strip_trailing_separators(std::string_view s) {
    while (!s.empty() && (s.back() == '\\' || (s.back() == '/' && s.size() > 1))) s.remove_suffix(1);
    // The result is a view into the caller's text. "/opt/bin/" becomes "/opt/bin", "/" stays, and
    // a text of backslashes alone becomes empty.
    return s;
}

// Keeps empty entries: "a;;b" gives three, and an empty text gives one empty entry. The views
// point into `text`, which must outlive them.
std::vector<std::string_view> split_entries(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            break;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool contains_folder(std::string_view stored, std::string_view dir) {
    std::string want = normalize_folder(dir);
    for (auto entry : split_entries(stored))
        if (normalize_entry(entry) == want) return true;
    return false;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    locale_t loc = unicode_locale();
    size_t i = 0;
    while (i < text.size()) {
        size_t len = 0;
        auto c = utf8_decode_at(text, i, len);
        if (!c) {
            // An undecodable byte is copied as it is and the scan moves on by one byte, so the
            // loop always advances.
            out.push_back(text[i]);
            ++i;
            continue;
        }
        if (*c == 0x130) {
            // Capital I with dot above lowers to two characters.
            out += "i\xCC\x87";
        } else if (*c < 0x80) {
            out.push_back(static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c + 32 : *c));
        } else {
            // towlower_l maps one character to one character, which is why U+0130 has its own
            // branch above.
            encode(loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(*c), loc)) : *c, out);
        }
        i += len;
    }
    return out;
}

std::string normalize_entry(std::string_view entry) {
    return unicode_lower(strip_trailing_separators(trim_unicode_space(entry)));
}

std::string normalize_folder(std::string_view dir) {
    // The view refers to the temporary lower-cased string, so it has to be copied into a
    // std::string within this same expression.
    return std::string(strip_trailing_separators(unicode_lower(dir)));
}

// With "/opt/korvex" as lowered_dir, the entry " /OPT/Korvex/ " answers false and is removed,
// while "/opt/other" answers true.
bool path_entry_differs(std::string_view lowered_dir, std::string_view entry) {
    std::string e = normalize_entry(entry);
    return !e.empty() && e != strip_trailing_separators(lowered_dir);
}

std::expected<bool, std::string> add_to_user_path(const Context& ctx, const std::string& dir) {
    auto stored = platform::read_user_path(ctx.paths);
    if (!stored) {
        if (stored.error().cannot_open)
            return std::unexpected("Failed to open registry HKCU\\Environment: " + stored.error().text);
        // A value we cannot read is never replaced.
        return std::unexpected("Failed to read registry PATH: " + stored.error().text);
    }

    // In this branch the process PATH is left alone and no change is broadcast.
    if (contains_folder(stored->text, dir)) {
        // Mend a missing or stale login profile script; the stored value stays.
        if (auto r = platform::sync_login_profile(ctx.paths, stored->text, stored->type); !r)
            logger().warn("[path] 更新登录脚本失败: {}", r.error());
        emit_deploy_log(*ctx.events, "PATH 中已包含 " + dir + "，无需重复添加", "install.path_already_exists",
                        Json{{"dir", dir}});
        return false;
    }

    // Trailing semicolons are cut before joining, so no empty entry arises in between: "/a;/b;;"
    // plus "/c" becomes "/a;/b;/c".
    std::string next;
    if (!stored->text.empty()) {
        std::string_view old = stored->text;
        while (!old.empty() && old.back() == ';') old.remove_suffix(1);
        next = std::string(old) + ";" + dir;
    } else {
        next = dir;
    }
    // An existing value keeps its registry type, because that type decides whether %NAME%
    // references in other entries are expanded. A failed write returns before the process PATH is
    // touched.
    if (auto r =
            platform::write_user_path(ctx.paths, next, stored->exists ? stored->type : platform::RegType::ExpandString);
        !r)
        return std::unexpected("Failed to write registry PATH: " + r.error());

    // Here the folder goes in front, so this process finds its programs first; in the stored list
    // it goes to the end.
    program_path::update([&](const std::string& current) {
        if (unicode_lower(current).find(unicode_lower(dir)) != std::string::npos) return current;
        // An empty old PATH gets no separator: a trailing empty entry would
        // name the current folder.
        return current.empty() ? dir : dir + platform::process_path_separator() + current;
    });

    // Sent after the write, so that programs reacting to it read the new value.
    platform::broadcast_environment_change();
    emit_deploy_log(*ctx.events, "已将 " + dir + " 添加到用户 PATH 环境变量 ✅", "install.path_added",
                    Json{{"dir", dir}});
    return true;
}

std::expected<bool, std::string> ensure_path_env(const Context& ctx, const std::string& dir) {
    // The stored list is split at ';' (and the process PATH at its own separator): a folder
    // holding either would become two entries. NUL would cut the name short.
    if (dir.find('\0') != std::string::npos)
        return std::unexpected(std::string("Invalid directory: contains a NUL character"));
    if (!fs::path(dir).is_absolute()) return std::unexpected("Invalid directory: not an absolute path: " + dir);
    const std::string separators{';', platform::process_path_separator()};
    if (dir.find_first_of(separators) != std::string::npos)
        return std::unexpected("Invalid directory: a PATH entry cannot hold a list separator: " + dir);
    std::error_code ec;
    if (!fs::is_directory(fs::path(dir), ec)) return std::unexpected("Directory not found: " + dir);
    std::string text = dir;
    // The path is resolved so that the stored entry names the real folder, not a link or a
    // spelling with "..".
    fs::path canon = fs::canonical(fs::path(dir), ec);
    if (!ec) text = to_lossy_utf8(canon.string());
    while (text.starts_with("\\\\?\\")) text.erase(0, 4);
    // Checked a second time because resolving a link can bring in a separator that the given text
    // did not have.
    if (text.find_first_of(separators) != std::string::npos)
        return std::unexpected("Invalid directory: a PATH entry cannot hold a list separator: " + text);
    return add_to_user_path(ctx, text);
}

// Compares the folder as spelled, without resolving links. ensure_path_env stores the canonical
// spelling, so a link to that folder is not found.
bool is_dir_in_user_path(const Paths& paths, const fs::path& dir) {
    auto stored = platform::read_user_path(paths);
    if (!stored) return false;
    return contains_folder(stored->text, to_lossy_utf8(dir.string()));
}

}  // namespace halvane::user_path
