// Builds small archives for tests with libarchive's writer: tar.gz, tar.zst,
// plain tar and zip, holding files, folders, symbolic and hard links and
// special files under any name, hostile ones included ("../x", "/abs",
// "C:/x", links that leave the folder). Also the fixture archives of the
// installation tests: a Node.js distribution in the Linux layout made from
// the machine's own node, a Korvex package and a dependency tree.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace halvane::test {

// The Node.js the tests run with (support/korvex_layout.cpp).
std::filesystem::path system_node();

struct ArchiveItem {
    enum Kind { File, Dir, Symlink, Hardlink, Fifo };
    Kind kind = File;
    std::string name;
    std::string data;  // file content
    std::string link;  // link target
    unsigned mode = 0644;

    static ArchiveItem file(std::string name, std::string data, unsigned mode = 0644) {
        return {File, std::move(name), std::move(data), {}, mode};
    }
    static ArchiveItem dir(std::string name, unsigned mode = 0755) { return {Dir, std::move(name), {}, {}, mode}; }
    static ArchiveItem symlink(std::string name, std::string target) {
        return {Symlink, std::move(name), {}, std::move(target), 0777};
    }
    static ArchiveItem hardlink(std::string name, std::string target) {
        return {Hardlink, std::move(name), {}, std::move(target), 0644};
    }
    static ArchiveItem fifo(std::string name) { return {Fifo, std::move(name), {}, {}, 0644}; }
};

enum class ArchiveFormat { TarGz, TarZst, Tar, Zip };

struct ArchiveOptions {
    int gzip_level = 6;  // 0 stores: fast for big fixtures
    bool zip_store = false;
};

inline void write_archive(const std::filesystem::path& out, ArchiveFormat fmt, const std::vector<ArchiveItem>& items,
                          ArchiveOptions opts = {}) {
    std::filesystem::create_directories(out.parent_path());
    struct archive* a = archive_write_new();
    switch (fmt) {
        case ArchiveFormat::TarGz:
            archive_write_set_format_pax_restricted(a);
            archive_write_add_filter_gzip(a);
            archive_write_set_filter_option(a, "gzip", "compression-level", std::to_string(opts.gzip_level).c_str());
            break;
        case ArchiveFormat::TarZst:
            archive_write_set_format_pax_restricted(a);
            archive_write_add_filter_zstd(a);
            break;
        case ArchiveFormat::Tar:
            archive_write_set_format_pax_restricted(a);
            break;
        case ArchiveFormat::Zip:
            archive_write_set_format_zip(a);
            if (opts.zip_store) archive_write_set_format_option(a, "zip", "compression", "store");
            break;
    }
    if (archive_write_open_filename(a, out.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(std::string("archive open: ") + archive_error_string(a));
    for (const auto& it : items) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, it.name.c_str());
        archive_entry_set_perm(e, it.mode);
        archive_entry_set_mtime(e, 1700000000, 0);
        switch (it.kind) {
            case ArchiveItem::File:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_size(e, static_cast<la_int64_t>(it.data.size()));
                break;
            case ArchiveItem::Dir:
                archive_entry_set_filetype(e, AE_IFDIR);
                break;
            case ArchiveItem::Symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, it.link.c_str());
                break;
            case ArchiveItem::Hardlink:
                archive_entry_set_filetype(e, AE_IFREG);
                archive_entry_set_hardlink(e, it.link.c_str());
                archive_entry_set_size(e, 0);
                break;
            case ArchiveItem::Fifo:
                archive_entry_set_filetype(e, AE_IFIFO);
                break;
        }
        if (archive_write_header(a, e) < ARCHIVE_WARN)
            throw std::runtime_error(std::string("archive header: ") + archive_error_string(a));
        if (it.kind == ArchiveItem::File && !it.data.empty()) archive_write_data(a, it.data.data(), it.data.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline std::string fixture_text(const std::string& relative) {
    return slurp(std::filesystem::path(HALVANE_FIXTURES_DIR) / relative);
}

// node-v20.0.0-linux-x64/{bin/node (the node the tests run with), bin/npm -> the
// fake npm-cli.js, lib/node_modules/npm/bin/npm-cli.js}, stored without
// compression so that building it stays quick.
inline void write_node_distribution(const std::filesystem::path& out,
                                    const std::string& dist = "node-v20.0.0-linux-x64") {
    write_archive(
        out, ArchiveFormat::TarGz,
        {ArchiveItem::dir(dist + "/"), ArchiveItem::dir(dist + "/bin/"),
         ArchiveItem::file(dist + "/bin/node", slurp(system_node()), 0755),
         ArchiveItem::file(dist + "/lib/node_modules/npm/bin/npm-cli.js", fixture_text("install/npm-cli.js"), 0755),
         ArchiveItem::symlink(dist + "/bin/npm", "../lib/node_modules/npm/bin/npm-cli.js"),
         ArchiveItem::file(dist + "/LICENSE", "fixture\n")},
        ArchiveOptions{.gzip_level = 0});
}

// The Korvex package: package/korvex.mjs (the fake tool), its package.json
// and one bundled extension that declares two dependencies.
inline std::vector<ArchiveItem> korvex_package_items() {
    return {ArchiveItem::file("package/package.json", R"({"name":"korvex","version":"2026.2.1","type":"module"})"),
            ArchiveItem::file("package/korvex.mjs", fixture_text("korvex/korvex.mjs"), 0755),
            ArchiveItem::file("package/dist/extensions/chat/package.json",
                              R"({"dependencies":{"dep-a":"1.0.0"},"optionalDependencies":{"@s/x":"1.0.0"}})")};
}

// The pre-built dependencies of the package (unpacked into package/).
inline std::vector<ArchiveItem> korvex_deps_items() {
    return {ArchiveItem::file("node_modules/dep-a/package.json", R"({"name":"dep-a","version":"1.0.0"})"),
            ArchiveItem::file("node_modules/dep-a/index.js", "module.exports = 1;\n", 0755),
            ArchiveItem::file("node_modules/@s/x/package.json", R"({"name":"@s/x","version":"1.0.0"})"),
            ArchiveItem::symlink("node_modules/.bin/dep-a", "../dep-a/index.js")};
}

}  // namespace halvane::test
