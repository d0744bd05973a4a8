// Text helpers of the report core: bounded conversions and encodings into
// caller-owned buffers. Nothing here allocates.
#pragma once

#include <cstddef>

namespace beaconry {

// Converts a NUL-terminated UTF-16 text to UTF-8 into out (capacity includes
// the NUL). Unpaired surrogates become U+FFFD. Returns the UTF-8 length, or
// -1 when the whole text does not fit; then out holds the longest prefix of
// whole characters that fits (so it can still be logged).
long utf16_to_utf8(const char16_t* in, char* out, std::size_t capacity);

// Appends ".0" once for every dot the version lacks to reach three dots; a
// version with three or more dots is copied unchanged. Returns the length, or
// -1 when the result does not fit (out then holds an empty text).
long normalise_version(const char* version, char* out, std::size_t capacity);

// Writes lower-case hexadecimal digits of the bytes; out needs 2 * length + 1.
void to_hex(const unsigned char* bytes, std::size_t length, char* out);

// Writes value as a JSON string body (without the quotes): quotation mark,
// backslash and control characters escaped, everything else as it stands.
// Returns the number of bytes written, or -1 when it does not fit.
long json_escape(const char* value, char* out, std::size_t capacity);

// True when text is one or more ASCII digits.
bool all_digits(const char* text);

// A text buffer that refuses to overflow: once an append does not fit, the
// buffer is marked as overflowed and keeps what it had.
class Utf16Builder {
public:
    Utf16Builder(char16_t* buffer, std::size_t capacity);
    void append(const char16_t* text);
    void append_ascii(const char* text);
    void append_int(long long value);
    // Appends text with every byte outside A-Z a-z 0-9 - . _ ~ written as %XX.
    void append_percent_encoded(const char* utf8);
    bool overflowed() const { return overflowed_; }
    std::size_t length() const { return length_; }

private:
    void put(char16_t unit);
    char16_t* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool overflowed_ = false;
};

// Formats one log line into a buffer of 2,048 bytes, cut at 2,047 bytes on a
// character boundary. Understands %d (int), %lu (unsigned long), %s (UTF-8)
// and %ls (UTF-16); a null %s or %ls argument is written as "(null)".
constexpr std::size_t kLogLineSize = 2048;
void format_log_line(char (&line)[kLogLineSize], const char* format, ...);

}  // namespace beaconry
