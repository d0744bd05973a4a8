// Registration of the skill commands: decode the arguments, call the
// service, encode the answer.
#include "commands/tessaly/commands.hpp"

#include "services/tessaly/detail.hpp"
#include "services/tessaly/search.hpp"
#include "services/tessaly/skill_install.hpp"

namespace halvane::tessaly {

namespace {

// For limit, cursor and options a missing key and an explicit null mean the same: lookup_argument
// gives no value for either.
struct SearchArgs {
    std::string query;
    std::optional<uint32_t> limit;
    std::optional<std::string> cursor;
    std::optional<BrowseOptions> options;
    static constexpr auto fields() {
        return std::tuple{field("query", &SearchArgs::query), field("limit", &SearchArgs::limit),
                          field("cursor", &SearchArgs::cursor), field("options", &SearchArgs::options)};
    }
};
// Shared by the four commands that name a single skill.
struct SlugArgs {
    std::string slug;
    static constexpr auto fields() { return std::tuple{field("slug", &SlugArgs::slug)}; }
};

}  // namespace

void register_commands(CommandTable& table) {
    // Defaults replace only absent values: an explicit limit of 0 is passed on as 0. A missing
    // cursor stays empty and is left to the service to interpret.
    table.add("tessaly_search", Mode::Async, [](const Context& ctx, const SearchArgs& a) -> Result<SearchResponse> {
        return with_code(tessaly_search(skill_registry(ctx), a.query, a.limit.value_or(kDefaultPageSize), a.cursor,
                                        a.options.value_or(BrowseOptions{})),
                         ErrorCode::Network);
    });
    table.add("tessaly_get_detail", Mode::Async, [](const Context& ctx, const SlugArgs& a) -> Result<SkillDetail> {
        return with_code(get_skill_detail(skill_registry(ctx), a.slug), ErrorCode::Network);
    });
    table.add("tessaly_get_readme", Mode::Async, [](const Context& ctx, const SlugArgs& a) -> Result<std::string> {
        return with_code(get_skill_readme(skill_registry(ctx), a.slug), ErrorCode::Network);
    });
    table.add("install_skill", Mode::Blocking, [](const Context& ctx, const SlugArgs& a) -> Result<std::string> {
        // Checked first, so that a refused slug gets the Argument code and install_skill is not
        // called for it.
        if (!slug_accepted(a.slug)) return fail(slug_refused_text(a.slug), ErrorCode::Argument);
        auto way = install_skill(ctx.paths, skill_registry(ctx), a.slug);
        if (!way) return fail(std::move(way.error()));
        // The page receives the wording from install_way_text, so a page that compares the answer
        // depends on that text.
        return std::string(install_way_text(*way));
    });
    // Needs only the local paths and not the registry, so it can stay a sync command.
    table.add("is_skill_installed", Mode::Sync, [](const Context& ctx, const SlugArgs& a) -> Result<bool> {
        return is_skill_installed(ctx.paths, a.slug);
    });
}

}  // namespace halvane::tessaly
