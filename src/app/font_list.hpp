// The page's font list without the families that the font system does not
// have: the engine looks every family of the list up again for each size and
// weight that a screen uses (each look-up of a missing family about 1 ms of
// the first layout), and skips a missing one after its look-up anyway, so the
// page draws the same fonts without them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::app {

// The page's sans-serif list, --font-sans in ui/src/styles/tokens.css (a test
// keeps the two the same).
inline constexpr std::string_view kPageFontList =
    R"(system-ui, Roboto, "Noto Sans", "Noto Sans CJK SC", "Noto Sans CJK JP", sans-serif, "Noto Color Emoji")";

// The names of a CSS font-family list, quotes removed, in order.
std::vector<std::string> split_font_list(std::string_view list);

// The list with only the names that `present` accepts; generic families
// (sans-serif, monospace, ...) always stay. Names are quoted unless generic.
std::string font_list_without_missing(std::string_view list, const std::function<bool(const std::string&)>& present);

// Whether the font system gives a font of `family` when asked for it by name,
// judged as the engine judges it: the family that the font configuration
// puts first, or one that it binds strongly to the name, is the family of the
// font matched. Only a family that is certainly missing answers false.
bool font_family_present(const std::string& family);

}  // namespace halvane::app
