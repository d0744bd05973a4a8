// Format detection by name, the entry-name rules, and an entry's header and
// data as the archive reader gives them.
#include "services/extract/entries.hpp"

#include "platform/fileio.hpp"
#include "services/extract.hpp"

namespace halvane::extract {

namespace detail {

bool is_sep(char c) {
    return c == '/' || c == '\\';
}

bool has_drive_prefix(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out.push_back('/');
        out += parts[i];
    }
    return out;
}

namespace {

std::vector<std::string_view> split_parts(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        while (j < s.size() && !is_sep(s[j])) ++j;
        out.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string entry_path_text(archive_entry* e) {
    if (const char* u = archive_entry_pathname_utf8(e)) return u;
    if (const char* p = archive_entry_pathname(e)) return to_lossy_utf8(p);
    return "<unknown>";
}

bool is_ascii(const char* s) {
    for (; *s; ++s)
        if (static_cast<unsigned char>(*s) >= 0x80) return false;
    return true;
}

std::string entry_raw_name(archive_entry* e, bool& known) {
    known = true;
    if (const char* u = archive_entry_pathname_utf8(e)) return u;
    if (const char* p = archive_entry_pathname(e)) return p;
    known = false;
    return {};
}

}  // namespace

EntryInfo EntryInfo::of(archive_entry* e) {
    EntryInfo i;
    i.type = archive_entry_filetype(e);
    i.perm = archive_entry_perm(e);
    if (archive_entry_size_is_set(e)) i.size = archive_entry_size(e);
    if (const char* h = archive_entry_hardlink(e)) i.hardlink = h;
    const char* t = archive_entry_symlink_utf8(e);
    if (!t) t = archive_entry_symlink(e);
    if (t) i.symlink = t;
    // A name in plain ASCII reads the same in any character set: taken
    // as stored, without the reader converting it for each entry.
    const char* stored = archive_entry_pathname(e);
    if (stored && is_ascii(stored)) {
        i.raw_name = stored;
        i.shown = stored;
        return i;
    }
    bool known = true;
    std::string raw = entry_raw_name(e, known);
    if (known) i.raw_name = std::move(raw);
    i.shown = entry_path_text(e);
    return i;
}

std::string archive_error(archive* a) {
    const char* s = archive_error_string(a);
    if (s && *s) return s;
    int e = archive_errno(a);
    return e > 0 ? os_error_text(e) : std::string("unknown archive error");
}

bool ArchiveData::next(const void** buf, size_t* size, int64_t* offset, std::string& error) {
    la_int64_t at = 0;
    int r = archive_read_data_block(a_, buf, size, &at);
    *offset = at;
    if (r == ARCHIVE_EOF) {
        *buf = nullptr;
        *size = 0;
        return true;
    }
    if (r != ARCHIVE_OK) {
        error = archive_error(a_);
        return false;
    }
    return true;
}

ZipName zip_name_of(const EntryInfo& e) {
    if (!e.raw_name) return {};
    const std::string& raw = *e.raw_name;
    ZipName z;
    z.parts = zip_enclosed_name(raw);
    z.is_dir = (!raw.empty() && is_sep(raw.back())) || e.type == AE_IFDIR;
    return z;
}

}  // namespace detail

using detail::has_drive_prefix;
using detail::is_sep;
using detail::split_parts;

std::optional<ArchiveKind> archive_kind(std::string_view path) {
    if (path.ends_with(".tar.gz") || path.ends_with(".tgz")) return ArchiveKind::TarGz;
    if (path.ends_with(".tar.zst")) return ArchiveKind::TarZst;
    if (path.ends_with(".zip")) return ArchiveKind::Zip;
    return std::nullopt;
}

TarName tar_entry_name(std::string_view name) {
    TarName out;
    if (has_drive_prefix(name)) name.remove_prefix(2);
    for (auto part : split_parts(name)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            out.has_parent_step = true;
            out.parts.clear();
            return out;
        }
        out.parts.emplace_back(part);
    }
    return out;
}

std::optional<std::vector<std::string>> zip_enclosed_name(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (name.empty() || is_sep(name.front()) || has_drive_prefix(name)) return std::nullopt;
    std::vector<std::string> parts;
    for (auto part : split_parts(name)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
    return parts;
}

}  // namespace halvane::extract
