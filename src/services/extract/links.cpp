// The link-safe path judge: a symbolic link is made only when its target,
// followed over what is on disk, stays inside the target folder; a hard link
// only to a regular file inside it.
#include <cerrno>

#include "platform/fileio.hpp"
#include "platform/folder_files.hpp"
#include "services/extract.hpp"
#include "services/extract/disk_writer.hpp"

namespace halvane::extract::detail {

namespace {

// Where the walk of a link target stands.
struct LinkWalk {
    std::vector<std::string> at;  // the real folders reached, from the root
    bool trusted = true;          // ".." may be taken
    bool known = true;            // `at` exists on disk: names can be looked up
};
constexpr int kMaxLinkHops = 40;

bool follow_link(int root, LinkWalk& w, std::string_view target, int& hops) {
    if (target.empty() || target.front() == '/' || has_drive_prefix(target)) return false;
    size_t i = 0;
    while (i <= target.size()) {
        size_t j = target.find('/', i);
        if (j == std::string_view::npos) j = target.size();
        std::string_view part = target.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!w.trusted || w.at.empty()) return false;
            w.at.pop_back();
            continue;
        }
        if (!w.known) continue;  // below a name that does not exist: only descends
        std::string path = joined(w.at, w.at.size());
        if (!path.empty()) path.push_back('/');
        path += part;
        auto node = platform::node_at(root, path);
        if (!node || (node->kind != platform::NodeKind::Folder && node->kind != platform::NodeKind::Link)) {
            w.known = false;
            w.trusted = false;
            continue;
        }
        if (node->kind == platform::NodeKind::Folder) {
            w.at.emplace_back(part);
            continue;
        }
        if (++hops > kMaxLinkHops) return false;
        auto next = platform::read_link_at(root, path);
        if (!next) return false;
        // The link's own target starts from its folder, where `at` stands.
        w.trusted = true;
        if (!follow_link(root, w, *next, hops)) return false;
        w.trusted = false;
    }
    return true;
}

}  // namespace

bool link_stays_inside(int root, std::vector<std::string> link_folder, std::string_view target) {
    int hops = 0;
    LinkWalk walk{std::move(link_folder)};
    return follow_link(root, walk, target, hops);
}

EntryResult DiskWriter::make_symlink(int dir, const std::string& name, const std::vector<std::string>& parts,
                                     const EntryInfo& e) {
    std::string shown = joined(parts, parts.size());
    if (!e.symlink || e.symlink->empty() || e.symlink->front() == '\0')
        return std::unexpected(EntryError{Stage::File, shown + ": empty link target"});
    // The target as a C string: up to a NUL it may hold.
    std::string target = e.symlink->c_str();
    if (!link_stays_inside(root_fd_->get(), std::vector<std::string>(parts.begin(), parts.end() - 1), target))
        return std::unexpected(refusal(shown + ": link target " + target + " leaves the target folder"));
    if (auto r = clear_name(dir, name, shown); !r) return std::unexpected(EntryError{Stage::File, r.error()});
    if (int err = platform::make_symlink_at(target, dir, name); err != 0)
        return std::unexpected(EntryError{Stage::File, shown + ": " + os_error_text(err)});
    return {};
}

EntryResult DiskWriter::make_hardlink(int dir, const std::string& name, const std::vector<std::string>& parts,
                                      const char* link) {
    std::string shown = joined(parts, parts.size());
    TarName target = tar_entry_name(link);
    if (target.has_parent_step || target.parts.empty() || is_sep(link[0]) || has_drive_prefix(link))
        return std::unexpected(
            refusal(shown + ": hard link target " + std::string(link) + " leaves the target folder"));
    auto tdir = open_dir(target.parts, target.parts.size() - 1, false, 0755);
    if (!tdir) return std::unexpected(EntryError{Stage::File, tdir.error().text, tdir.error().refused});
    // Only a regular file is linked: a second name for a relative symbolic
    // link would give it another folder to start from.
    auto node = platform::node_at((*tdir)->get(), target.parts.back());
    if (!node) return std::unexpected(EntryError{Stage::File, shown + ": " + os_error_text(node.error())});
    if (node->kind != platform::NodeKind::File)
        return std::unexpected(refusal(shown + ": hard link target " + std::string(link) + " is not a regular file"));
    if (auto r = clear_name(dir, name, shown); !r) return std::unexpected(EntryError{Stage::File, r.error()});
    if (int err = platform::make_hardlink_at((*tdir)->get(), target.parts.back(), dir, name); err != 0)
        return std::unexpected(EntryError{Stage::File, shown + ": " + os_error_text(err)});
    return {};
}

}  // namespace halvane::extract::detail
