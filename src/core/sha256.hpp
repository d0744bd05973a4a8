// Incremental SHA-256 (and MD5) with the lower-case hexadecimal form every digest of
// the system is written in.
//
// Threads: one hasher belongs to one thread at a time; the free functions are
// callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace halvane {

enum class DigestKind { Sha256, Md5 };

// An incremental digest: SHA-256 unless told otherwise (MD5 only where a
// publisher gives nothing better, as for the update packages).
class Hasher {
public:
    Hasher();
    explicit Hasher(DigestKind kind);
    ~Hasher();
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;

    void update(const void* data, size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }

    // The digest as lower-case hexadecimal characters (64 for SHA-256); the
    // object starts over afterwards.
    std::string hex_digest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

using Sha256 = Hasher;

std::string sha256_hex(std::string_view bytes);

// Lower-case hexadecimal of raw bytes.
std::string to_hex(const unsigned char* data, size_t size);

// True when `expected` converted to lower case equals the lower-case
// `actual_lower`: no trimming, and an empty expected digest never matches.
bool digest_matches(std::string_view expected, std::string_view actual_lower);

}  // namespace halvane
