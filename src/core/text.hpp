// Small text helpers shared by every layer: ASCII case, trimming, UTF-8
// cutting, Unicode classes, terminal escapes and secret masking. The one place for such helpers; a module adds
// one here rather than a private copy.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvane {

// ASCII letters lowered; every other byte (UTF-8 included) kept.
std::string ascii_lower(std::string_view s);

// Equal when ASCII letters are compared without case.
bool iequals_ascii(std::string_view a, std::string_view b);

// True when `text` starts with `prefix`, ASCII letters compared without case.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

// Removes ASCII white space (space, tab, CR, LF, VT, FF) from both ends.
std::string trim_ascii(std::string_view s);

// The longest prefix of at most `limit` bytes that ends on a UTF-8
// character boundary.
std::string utf8_prefix(std::string_view text, size_t limit);

// Decodes the UTF-8 sequence at s[i] and sets its length; nullopt for an
// invalid sequence.
std::optional<char32_t> utf8_decode_at(std::string_view s, size_t i, size_t& len);

// White space as the Unicode White_Space property defines it.
bool is_unicode_white_space(char32_t c);

// Removes Unicode white space from both ends (stops at invalid UTF-8).
std::string_view trim_unicode_space(std::string_view s);

// A letter or digit of any script: the Unicode Alphabetic property, or the
// general category Nd, Nl or No.
bool is_unicode_letter_or_digit(char32_t c);

// True when the text holds an ASCII control character (below 0x20, or DEL).
bool has_ascii_control(std::string_view s);

// Replaces every occurrence of every secret of two or more characters with
// "***" in one pass (longest first), in every form a tool prints it
// (core/secret_lines.hpp lists them); terminal escapes are removed from a
// text in which something was masked.
std::string mask_secrets(std::string text, const std::vector<std::string>& secrets);

// Removes terminal escape sequences (ESC '[' ... letter; a lone ESC).
std::string strip_ansi(std::string_view text);

}  // namespace halvane
