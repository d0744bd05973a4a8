/*
 * Registers the commands by which the page asks for version information, downloads and starts an
 * update, compares versions and reads identifiers. Each handler passes its decoded arguments to
 * the vinfo, upgrade or nivid service. Failures of the first two arrive as UpgradeError and go
 * through code_of, which picks the error code the page receives. A download starts only after its
 * destination has been checked against the folder that get_temp_dir reports, so the page has to
 * build savePath from that answer. No state is kept here between calls.
 */
#include "commands/self_update.hpp"

#include <filesystem>
#include "core/argument_checks.hpp"

#include "services/nivid.hpp"
#include "services/upgrade.hpp"
#include "services/vinfo.hpp"

namespace halvane::self_update {

namespace {

struct VinfoArgs {
    std::string s;
    std::string v;
    uint32_t a = 0;
    uint32_t u = 0;
    std::string p;
    std::string lang;
    static constexpr auto fields() {
        return std::tuple{field("s", &VinfoArgs::s), field("v", &VinfoArgs::v), field("a", &VinfoArgs::a),
                          field("u", &VinfoArgs::u), field("p", &VinfoArgs::p), field("lang", &VinfoArgs::lang)};
    }
};

// The strings in fields() are the keys a call must carry; the member names are local. Renaming a
// member is free, while changing a string breaks callers that send the old key.
struct DownloadUpdateArgs {
    std::string url;
    std::string save_path;
    std::string expected_md5;
    static constexpr auto fields() {
        return std::tuple{field("url", &DownloadUpdateArgs::url), field("savePath", &DownloadUpdateArgs::save_path),
                          field("expectedMd5", &DownloadUpdateArgs::expected_md5)};
    }
};

struct InstallUpdateArgs {
    std::string file_path;
    static constexpr auto fields() { return std::tuple{field("filePath", &InstallUpdateArgs::file_path)}; }
};

struct CompareArgs {
    std::string a;
    std::string b;
    static constexpr auto fields() { return std::tuple{field("a", &CompareArgs::a), field("b", &CompareArgs::b)}; }
};

// Folds the service's failure kinds into coarser codes. Parse, Json and AesDecrypt share Network
// with a failed transfer, so only the text tells them apart, but AesEncrypt counts as Internal.
// There is no default label, so a compiler that checks enum switches can point out a newly added
// kind.
ErrorCode code_of(const UpgradeError& e) {
    switch (e.kind) {
        case UpgradeError::Kind::Network:
        case UpgradeError::Kind::Parse:
        case UpgradeError::Kind::Json:
        case UpgradeError::Kind::AesDecrypt:
            return ErrorCode::Network;
        case UpgradeError::Kind::Io:
        case UpgradeError::Kind::PackageMissing:
            return ErrorCode::Io;
        case UpgradeError::Kind::Md5Mismatch:
            return ErrorCode::Digest;
        case UpgradeError::Kind::Cancelled:
            return ErrorCode::Cancelled;
        case UpgradeError::Kind::NotConfigured:
            return ErrorCode::NotConfigured;
        case UpgradeError::Kind::AesEncrypt:
            return ErrorCode::Internal;
        case UpgradeError::Kind::Other:
            return ErrorCode::Failed;
    }
    // Reached only by a value outside the named kinds; without it the function could end without
    // returning.
    return ErrorCode::Failed;
}

// Keeps the error's text and adds the code for its kind. T cannot be void, because the last line
// needs a value to move out.
template <class T>
Result<T> answer(std::expected<T, UpgradeError> r) {
    if (!r) return fail(r.error().text(), code_of(r.error()));
    return std::move(*r);
}

// The page names the file the update is saved as: only a plain file name
// directly inside the update folder, the one folder install_update starts
// anything from.
Result<void> check_destination(const Context& ctx, const std::string& save_path) {
    namespace fs = std::filesystem;
    // A folder that cannot be determined ends the check with that error's own code, before the
    // path is looked at.
    auto dir = upgrade::get_temp_dir(ctx.paths);
    if (!dir) return fail(dir.error().text(), code_of(dir.error()));
    const fs::path p(save_path);
    // The comparison below is by path elements as written. With the folder /tmp/u, /tmp/u/a.bin
    // passes; a.bin is relative, /tmp/u/ has an empty name, /tmp/u/.. starts with a dot, and the
    // parent of /tmp/u/x/../a.bin is /tmp/u/x/.., so these are refused.
    const std::string name = p.filename().string();
    if (!p.is_absolute() || name.empty() || name.starts_with('.') || p.parent_path() != fs::path(*dir))
        return refuse_argument("download_update", "savePath", "only a file name inside the update folder is accepted");
    return {};
}

// One handler for two command names, get_device_id and generate_nivid, so both give the same
// answer.
Result<std::string> device_id(const Context& ctx) {
    return with_code(nivid::generate_nivid(ctx), ErrorCode::Failed);
}

}  // namespace

// CommandTable::insert throws on a name that is already taken, so these names must be unique
// across all modules that register into the same table.
void register_commands(CommandTable& table) {
    table.add("check_update_vinfo", Mode::Async,
              [](const Context& ctx, const VinfoArgs& a) -> Result<vinfo::VinfoResponse> {
                  // VinfoRequest is filled by position, so this order must follow the order of its
                  // members.
                  return answer(vinfo::check_update_vinfo(ctx, vinfo::VinfoRequest{a.s, a.v, a.a, a.u, a.p, a.lang}));
              });
    table.add("download_update", Mode::Async,
              [](const Context& ctx, const DownloadUpdateArgs& a) -> Result<std::string> {
                  // A refused destination returns here, before the download service is called.
                  if (auto ok = check_destination(ctx, a.save_path); !ok) return std::unexpected(ok.error());
                  return answer(upgrade::download_update(ctx, a.url, a.save_path, a.expected_md5));
              });
    table.add("get_temp_dir", Mode::Sync,
              [](const Context& ctx) -> Result<std::string> { return answer(upgrade::get_temp_dir(ctx.paths)); });
    table.add(
        "install_update", Mode::Sync,
        [](const Context& ctx, const InstallUpdateArgs& a) -> Result<void> {
            // Answers only when the hand-off failed: a started installer ends the program.
            auto err = upgrade::install_update(ctx, a.file_path, upgrade::Handoff::real());
            // No error means the service came back although a started installer should have ended
            // the program; that is reported as Internal, not as success.
            if (!err) return fail("installer hand-off returned", ErrorCode::Internal);
            return fail(err->text(), code_of(*err));
        },
        Lane::Programs);
    table.add("compare_versions", Mode::Sync,
              [](const CompareArgs& a) -> Result<int32_t> { return upgrade::compare_versions(a.a, a.b); });
    table.add("get_device_id", Mode::Sync, device_id);
    table.add("generate_nivid", Mode::Sync, device_id);
    // An empty optional is a normal answer here, not an error, so the page must be ready for no
    // value.
    table.add("get_cached_nivid", Mode::Sync, [](const Context& ctx) -> Result<std::optional<std::string>> {
        return nivid::get_cached_nivid(ctx.paths);
    });
    table.add("get_union_id_cmd", Mode::Sync,
              [](const Context& ctx) -> Result<uint32_t> { return nivid::read_union_id(ctx.paths); });
}

}  // namespace halvane::self_update
