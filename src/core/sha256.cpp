/*
 * Computes digests through an OpenSSL context that each hasher holds by raw pointer, so
 * destruction and move assignment free it by hand. Construction readies the context, updates feed
 * it, and reading the digest finalises it and readies it again for the same algorithm. Hex
 * encoding and digest comparison are helpers that need no hasher.
 */
#include "core/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace halvane {

struct Hasher::State {
    EVP_MD_CTX* ctx = nullptr;
    const EVP_MD* md = nullptr;
};

namespace {
void start(EVP_MD_CTX* ctx, const EVP_MD* md) {
    if (EVP_DigestInit_ex(ctx, md, nullptr) != 1) throw std::runtime_error("digest unavailable");
}
}  // namespace

Hasher::Hasher() : Hasher(DigestKind::Sha256) {}

Hasher::Hasher(DigestKind kind) : state_(std::make_unique<State>()) {
    state_->md = kind == DigestKind::Md5 ? EVP_md5() : EVP_sha256();
    state_->ctx = EVP_MD_CTX_new();
    if (state_->ctx == nullptr) throw std::bad_alloc();
    start(state_->ctx, state_->md);
}

Hasher::~Hasher() {
    // A moved-from hasher has no state, hence the check.
    if (state_) EVP_MD_CTX_free(state_->ctx);
}

Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&& other) noexcept {
    if (this != &other) {
        // Deleting State does not free its context, so this must come before the pointer is
        // replaced.
        if (state_) EVP_MD_CTX_free(state_->ctx);
        state_ = std::move(other.state_);
    }
    return *this;
}

void Hasher::update(const void* data, size_t size) {
    if (size > 0) EVP_DigestUpdate(state_->ctx, data, size);
}

std::string Hasher::hex_digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx, md, &len);
    // A finalised context takes no more data until it is initialised again.
    start(state_->ctx, state_->md);
    return to_hex(md, len);
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.hex_digest();
}

std::string to_hex(const unsigned char* data, size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        // High four bits first: 0x3c gives '3', then 'c'.
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0f];
    }
    return out;
}

bool digest_matches(std::string_view expected, std::string_view actual_lower) {
    // Equal lengths also keep the index below within actual_lower.
    if (expected.empty() || expected.size() != actual_lower.size()) return false;
    for (size_t i = 0; i < expected.size(); ++i) {
        char c = expected[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != actual_lower[i]) return false;
    }
    return true;
}

}  // namespace halvane
