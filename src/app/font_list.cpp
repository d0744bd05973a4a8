/*
 * Splits a CSS font-family list into names, writes the list back without the families that a given
 * test rejects, and asks fontconfig whether a family is really there. The filter takes its names
 * from the splitter and leaves the test to its caller; the fontconfig query has the signature that
 * such a test needs. That query lets the configuration rewrite a pattern, matches it, and compares
 * the matched family with the name and its strong aliases.
 */
#include "app/font_list.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace halvane::app {

namespace {

// Compared exactly, case included. system-ui is not among them, so it has to pass the `present`
// test like a named family.
constexpr std::array<std::string_view, 13> kGeneric = {
    "serif",    "sans-serif", "monospace",     "cursive",      "fantasy",    "emoji",       "math",
    "fangsong", "ui-serif",   "ui-sans-serif", "ui-monospace", "ui-rounded", "-webkit-body"};

bool is_generic(const std::string& name) {
    return std::find(kGeneric.begin(), kGeneric.end(), name) != kGeneric.end();
}

// The casts keep std::isspace defined for bytes above 127, which a plain char may hold as negative
// values.
std::string trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

// The sizes are compared first because std::equal reads as many characters of b as a has.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

// The family names of a pattern up to its last strongly bound one: the
// names that the configuration makes equivalent to the one asked for.
std::vector<std::string> strong_families(const Pattern& pattern) {
    std::vector<std::string> names;
    // Stays -1 when no name is strongly bound, so the resize below leaves an empty list.
    int last_strong = -1;
    for (int i = 0;; ++i) {
        FcValue value;
        FcValueBinding binding;
        if (FcPatternGetWithBinding(pattern.get(), FC_FAMILY, i, &value, &binding) != FcResultMatch) break;
        if (value.type != FcTypeString) continue;
        names.emplace_back(reinterpret_cast<const char*>(value.u.s));
        // Counts in names, not in i, because skipped values advance i alone. With A strong, B
        // weak, C strong and D weak it ends at 2, and A, B and C are kept.
        if (binding == FcValueBindingStrong) last_strong = static_cast<int>(names.size()) - 1;
    }
    names.resize(static_cast<size_t>(last_strong + 1));
    return names;
}

Pattern configured(const std::string& family) {
    Pattern p(FcPatternCreate());
    if (!p) return p;
    FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddBool(p.get(), FC_SCALABLE, FcTrue);
    // The configuration's rules run before the defaults, the order fontconfig asks for ahead of a
    // match; nullptr means the current configuration.
    FcConfigSubstitute(nullptr, p.get(), FcMatchPattern);
    FcDefaultSubstitute(p.get());
    return p;
}

}  // namespace

std::vector<std::string> split_font_list(std::string_view list) {
    std::vector<std::string> names;
    std::string current;
    // Holds the quote character that is open, or 0. Commas and the other kind of quote are plain
    // text inside it: "A, B", 'C' gives A, B as one name and then C.
    char quote = 0;
    for (char c : list) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                current += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ',') {
            if (auto name = trim(current); !name.empty()) names.push_back(std::move(name));
            current.clear();
        } else {
            current += c;
        }
    }
    // The last name has no comma after it; blank entries are dropped here as above.
    if (auto name = trim(current); !name.empty()) names.push_back(std::move(name));
    return names;
}

std::string font_list_without_missing(std::string_view list, const std::function<bool(const std::string&)>& present) {
    std::string out;
    for (const auto& name : split_font_list(list)) {
        bool generic = is_generic(name);
        if (!generic && !present(name)) continue;
        if (!out.empty()) out += ", ";
        out += generic ? name : "\"" + name + "\"";
    }
    return out;
}

bool font_family_present(const std::string& family) {
    // Where fontconfig cannot be asked, the family counts as present, so that a failure does not
    // remove a font from the list.
    if (!FcInit()) return true;
    Pattern asked = configured(family);
    if (!asked) return true;
    FcChar8* first = nullptr;
    if (FcPatternGetString(asked.get(), FC_FAMILY, 0, &first) != FcResultMatch || !first) return true;
    std::string configured_first = reinterpret_cast<const char*>(first);
    FcResult result = FcResultNoMatch;
    Pattern matched(FcFontMatch(nullptr, asked.get(), &result));
    if (!matched) return false;
    FcChar8* got = nullptr;
    if (FcPatternGetString(matched.get(), FC_FAMILY, 0, &got) != FcResultMatch || !got) return true;
    std::string matched_family = reinterpret_cast<const char*>(got);
    if (same_name(configured_first, matched_family) || same_name(family, matched_family)) return true;
    // A family that the configuration binds strongly to the name (to the
    // one asked for or to the one it put first) counts as the same.
    for (const auto& name : {family, configured_first}) {
        Pattern aliases = configured(name);
        if (!aliases) return true;
        for (const auto& alias : strong_families(aliases))
            if (same_name(alias, matched_family)) return true;
    }
    return false;
}

}  // namespace halvane::app
