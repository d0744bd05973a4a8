/*
 * Checks how a CSS font list is split, how families the system lacks are dropped from it, and how
 * a family is looked up in the system. The filter is tested with a made-up lookup, so its results
 * do not depend on installed fonts. The other tests read the page's style sheet and query
 * fontconfig, so they need the source tree and at least one font.
 */
#include "app/font_list.hpp"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace halvane::app {
namespace {

TEST(FontList, SplitsNamesQuotedOrNot) {
    EXPECT_EQ(split_font_list(R"(system-ui, "Noto Sans" ,'A, B',monospace)"),
              (std::vector<std::string>{"system-ui", "Noto Sans", "A, B", "monospace"}));
    EXPECT_EQ(split_font_list(" , "), std::vector<std::string>{});
}

TEST(FontList, DropsOnlyMissingFamiliesAndKeepsGenericOnes) {
    // sans-serif, monospace and emoji are kept although this lookup denies them, while system-ui
    // is dropped like an ordinary family. Kept names that need quotes come out in double quotes.
    auto present = [](const std::string& f) { return f == "Noto Sans" || f == "A, B"; };
    struct Case {
        const char* list;
        const char* expected;
    };
    for (const Case& c : {
             Case{R"(system-ui, Roboto, "Noto Sans", sans-serif)", R"("Noto Sans", sans-serif)"},
             Case{R"('A, B', Missing, monospace, emoji)", R"("A, B", monospace, emoji)"},
             Case{"Missing", ""},
         })
        EXPECT_EQ(font_list_without_missing(c.list, present), c.expected) << c.list;
}

TEST(FontList, IsThePagesList) {
    std::ifstream in(std::string(HALVANE_SOURCE_DIR) + "/ui/src/styles/tokens.css");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch m;
    std::string css = text.str();
    // Captures the value up to the semicolon. An unreadable style sheet leaves the text empty and
    // fails here.
    ASSERT_TRUE(std::regex_search(css, m, std::regex(R"(--font-sans:\s*([^;]*);)")));
    EXPECT_EQ(m[1].str(), kPageFontList);
}

TEST(FontList, AsksTheFontSystem) {
    EXPECT_FALSE(font_family_present("Halvane No Such Family 7f3a"));
    // Whatever font the system gives for the generic name is present by its own name.
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    // fontconfig expects both substitutions before a match is requested.
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult r;
    FcPattern* match = FcFontMatch(nullptr, p, &r);
    FcPatternDestroy(p);
    ASSERT_TRUE(match) << "no fonts on this machine (scripts/setup.sh installs them)";
    FcChar8* family = nullptr;
    ASSERT_EQ(FcPatternGetString(match, FC_FAMILY, 0, &family), FcResultMatch);
    // `family` points into the matched pattern, so the name is copied before that is destroyed.
    std::string name = reinterpret_cast<const char*>(family);
    FcPatternDestroy(match);
    EXPECT_TRUE(font_family_present(name)) << name;
}

}  // namespace
}  // namespace halvane::app
