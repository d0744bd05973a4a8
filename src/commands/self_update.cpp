#include "commands/self_update.hpp"

#include "commands/nivid.hpp"
#include "commands/upgrade.hpp"
#include "commands/vinfo.hpp"

namespace halvane::self_update {

namespace {

template <class T>
Outcome answer(const std::expected<T, UpgradeError>& r) {
    if (!r) return fail(r.error().text());
    return OJson(*r);
}

Outcome device_id(const Args&) {
    auto id = nivid::generate_nivid();
    if (!id) return fail(id.error());
    return OJson(*id);
}

}  // namespace

void register_commands(CommandTable& table) {
    table.add("check_update_vinfo", Mode::Async, [](const Args& a) -> Outcome {
        vinfo::VinfoRequest r;
        r.s = a.get<std::string>("s");
        r.v = a.get<std::string>("v");
        r.a = a.get<uint32_t>("a");
        r.u = a.get<uint32_t>("u");
        r.p = a.get<std::string>("p");
        r.lang = a.get<std::string>("lang");
        return answer(vinfo::check_update_vinfo(r));
    });
    table.add("download_update", Mode::Async, [](const Args& a) -> Outcome {
        auto url = a.get<std::string>("url");
        auto save_path = a.get<std::string>("savePath");
        auto expected_md5 = a.get<std::string>("expectedMd5");
        return answer(upgrade::download_update(url, save_path, expected_md5));
    });
    table.add("get_temp_dir", Mode::Sync, [](const Args&) -> Outcome { return answer(upgrade::get_temp_dir()); });
    table.add("install_update", Mode::Sync, [](const Args& a) -> Outcome {
        auto path = a.get<std::string>("filePath");
        auto err = upgrade::install_update(path, upgrade::Handoff::real());
        return fail(err ? err->text() : "installer hand-off returned");
    });
    table.add("compare_versions", Mode::Sync, [](const Args& a) -> Outcome {
        auto x = a.get<std::string>("a");
        auto y = a.get<std::string>("b");
        return OJson(upgrade::compare_versions(x, y));
    });
    table.add("get_device_id", Mode::Sync, device_id);
    table.add("generate_nivid", Mode::Sync, device_id);
    table.add("get_cached_nivid", Mode::Sync, [](const Args&) -> Outcome {
        auto id = nivid::get_cached_nivid();
        return id ? OJson(*id) : OJson(nullptr);
    });
    table.add("get_union_id_cmd", Mode::Sync, [](const Args&) -> Outcome { return OJson(nivid::read_union_id()); });
}

}  // namespace halvane::self_update
