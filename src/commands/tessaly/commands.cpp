// Registration of the skill commands: decode the arguments, call the
// service, encode the answer.
#include "commands/tessaly/commands.hpp"

#include "commands/tessaly/detail.hpp"
#include "commands/tessaly/search.hpp"
#include "commands/tessaly/skill_install.hpp"

namespace halvane::tessaly {

namespace {

template <class T>
Outcome answer(std::expected<T, std::string> r) {
    if (!r) return fail(std::move(r.error()));
    return r->to_json();
}

}  // namespace

void register_commands(CommandTable& table) {
    table.add("tessaly_search", Mode::Async, [](const Args& a) -> Outcome {
        auto query = a.get<std::string>("query");
        auto limit = a.opt<uint32_t>("limit").value_or(kDefaultPageSize);
        auto cursor = a.opt<std::string>("cursor");
        BrowseOptions options;
        if (auto raw = a.opt<Json>("options")) {
            auto decoded = browse_options_from_json(*raw);
            if (!decoded)
                throw ArgError{"invalid args `options` for command `" + a.command() + "`: " + decoded.error()};
            options = *decoded;
        }
        return answer(tessaly_search(*tessaly_provider(), query, limit, cursor, options));
    });
    table.add("tessaly_get_detail", Mode::Async, [](const Args& a) -> Outcome {
        auto slug = a.get<std::string>("slug");
        return answer(get_skill_detail(*tessaly_provider(), slug));
    });
    table.add("tessaly_get_readme", Mode::Async, [](const Args& a) -> Outcome {
        auto slug = a.get<std::string>("slug");
        auto text = get_skill_readme(*tessaly_provider(), slug);
        if (!text) return fail(std::move(text.error()));
        return OJson(std::move(*text));
    });
    table.add("install_skill", Mode::Blocking, [](const Args& a) -> Outcome {
        auto slug = a.get<std::string>("slug");
        if (!slug_accepted(slug)) return fail(slug_refused_text(slug));
        auto way = install_skill(*tessaly_provider(), slug);
        if (!way) return fail(std::move(way.error()));
        return OJson(std::string(install_way_text(*way)));
    });
    table.add("is_skill_installed", Mode::Sync,
              [](const Args& a) -> Outcome { return OJson(is_skill_installed(a.get<std::string>("slug"))); });
}

}  // namespace halvane::tessaly
