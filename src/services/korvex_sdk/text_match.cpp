/*
 * Lowers text one byte at a time for keyword tests; a multi-byte character other than the folded
 * one passes through byte by byte.
 */
#include "services/korvex_sdk/text_match.hpp"

namespace halvane::korvex_sdk {

std::string lower_for_keywords(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    static constexpr std::string_view kKelvin = "\xE2\x84\xAA";  // U+212A
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (text.substr(i, kKelvin.size()) == kKelvin) {
            out.push_back('k');
            // The loop's own increment skips the third byte.
            i += kKelvin.size() - 1;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace halvane::korvex_sdk
