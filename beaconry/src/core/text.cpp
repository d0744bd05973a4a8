/*
 * Converts, pads, escapes and formats texts into buffers the caller provides, always counting the
 * terminating NUL against the capacity. UTF-16 input passes through next_code_point and
 * encode_utf8, both for utf16_to_utf8 and for the %ls of a log line. When space runs out the
 * helpers differ: normalise_version and json_escape leave an empty text, while utf16_to_utf8,
 * Utf16Builder and the log formatter keep the part that fitted. Capacities must be at least 1,
 * because capacity - 1 is computed unsigned.
 */
#include "core/text.hpp"

#include <cstdarg>

namespace beaconry {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads one code point from UTF-16; unpaired surrogates read as U+FFFD.
char32_t next_code_point(const char16_t*& p) {
    // p must not stand on the NUL. One unit further is at worst the NUL itself, so looking at the
    // next unit for a low surrogate stays inside the text.
    char32_t unit = *p++;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        char32_t low = *p;
        if (low >= 0xDC00 && low <= 0xDFFF) {
            ++p;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        // The unit after a lone high surrogate is not consumed, so it is read as a character of
        // its own next time.
        return kReplacement;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) return kReplacement;
    return unit;
}

// Writes one to four bytes and no NUL; the caller provides the room. U+20AC becomes E2 82 AC.
std::size_t encode_utf8(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;  // a stray byte is carried alone
}

// Appends to a log line, keeping whole UTF-8 sequences only.
class LineWriter {
public:
    // Taking the array by reference fixes its size at compile time.
    explicit LineWriter(char (&line)[kLogLineSize]) : line_(line) { line_[0] = '\0'; }
    void bytes(const char* text) {
        while (!full_ && *text) {
            std::size_t n = utf8_sequence_length(static_cast<unsigned char>(*text));
            // A sequence broken off by the end of the text is shortened to the bytes present, so
            // that the copy and the step forward do not pass the NUL: E2 82 NUL counts as two
            // bytes, not three.
            for (std::size_t i = 1; i < n; ++i) {
                if (text[i] == '\0') {
                    n = i;
                    break;
                }
            }
            if (length_ + n > kLogLineSize - 1) {
                // Stays set for the rest of the line. Otherwise a later, shorter piece could still
                // fit and the line would have a gap instead of a clean end.
                full_ = true;
                break;
            }
            for (std::size_t i = 0; i < n; ++i) line_[length_++] = text[i];
            text += n;
        }
        line_[length_] = '\0';
    }
    void utf16(const char16_t* text) {
        while (!full_ && *text) {
            // Zero-filled and one byte longer than the longest sequence, so bytes finds a NUL.
            char utf8[5] = {};
            encode_utf8(next_code_point(text), utf8);
            bytes(utf8);
        }
    }
    void number(unsigned long long magnitude, bool negative) {
        char digits[24];
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        char text[26];
        std::size_t k = 0;
        if (negative) text[k++] = '-';
        while (n > 0) text[k++] = digits[--n];
        text[k] = '\0';
        bytes(text);
    }

private:
    char (&line_)[kLogLineSize];
    std::size_t length_ = 0;
    bool full_ = false;
};

}  // namespace

long utf16_to_utf8(const char16_t* in, char* out, std::size_t capacity) {
    std::size_t length = 0;
    bool fits = true;
    while (*in) {
        char utf8[4];
        std::size_t n = encode_utf8(next_code_point(in), utf8);
        // Checks the whole character before copying any of it. With capacity 4, "ab" followed by a
        // three-byte character stops at "ab", since 2 + 3 exceeds 3.
        if (length + n > capacity - 1) {
            fits = false;
            break;
        }
        for (std::size_t i = 0; i < n; ++i) out[length++] = utf8[i];
    }
    out[length] = '\0';
    return fits ? static_cast<long>(length) : -1;
}

long normalise_version(const char* version, char* out, std::size_t capacity) {
    std::size_t length = 0;
    int dots = 0;
    for (const char* p = version; *p; ++p) {
        if (*p == '.') ++dots;
        ++length;
    }
    const std::size_t padded = length + (dots < 3 ? 2 * static_cast<std::size_t>(3 - dots) : 0);
    if (padded > capacity - 1) {
        out[0] = '\0';
        return -1;
    }
    std::size_t k = 0;
    for (const char* p = version; *p; ++p) out[k++] = *p;
    for (int i = dots; i < 3; ++i) {
        out[k++] = '.';
        out[k++] = '0';
    }
    out[k] = '\0';
    return static_cast<long>(k);
}

void to_hex(const unsigned char* bytes, std::size_t length, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    out[2 * length] = '\0';
}

long json_escape(const char* value, char* out, std::size_t capacity) {
    static const char digits[] = "0123456789abcdef";
    std::size_t length = 0;
    // Read as unsigned so that bytes from 0x80 up, which belong to UTF-8 sequences, do not compare
    // as below 0x20 and get escaped.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p) {
        char piece[7];
        std::size_t n = 0;
        switch (*p) {
            case '"':
                piece[n++] = '\\';
                piece[n++] = '"';
                break;
            case '\\':
                piece[n++] = '\\';
                piece[n++] = '\\';
                break;
            case '\b':
                piece[n++] = '\\';
                piece[n++] = 'b';
                break;
            case '\f':
                piece[n++] = '\\';
                piece[n++] = 'f';
                break;
            case '\n':
                piece[n++] = '\\';
                piece[n++] = 'n';
                break;
            case '\r':
                piece[n++] = '\\';
                piece[n++] = 'r';
                break;
            case '\t':
                piece[n++] = '\\';
                piece[n++] = 't';
                break;
            default:
                if (*p < 0x20) {
                    piece[n++] = '\\';
                    piece[n++] = 'u';
                    piece[n++] = '0';
                    piece[n++] = '0';
                    piece[n++] = digits[*p >> 4];
                    piece[n++] = digits[*p & 0x0F];
                } else {
                    piece[n++] = static_cast<char>(*p);
                }
        }
        // Tested per piece, so an escape is written whole or not at all.
        if (length + n > capacity - 1) {
            out[0] = '\0';
            return -1;
        }
        for (std::size_t i = 0; i < n; ++i) out[length++] = piece[i];
    }
    out[length] = '\0';
    return static_cast<long>(length);
}

bool all_digits(const char* text) {
    // Without this an empty text would pass the loop and count as a number.
    if (*text == '\0') return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// Keeps the pointer without owning the buffer, which must outlive the builder.
Utf16Builder::Utf16Builder(char16_t* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
    buffer_[0] = u'\0';
}

// Every append ends here, so the limit and the NUL after each unit are kept in one place. After an
// overflow further units are dropped, even if they would fit.
void Utf16Builder::put(char16_t unit) {
    if (overflowed_) return;
    if (length_ + 1 > capacity_ - 1) {
        overflowed_ = true;
        return;
    }
    buffer_[length_++] = unit;
    buffer_[length_] = u'\0';
}

void Utf16Builder::append(const char16_t* text) {
    for (; *text && !overflowed_; ++text) put(*text);
}

void Utf16Builder::append_ascii(const char* text) {
    for (; *text && !overflowed_; ++text) put(static_cast<char16_t>(static_cast<unsigned char>(*text)));
}

void Utf16Builder::append_int(long long value) {
    char text[24];
    std::size_t n = 0;
    // Unsigned arithmetic also covers the smallest long long, which has no positive counterpart.
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        text[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) put(u'-');
    while (n > 0) put(static_cast<char16_t>(text[--n]));
}

// Works on UTF-8 bytes, so one character may give several escapes: C3 A9 becomes %C3%A9. "&" and
// "=" are encoded too, which keeps a value from ending its parameter, and "%" becomes %25, so an
// already encoded value would be encoded twice.
void Utf16Builder::append_percent_encoded(const char* utf8) {
    static const char digits[] = "0123456789ABCDEF";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p && !overflowed_; ++p) {
        const unsigned char c = *p;
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            put(c);
        } else {
            put(u'%');
            put(static_cast<char16_t>(digits[c >> 4]));
            put(static_cast<char16_t>(digits[c & 0x0F]));
        }
    }
}

// Each conversion takes the next argument, so order and types must follow the format. Here %ls
// means char16_t, not wchar_t as in printf. Other characters after a percent sign are copied as
// they stand and take no argument.
void format_log_line(char (&line)[kLogLineSize], const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    LineWriter out(line);
    char literal[2] = {0, 0};
    for (const char* p = format; *p; ++p) {
        if (p[0] == '%' && p[1] == 'd') {
            const int value = va_arg(args, int);
            out.number(value < 0 ? 0ULL - static_cast<unsigned long long>(static_cast<long long>(value))
                                 : static_cast<unsigned long long>(value),
                       value < 0);
            ++p;
        } else if (p[0] == '%' && p[1] == 'l' && p[2] == 'u') {
            out.number(va_arg(args, unsigned long), false);
            p += 2;
        } else if (p[0] == '%' && p[1] == 'l' && p[2] == 's') {
            const char16_t* text = va_arg(args, const char16_t*);
            if (text) {
                out.utf16(text);
            } else {
                out.bytes("(null)");
            }
            p += 2;
        } else if (p[0] == '%' && p[1] == 's') {
            const char* text = va_arg(args, const char*);
            out.bytes(text ? text : "(null)");
            ++p;
        } else {
            // Literal text goes in byte by byte, so formats should be ASCII for the
            // whole-character cut to hold.
            literal[0] = *p;
            out.bytes(literal);
        }
    }
    va_end(args);
}

}  // namespace beaconry
