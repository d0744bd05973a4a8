/*
 * Translates between Windows language identifiers and language codes and keeps the chosen one in a
 * registry value. A read goes from the registry value through its text to a code; a write looks
 * the identifier up first and touches the registry only when there is one. Both directions search
 * the same fixed table, so an entry outside it ends as an empty read or as a write that changes
 * nothing.
 */
#include "commands/installer_language.hpp"

#include <fmt/format.h>
#include "core/argument_checks.hpp"

#include "platform/registry.hpp"

namespace halvane::installer_language {

namespace {
struct Entry {
    const char* id;
    const char* code;
};
// Both lookups scan from the front and take the first match, so ids and codes must each stay
// unique: "1041" gives "ja" and "ja" gives "1041".
constexpr Entry kTable[] = {
    {"1028", "zh-Hant"}, {"2052", "zh-Hans"}, {"1033", "en"}, {"1041", "ja"}, {"1066", "vi"},
};
}  // namespace

std::optional<std::string> code_for_identifier(const std::string& id) {
    for (const auto& e : kTable)
        if (id == e.id) return std::string(e.code);
    return std::nullopt;
}

std::optional<std::string> identifier_for_code(const std::string& code) {
    for (const auto& e : kTable)
        if (code == e.code) return std::string(e.id);
    return std::nullopt;
}

std::optional<std::string> get_installer_language(const Paths& paths) {
    auto reg = platform::Registry::open(paths, platform::Hive::CurrentUser);
    if (!reg) return std::nullopt;
    auto value = reg->get(kSubkey, kValueName);
    if (!value || !*value) return std::nullopt;
    auto text = (*value)->as_text();
    if (!text) return std::nullopt;
    while (!text->empty() && text->back() == '\0') text->pop_back();
    // The table comparison is exact, so trailing NULs had to go first: "1033" followed by a NUL
    // would match nothing, while "1033" gives "en".
    return code_for_identifier(*text);
}

std::expected<void, std::string> set_installer_language(const Paths& paths, const std::string& lang) {
    auto id = identifier_for_code(lang);
    // A code outside the table counts as success and leaves the stored value as it was.
    if (!id) return {};
    auto reg = platform::Registry::open(paths, platform::Hive::CurrentUser);
    if (!reg) return std::unexpected("Failed to open registry key: no home folder");
    if (auto k = reg->create_key(kSubkey); !k)
        return std::unexpected(fmt::format("Failed to open registry key: {}", k.error()));
    if (auto w = reg->set(kSubkey, kValueName, platform::RegValue::string(*id)); !w)
        return std::unexpected(fmt::format("Failed to write installer language: {}", w.error()));
    return {};
}

namespace {
struct SetLanguageArgs {
    std::string lang;
    static constexpr auto fields() { return std::tuple{field("lang", &SetLanguageArgs::lang)}; }
};
}  // namespace

void register_commands(CommandTable& table) {
    table.add("get_installer_language", Mode::Sync, [](const Context& ctx) -> Result<std::optional<std::string>> {
        return get_installer_language(ctx.paths);
    });
    table.add("set_installer_language", Mode::Sync, [](const Context& ctx, const SetLanguageArgs& a) -> Result<void> {
        if (auto r = refuse_longer_than("set_installer_language", "lang", a.lang, 64)) return *r;
        return with_code(set_installer_language(ctx.paths, a.lang), ErrorCode::Io);
    });
}

}  // namespace halvane::installer_language
