#include "core/text.hpp"

#include <algorithm>
#include <iterator>

#include "core/json.hpp"
#include "core/secret_lines.hpp"

namespace halvane {

namespace {
char lower_byte(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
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

namespace {

// ---- secret masking -------------------------------------------------------
//
// A secret is looked for character by character, and each character may be
// written as a tool prints it: as itself, percent-encoded (byte by byte), as
// a JSON or JavaScript escape (\uXXXX, a surrogate pair, \xXX, \" \\ \/ ...).
// Between two characters the search passes over what a terminal does not
// show as text: colour and other CSI sequences, OSC sequences such as a
// hyperlink (also when the ESC byte was already dropped), and, for secrets
// long enough to be wrapped, a line break with the next line's indentation.

// Characters shorter than this are never matched across a line break:
// ordinary short words would otherwise join over lines.
constexpr size_t kWrapMinChars = 8;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of `digits` hexadecimal digits at text[pos], or -1.
long hex_at(std::string_view text, size_t pos, size_t digits) {
    if (pos + digits > text.size()) return -1;
    long v = 0;
    for (size_t k = 0; k < digits; ++k) {
        int d = hex_value(text[pos + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// Length of an OSC sequence at text[pos] (ESC ']' ... BEL or ESC '\'), or of
// a hyperlink whose ESC bytes were dropped (']8;' params ';' target, then
// '\' or BEL); 0 when there is none.
size_t osc_length(std::string_view text, size_t pos) {
    if (text.compare(pos, 2, "\x1b]") == 0) {
        for (size_t j = pos + 2; j < text.size(); ++j) {
            if (text[j] == '\x07') return j + 1 - pos;
            if (text[j] == '\x1b' && j + 1 < text.size() && text[j + 1] == '\\') return j + 2 - pos;
        }
        return text.size() - pos;
    }
    if (text.compare(pos, 3, "]8;") != 0) return 0;
    size_t j = pos + 3;
    while (j < text.size() && text[j] != ';' && static_cast<unsigned char>(text[j]) > 0x20) ++j;
    if (j >= text.size() || text[j] != ';') return 0;
    for (++j; j < text.size(); ++j) {
        if (text[j] == '\\' || text[j] == '\x07') return j + 1 - pos;
        if (static_cast<unsigned char>(text[j]) <= 0x20) return 0;
    }
    return 0;
}

// Passes over what may stand between two characters of a secret.
size_t skip_between(std::string_view text, size_t pos, bool line_breaks) {
    for (;;) {
        size_t before = pos;
        if (pos < text.size() && text[pos] == '\x1b') {
            if (pos + 1 < text.size() && text[pos + 1] == '[') {
                size_t j = pos + 2;
                while (j < text.size() && !((text[j] >= 'A' && text[j] <= 'Z') || (text[j] >= 'a' && text[j] <= 'z')))
                    ++j;
                pos = j < text.size() ? j + 1 : text.size();
            } else if (size_t n = osc_length(text, pos)) {
                pos += n;
            } else {
                ++pos;
            }
        } else if (size_t n = pos < text.size() ? osc_length(text, pos) : 0) {
            pos += n;
        } else if (line_breaks && pos < text.size() && (text[pos] == '\n' || text.compare(pos, 2, "\r\n") == 0)) {
            pos += text[pos] == '\r' ? 2 : 1;
            while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        }
        if (pos == before) return pos;
    }
}

// The length of character `c` (its UTF-8 bytes `bytes`) written at
// text[pos] in any of the accepted forms; 0 when it is not there.
size_t char_length_at(std::string_view text, size_t pos, char32_t c, std::string_view bytes, bool literal = true) {
    if (literal && text.compare(pos, bytes.size(), bytes) == 0) return bytes.size();
    // Byte by byte, each as itself or percent-encoded.
    size_t j = pos;
    bool encoded = false;
    for (char b : bytes) {
        if (j < text.size() && text[j] == b) {
            ++j;
        } else if (j < text.size() && text[j] == '%' && hex_at(text, j + 1, 2) == static_cast<unsigned char>(b)) {
            j += 3;
            encoded = true;
        } else {
            encoded = false;
            break;
        }
    }
    if (encoded) return j - pos;
    if (pos + 1 >= text.size() || text[pos] != '\\') return 0;
    const char e = text[pos + 1];
    if (e == 'u') {
        if (c < 0x10000) return hex_at(text, pos + 2, 4) == static_cast<long>(c) ? 6 : 0;
        const long hi = 0xD800 + ((c - 0x10000) >> 10), lo = 0xDC00 + ((c - 0x10000) & 0x3FF);
        return hex_at(text, pos + 2, 4) == hi && text.compare(pos + 6, 2, "\\u") == 0 && hex_at(text, pos + 8, 4) == lo
                   ? 12
                   : 0;
    }
    if (e == 'x') return c < 0x100 && hex_at(text, pos + 2, 2) == static_cast<long>(c) ? 4 : 0;
    const char* shorts = "\"\"\\\\//b\bf\fn\nr\rt\t";
    for (const char* s = shorts; *s; s += 2)
        if (e == s[0] && c == static_cast<unsigned char>(s[1])) return 2;
    return 0;
}

struct SecretChars {
    std::vector<char32_t> chars;
    std::vector<std::string> bytes;
};

SecretChars split_chars(std::string_view s) {
    SecretChars out;
    for (size_t i = 0; i < s.size();) {
        size_t len = 0;
        auto c = utf8_decode_at(s, i, len);
        if (!c) {
            c = static_cast<unsigned char>(s[i]);
            len = 1;
        }
        out.chars.push_back(*c);
        out.bytes.emplace_back(s.substr(i, len));
        i += len;
    }
    return out;
}

constexpr size_t kNoMatch = std::string_view::npos;

// A character may be there both as itself and as the start of an escape (a
// backslash written as itself, or escaped as two in JSON): both readings are tried.
size_t match_from(std::string_view text, size_t pos, const SecretChars& s, size_t k, bool wraps, bool& ran_out) {
    for (; k < s.chars.size(); ++k) {
        if (k > 0) pos = skip_between(text, pos, wraps);
        if (pos >= text.size()) {
            ran_out = true;
            return kNoMatch;
        }
        size_t n = char_length_at(text, pos, s.chars[k], s.bytes[k]);
        if (n == 0) return kNoMatch;
        if (n == s.bytes[k].size() && text[pos] == '\\') {
            if (size_t other = char_length_at(text, pos, s.chars[k], s.bytes[k], false)) {
                size_t end = match_from(text, pos + other, s, k + 1, wraps, ran_out);
                if (end != kNoMatch) return end;
            }
        }
        pos += n;
    }
    return pos;
}

// The end of secret `s` written from text[pos] on, or kNoMatch; `ran_out`
// tells that the text ended while it still matched.
size_t match_end(std::string_view text, size_t pos, const SecretChars& s, bool& ran_out) {
    return match_from(text, pos, s, 0, s.chars.size() >= kWrapMinChars, ran_out);
}

struct Scan {
    std::vector<std::pair<size_t, size_t>> spans;  // masked ranges, in order
    size_t open_tail = kNoMatch;                   // where a match cut off by the end begins
};

Scan scan_secrets(std::string_view text, const std::vector<SecretChars>& secrets) {
    Scan scan;
    size_t i = 0;
    while (i < text.size()) {
        size_t end = kNoMatch;
        bool ran_out = false;
        for (const auto& s : secrets) {  // longest first
            end = match_end(text, i, s, ran_out);
            if (end != kNoMatch) break;
        }
        if (end != kNoMatch) {
            scan.spans.emplace_back(i, end);
            i = end;
            continue;
        }
        if (ran_out && scan.open_tail == kNoMatch) scan.open_tail = i;
        ++i;
    }
    return scan;
}

std::vector<SecretChars> prepare_secrets(const std::vector<std::string>& secrets) {
    std::vector<std::string> usable;
    for (const auto& s : secrets)
        if (s.size() >= 2) usable.push_back(s);
    std::sort(usable.begin(), usable.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    usable.erase(std::unique(usable.begin(), usable.end()), usable.end());
    std::vector<SecretChars> out;
    for (const auto& s : usable) out.push_back(split_chars(s));
    return out;
}

// text[from, to) with the spans inside it replaced by "***".
std::string masked_range(std::string_view text, const std::vector<std::pair<size_t, size_t>>& spans, size_t from,
                         size_t to) {
    std::string out;
    out.reserve(to - from);
    size_t i = from;
    for (const auto& [b, e] : spans) {
        if (e <= from || b >= to) continue;
        out.append(text.substr(i, b - i));
        out += "***";
        i = e;
    }
    if (i < to) out.append(text.substr(i, to - i));
    return out;
}

}  // namespace

std::string mask_secrets(std::string text, const std::vector<std::string>& secrets) {
    auto prepared = prepare_secrets(secrets);
    if (prepared.empty()) return text;
    Scan scan = scan_secrets(text, prepared);
    if (scan.spans.empty()) return text;
    // What is left of escape sequences around a masked secret goes too.
    return strip_ansi(masked_range(text, scan.spans, 0, text.size()));
}

SecretLineMasker::SecretLineMasker(const std::vector<std::string>& secrets) : secrets_(secrets) {}

std::vector<std::string> SecretLineMasker::push(std::string_view line) {
    if (holding_) {
        held_ += '\n';
        held_.append(line);
    } else {
        held_.assign(line);
        holding_ = true;
    }
    return release(false);
}

std::vector<std::string> SecretLineMasker::finish() {
    return release(true);
}

std::vector<std::string> SecretLineMasker::release(bool all) {
    std::vector<std::string> out;
    if (!holding_) return out;
    auto prepared = prepare_secrets(secrets_);
    Scan scan = prepared.empty() ? Scan{} : scan_secrets(held_, prepared);
    // Lines end at the line feeds that no masked span took; the line in
    // which a secret may still be going on waits for the next one.
    std::vector<size_t> ends;
    size_t span = 0;
    for (size_t i = 0; i < held_.size(); ++i) {
        while (span < scan.spans.size() && scan.spans[span].second <= i) ++span;
        bool inside = span < scan.spans.size() && scan.spans[span].first <= i;
        if (held_[i] == '\n' && !inside) ends.push_back(i);
    }
    size_t keep_from = all || scan.open_tail == kNoMatch ? held_.size() + 1 : 0;
    if (!all && scan.open_tail != kNoMatch)
        for (size_t e : ends)
            if (e < scan.open_tail) keep_from = e + 1;
    size_t start = 0;
    auto emit = [&](size_t to) {
        std::string line = masked_range(held_, scan.spans, start, to);
        bool masked = false;
        for (const auto& [b, e] : scan.spans) masked = masked || (b < to && e > start);
        out.push_back(masked ? strip_ansi(line) : line);
    };
    for (size_t e : ends) {
        if (e + 1 > keep_from) break;
        emit(e);
        start = e + 1;
    }
    if (keep_from > held_.size()) {
        emit(held_.size());
        held_.clear();
        holding_ = false;
    } else {
        held_.erase(0, keep_from);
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
