/*
 * Asks a version service over HTTP whether a newer release is offered, with request and answer
 * both carried as Base64 text of AES-encrypted JSON. check_update_vinfo drives the exchange: it
 * takes the address and key from the settings, writes and encrypts the request, posts it, then
 * decrypts the answer and reads it into typed members. The readers in the anonymous namespace
 * report a badly typed member by throwing ReadError, which parse_response turns into an error
 * value, while a cipher failure inside OpenSSL leaves as std::runtime_error. No state is kept
 * between calls, and one key serves both directions.
 */
#include "services/vinfo.hpp"

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/logging.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/http.hpp"

namespace halvane::vinfo {

namespace {

using namespace std::chrono_literals;

auto& logger() {
    return log::get("korvex_app_lib::commands::vinfo");
}

// Answers are a few hundred bytes; anything near this is not the service.
constexpr size_t kMaxAnswerBytes = 1u << 20;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Owns the OpenSSL context so that the throws in aes_ecb still release it. Freeing a null context
// is allowed, so a failed allocation needs no special case. Do not copy it: both copies would free
// the same pointer.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// AES-128-ECB over whole blocks, without padding of its own.
std::string aes_ecb(std::string_view in, std::string_view key, bool encrypt) {
    // OpenSSL takes the key as a bare pointer and reads 16 bytes from it, so a shorter key must be
    // refused by the caller, as check_update_vinfo does.
    CipherCtx c;
    if (c.ctx == nullptr) throw std::runtime_error("cipher context unavailable");
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_CipherInit_ex(c.ctx, EVP_aes_128_ecb(), nullptr, k, nullptr, encrypt ? 1 : 0) != 1)
        throw std::runtime_error("cipher set-up failed");
    // With padding off, the final step fails on a partial block. encrypt therefore pads first, and
    // decrypt checks the length before calling.
    EVP_CIPHER_CTX_set_padding(c.ctx, 0);
    std::string out(in.size() + 16, '\0');
    int n = 0, tail = 0;
    if (EVP_CipherUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                         reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1)
        throw std::runtime_error("cipher failed");
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// Offset of the first byte that does not begin a valid UTF-8 sequence.
std::optional<size_t> first_invalid_utf8(std::string_view s) {
    // Steps over whole sequences, not bytes, so the result is the start of the bad sequence: for
    // an "a" followed by the byte 0xFF it is 1.
    for (size_t i = 0; i < s.size();) {
        size_t len = 0;
        if (!utf8_decode_at(s, i, len)) return i;
        i += len;
    }
    return std::nullopt;
}

struct ReadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string where(std::string_view key) {
    return fmt::format(" at `{}`", key);
}

int64_t read_i32(const Json& v, std::string_view key) {
    if (v.is_number_integer()) {
        // An unsigned number is capped before the cast. Without that, 18446744073709551615 would
        // turn into -1 and pass the range check below; capped, it fails it.
        auto x = v.is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(v.get<uint64_t>(), INT64_MAX))
                                        : v.get<int64_t>();
        if (x >= INT32_MIN && x <= INT32_MAX) return x;
        // A whole number out of range, such as 3000000000, is an invalid value. A fraction, string
        // or null is an invalid type and reaches the last throw.
        throw ReadError(fmt::format("invalid value: {}, expected i32{}", describe_json_value(v), where(key)));
    }
    throw ReadError(fmt::format("invalid type: {}, expected i32{}", describe_json_value(v), where(key)));
}

std::string read_text(const Json& v, std::string_view key) {
    if (!v.is_string())
        throw ReadError(fmt::format("invalid type: {}, expected a string{}", describe_json_value(v), where(key)));
    return v.get<std::string>();
}

VinfoData read_data(const Json& d) {
    if (!d.is_object())
        throw ReadError(
            fmt::format("invalid type: {}, expected struct VinfoData{}", describe_json_value(d), where("data")));
    VinfoData out;
    // An absent key leaves the member at its default, but an explicit null is refused, because
    // read_text accepts strings only. File_size_int and md5 below treat null like an absent key.
    auto text = [&](const char* key, std::string& member) {
        if (d.contains(key)) member = read_text(d[key], key);
    };
    text("Version_number", out.version_number);
    text("Version_description", out.version_description);
    text("Pubdate", out.pubdate);
    text("Download_url", out.download_url);
    if (auto it = d.find("File_size_int"); it != d.end() && !it->is_null()) {
        // Unsigned has to be tested first, since is_number_integer is also true for unsigned
        // numbers. What reaches the second branch is a negative number such as -1, reported as a
        // bad value and not as a bad type.
        if (it->is_number_unsigned())
            out.file_size_int = it->get<uint64_t>();
        else if (it->is_number_integer())
            throw ReadError(
                fmt::format("invalid value: {}, expected u64{}", describe_json_value(*it), where("File_size_int")));
        else
            throw ReadError(
                fmt::format("invalid type: {}, expected u64{}", describe_json_value(*it), where("File_size_int")));
    }
    if (d.contains("available")) out.available = static_cast<int32_t>(read_i32(d["available"], "available"));
    if (auto it = d.find("md5"); it != d.end() && !it->is_null()) out.md5 = read_text(*it, "md5");
    return out;
}

}  // namespace

std::string VinfoRequest::to_json_text() const {
    OJson o;
    o["s"] = s;
    o["v"] = v;
    o["a"] = a;
    o["u"] = u;
    o["p"] = p;
    o["lang"] = lang;
    // The indent of -1 gives the compact form, and the replace handler substitutes U+FFFD for
    // invalid UTF-8 in a member where the default would throw.
    return o.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Goes through unsigned char, since a byte of 0x80 or more could otherwise be sign-extended
    // and spill ones into its neighbours in the word.
    auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t w = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        for (int sh : {18, 12, 6, 0}) out.push_back(kAlphabet[(w >> sh) & 63]);
    }
    size_t rest = bytes.size() - i;
    // One byte left over fills two symbols, the second with four zero bits at its end: "A" becomes
    // "QQ==". Two bytes left over fill three symbols: "AB" becomes "QUI=".
    if (rest == 1) {
        uint32_t w = at(i) << 16;
        out.push_back(kAlphabet[(w >> 18) & 63]);
        out.push_back(kAlphabet[(w >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        uint32_t w = at(i) << 16 | at(i + 1) << 8;
        out.push_back(kAlphabet[(w >> 18) & 63]);
        out.push_back(kAlphabet[(w >> 12) & 63]);
        out.push_back(kAlphabet[(w >> 6) & 63]);
        out += "=";
    }
    return out;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
    std::array<int, 256> value;
    value.fill(-1);
    for (size_t k = 0; k < kAlphabet.size(); ++k) value[static_cast<unsigned char>(kAlphabet[k])] = static_cast<int>(k);

    // At most two padding signs are taken off. A third stays in the body and fails as a symbol:
    // "A===" gives invalid symbol 61, offset 1.
    size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    std::string_view body = text.substr(0, text.size() - pad);
    for (size_t k = 0; k < body.size(); ++k) {
        auto c = static_cast<unsigned char>(body[k]);
        if (value[c] < 0) return std::unexpected(fmt::format("invalid symbol {}, offset {}", c, k));
    }
    if (text.size() % 4 != 0)
        return std::unexpected(fmt::format("invalid length {}: padding is required", text.size()));
    if (body.size() % 4 == 1) return std::unexpected("invalid padding");

    std::string out;
    out.reserve(body.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : body) {
        // Old bits are never cleared from acc. They shift out at the top, which is well defined
        // for an unsigned type, and only the lowest `bits` bits are still waiting for output.
        acc = acc << 6 | static_cast<uint32_t>(value[static_cast<unsigned char>(ch)]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    // Bits left over must be zero, so that each byte string has just one accepted spelling: "QQ=="
    // decodes to "A", while "QR==" leaves 0001 behind and is refused.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return std::unexpected(
            fmt::format("invalid last symbol {}, offset {}", static_cast<unsigned char>(body.back()), body.size() - 1));
    return out;
}

std::string encrypt(std::string_view plaintext, std::string_view key) {
    std::string padded(plaintext);
    // k runs from 1 to 16 and is never 0. Ten bytes gain six bytes of value 6, and a full block of
    // 16 gains a whole block more, so decrypt can rely on the last byte being a count.
    size_t k = 16 - plaintext.size() % 16;
    padded.append(k, static_cast<char>(k));
    return base64_encode(aes_ecb(padded, key, true));
}

std::expected<std::string, UpgradeError> decrypt(std::string_view text, std::string_view key) {
    auto raw = base64_decode(trim_unicode_space(text));
    if (!raw) return std::unexpected(UpgradeError::aes_decrypt(fmt::format("Base64 解码失败: {}", raw.error())));
    // The empty check is what makes plain.back() below valid, and the multiple of 16 is what
    // aes_ecb needs.
    if (raw->empty() || raw->size() % 16 != 0)
        return std::unexpected(UpgradeError::aes_decrypt("密文长度无效（必须为 16 的倍数）"));
    std::string plain = aes_ecb(*raw, key, false);
    auto p = static_cast<unsigned char>(plain.back());
    // At least one block is present here, so a count of at most 16 cannot exceed the length and
    // the subtractions below cannot wrap.
    if (p == 0 || p > 16) return std::unexpected(UpgradeError::aes_decrypt("PKCS7 填充无效"));
    for (size_t i = plain.size() - p; i < plain.size(); ++i)
        if (static_cast<unsigned char>(plain[i]) != p)
            return std::unexpected(UpgradeError::aes_decrypt("PKCS7 填充校验失败"));
    plain.resize(plain.size() - p);
    if (auto bad = first_invalid_utf8(plain))
        return std::unexpected(
            UpgradeError::aes_decrypt(fmt::format("UTF-8 解码失败: invalid utf-8 sequence from index {}", *bad)));
    return plain;
}

std::expected<VinfoResponse, std::string> parse_response(std::string_view plaintext) {
    // A key given twice is refused.
    auto parsed = parse_json_no_duplicates(plaintext);
    if (!parsed) return std::unexpected(parsed.error());
    Json doc = std::move(*parsed);
    try {
        if (!doc.is_object())
            throw ReadError(
                fmt::format("invalid type: {}, expected struct VinfoRawResponse", describe_json_value(doc)));
        // `status` is required, whereas `data` may be absent or null and then stays empty.
        if (!doc.contains("status")) throw ReadError("missing field `status`");
        VinfoResponse out;
        out.status = static_cast<int32_t>(read_i32(doc["status"], "status"));
        if (auto it = doc.find("data"); it != doc.end() && !it->is_null()) out.data = read_data(*it);
        return out;
    } catch (const ReadError& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<VinfoResponse, UpgradeError> check_update_vinfo(const Context& ctx, const VinfoRequest& request) {
    auto url = ctx.settings.get("VERSION_SERVICE_URL");
    auto key = ctx.settings.get("VERSION_SERVICE_AES_KEY");
    // A missing address, a missing key and a key of the wrong length all give the same error. This
    // has to come before encrypt, which does not check the key's length itself.
    if (!url || !key || key->size() != 16) return std::unexpected(UpgradeError::not_configured());

    std::string body = request.to_json_text();
    logger().info("[vinfo] 请求: url={}, body={}", *url, body);
    std::string cipher = encrypt(body, *key);

    http::ClientOptions opts;
    opts.total_timeout = 15s;
    opts.max_body_bytes = kMaxAnswerBytes;
    auto client = ctx.http_client(opts);
    if (!client) return std::unexpected(UpgradeError::network(fmt::format("HTTP client 创建失败: {}", client.error())));

    http::Request req;
    req.method = "POST";
    req.url = *url;
    req.body = std::move(cipher);
    auto resp = client->fetch(req);
    // Both branches give a network error; only the text tells a request without a response from a
    // failure while reading one.
    if (!resp) {
        if (resp.error().kind == http::ErrorKind::NoResponse)
            return std::unexpected(UpgradeError::network(fmt::format("请求 vinfo 失败: {}", resp.error().text)));
        return std::unexpected(UpgradeError::network(fmt::format("读取响应失败: {}", resp.error().text)));
    }
    // An error status ends the exchange before decryption, so its body is never taken for
    // ciphertext, and it counts as a parse error, not a network one.
    if (!resp->head.success())
        return std::unexpected(
            UpgradeError::parse(fmt::format("vinfo HTTP 错误: {}", http::status_text(resp->head.status))));

    std::string text = http::decode_text(resp->body, resp->head.header("content-type").value_or(""));
    auto plain = decrypt(text, *key);
    if (!plain) return std::unexpected(plain.error());
    logger().info("[vinfo] 响应: {}", *plain);
    auto parsed = parse_response(*plain);
    if (!parsed) return std::unexpected(UpgradeError::json(fmt::format("响应 JSON 解析失败: {}", parsed.error())));
    return *parsed;
}

}  // namespace halvane::vinfo
