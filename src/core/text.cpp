#include "core/text.hpp"

#include <algorithm>
#include <iterator>

#include "core/json.hpp"

namespace halvane {

namespace {
char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = lower_byte(c);
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_byte(a[i]) != lower_byte(b[i])) return false;
    return true;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

std::string trim_ascii(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    size_t b = 0, e = s.size();
    while (b < e && ws(s[b])) ++b;
    while (e > b && ws(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string utf8_prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

}  // namespace halvane

namespace halvane {

std::optional<char32_t> utf8_decode_at(std::string_view s, size_t i, size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        len = 1;
        return b;
    }
    int n = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return std::nullopt;
    char32_t c = b & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
        auto x = static_cast<unsigned char>(s[i + k]);
        if ((x & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (x & 0x3F);
    }
    if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000) || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    len = static_cast<size_t>(n);
    return c;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_space(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        size_t len = 0;
        auto c = utf8_decode_at(s, i, len);
        if (!c || !is_unicode_white_space(*c)) break;
        i += len;
    }
    s.remove_prefix(i);
    // Trailing white space: step back to the start of the last sequence.
    while (!s.empty()) {
        size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && s.size() - start < 4) --start;
        size_t len = 0;
        auto c = utf8_decode_at(s, start, len);
        if (!c || start + len != s.size() || !is_unicode_white_space(*c)) break;
        s.remove_suffix(len);
    }
    return s;
}

namespace {

struct CodeRange {
    char32_t first;
    char32_t last;
};

constexpr CodeRange kLetterOrDigit[] = {
#include "core/unicode_alnum_table.inc"
};

}  // namespace

bool is_unicode_letter_or_digit(char32_t c) {
    auto it = std::upper_bound(std::begin(kLetterOrDigit), std::end(kLetterOrDigit), c,
                               [](char32_t v, const CodeRange& r) { return v < r.first; });
    return it != std::begin(kLetterOrDigit) && c <= std::prev(it)->last;
}

bool has_ascii_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::string mask_secrets(std::string text, const std::vector<std::string>& secrets) {
    // Each secret is looked for as written and in its JSON-escaped forms (a
    // tool may echo it inside a JSON document). Empty and one-character
    // secrets would mask ordinary text and are left alone.
    std::vector<std::string> forms;
    for (const auto& s : secrets) {
        if (s.size() < 2) continue;
        forms.push_back(s);
        for (bool ascii : {false, true}) {
            std::string quoted = Json(s).dump(-1, ' ', ascii, Json::error_handler_t::replace);
            std::string escaped = quoted.substr(1, quoted.size() - 2);
            if (escaped != s) forms.push_back(std::move(escaped));
        }
    }
    if (forms.empty()) return text;
    // Colour codes inside a secret would hide it from the search.
    text = strip_ansi(text);
    // One pass over the text; at each place the longest matching form wins,
    // and masked text is never searched again.
    std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const std::string* hit = nullptr;
        for (const auto& f : forms)
            if (text.compare(i, f.size(), f) == 0) {
                hit = &f;
                break;
            }
        if (hit) {
            out += "***";
            i += hit->size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

std::string strip_ansi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '\x1b') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '[') {
            size_t j = i + 2;
            while (j < text.size() && !((text[j] >= 'A' && text[j] <= 'Z') || (text[j] >= 'a' && text[j] <= 'z'))) ++j;
            i = (j < text.size()) ? j + 1 : text.size();
        } else {
            ++i;  // a lone ESC: the next character is ordinary text
        }
    }
    return out;
}

}  // namespace halvane
