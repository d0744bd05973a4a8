/*
 * Checks the version query at three levels: the Base64 and AES helpers alone, the JSON parsing and
 * writing, and the whole check_update_vinfo command against a fake HTTP server. The helpers below
 * build input that encrypt() cannot produce, such as blocks with broken padding, and query strings
 * that tell the server how to answer. The command tests share one server for the suite, so its
 * request log must be emptied before a test counts requests. Settings live in a context per test,
 * and the URL setting selects the server's behaviour. Expected texts are compared literally, so a
 * change of wording, member order or order of checks shows up here.
 */
#include "services/vinfo.hpp"

#include <openssl/evp.h>

#include <cctype>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/logging.hpp"
#include "core/sha256.hpp"
#include "platform/http.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace halvane::vinfo {
namespace {

// Exactly 16 bytes, the AES-128 key length. NotConfiguredSendsNothing relies on this: it appends
// one character and expects the 17-byte key to be refused.
const std::string kKey = "HalvaneTestKey16";  // the fake service's key

// Reads two digits at a time, so "0a1" gives the single byte 0x0a and the odd last digit is
// dropped. A pair that does not start with a hex digit makes std::stoi throw, which fails the
// test.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Whole blocks under AES-128-ECB without padding, as Base64.
std::string raw_ecb_b64(const std::string& blocks, const std::string& key) {
    // The caller chooses all the bytes, padding included, which lets the tests present decrypt()
    // with endings that encrypt() would never write. The input must be a multiple of 16 bytes and
    // the key must hold at least 16, since OpenSSL reads the key through a bare pointer.
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
    // Without this OpenSSL would append a valid padding block of its own, and the broken padding
    // under test would no longer be the last block.
    EVP_CIPHER_CTX_set_padding(c, 0);
    // One spare block, because OpenSSL's update call may write up to a block more than it was
    // given; the resize below cuts the result to the bytes really written.
    std::string out(blocks.size() + 16, '\0');
    int n = 0, t = 0;
    EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(blocks.data()), static_cast<int>(blocks.size()));
    EVP_EncryptFinal_ex(c, reinterpret_cast<unsigned char*>(out.data()) + n, &t);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n + t));
    return base64_encode(out);
}

std::string percent_encode(std::string_view s) {
    std::string out;
    // The unsigned type matters twice: std::isalnum is undefined for negative values, and a byte
    // such as 0xE5 must print as %E5 rather than as a negative number.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

TEST(VinfoCipher, AesKnownAnswerAndPadding) {
    // FIPS-197 example vector: one full block gains a whole padding block.
    std::string key = from_hex("000102030405060708090a0b0c0d0e0f");
    std::string plain = from_hex("00112233445566778899aabbccddeeff");
    auto cipher = base64_decode(encrypt(plain, key));
    ASSERT_TRUE(cipher.has_value());
    ASSERT_EQ(cipher->size(), 32u);
    // Only the first 16 bytes are compared with the published vector. In ECB that block does not
    // depend on what follows, so the added padding block leaves it unchanged.
    EXPECT_EQ(to_hex(reinterpret_cast<const unsigned char*>(cipher->data()), 16), "69c4e0d86a7b0430d8cdb78070b4c55a");

    // Sizes on both sides of the block borders. Padding adds at least one byte, so 15 bytes give
    // (0 + 1) * 16 = 16, while 16 bytes give (1 + 1) * 16 = 32.
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u}) {
        std::string text(n, 'x');
        auto c = base64_decode(encrypt(text, kKey));
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(c->size(), (n / 16 + 1) * 16) << n;
        EXPECT_EQ(decrypt(encrypt(text, kKey), kKey).value(), text) << n;
    }
}

TEST(VinfoCipher, Base64IsStandardAndStrict) {
    // The last pair covers both symbols that differ from the URL-safe alphabet: FB FF splits into
    // the six-bit values 62, 63 and 60, written "+/8" plus one padding sign.
    const std::vector<std::pair<std::string, std::string>> good = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="}};
    for (auto& [plain, b64] : good) {
        EXPECT_EQ(base64_encode(plain), b64);
        EXPECT_EQ(base64_decode(b64).value(), plain) << b64;
    }
    // Besides wrong lengths and characters, this covers unused bits that are not zero: "Zh=="
    // would decode to "f" like "Zg==", but its h (33) leaves a 1 in the four spare bits. White
    // space is refused here even though decrypt() trims it from the ends.
    for (std::string bad :
         {"Zg", "Zg=", "Zm9", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Z===", "Zm9v====", "-_8=", "Zg==Zg=="})
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

TEST(VinfoCipher, DecryptionFailuresInTheirOrder) {
    const std::string prefix = "AES 解密失败: ";
    struct Case {
        std::string text;
        std::string error;  // after the prefix
    };
    // The rows follow the stages of decrypt(): Base64, length, padding, UTF-8. "{}" encrypts to 16
    // bytes, or 24 characters, so keeping 22 drops the "==". A last byte of 0 or 0x11 (17) is
    // outside 1 to 16 and is invalid at once; 01 02 claims two padding bytes of which one does not
    // match. The last row has twelve correct 0C bytes, so it gets past the padding and fails on FF
    // FE.
    const std::vector<Case> cases = {
        {"Zm9v!", "Base64 解码失败: "},
        {encrypt("{}", kKey).substr(0, 22), "Base64 解码失败: "},  // padding dropped
        {"", "密文长度无效（必须为 16 的倍数）"},
        {"   \n", "密文长度无效（必须为 16 的倍数）"},
        {base64_encode(std::string(20, 'x')), "密文长度无效（必须为 16 的倍数）"},
        {raw_ecb_b64(std::string(15, 'a') + std::string(1, '\0'), kKey), "PKCS7 填充无效"},
        {raw_ecb_b64(std::string(15, 'a') + std::string(1, '\x11'), kKey), "PKCS7 填充无效"},
        {raw_ecb_b64(std::string(14, 'a') + "\x01\x02", kKey), "PKCS7 填充校验失败"},
        {raw_ecb_b64(std::string("ab\xff\xfe") + std::string(12, '\x0c'), kKey), "UTF-8 解码失败: "},
    };
    for (const auto& c : cases) {
        auto r = decrypt(c.text, kKey);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().kind, UpgradeError::Kind::AesDecrypt);
        // Compares only the start, because the Base64 and UTF-8 messages end in a colon and may go
        // on with a detail.
        EXPECT_TRUE(r.error().text().starts_with(prefix + c.error)) << r.error().text();
    }
    // Surrounding white space, line breaks and a no-break space are trimmed.
    EXPECT_EQ(decrypt(" \r\n" + encrypt("hi", kKey) + "\t\xc2\xa0", kKey).value(), "hi");
}

TEST(VinfoParse, AnswersAreWrittenBackWithEveryMember) {
    const Json full_defaults = {{"Version_number", ""}, {"Version_description", ""}, {"Pubdate", ""},
                                {"Download_url", ""},   {"File_size_int", nullptr},  {"available", 0},
                                {"md5", nullptr}};
    struct Case {
        std::string in;
        std::string out;  // compact, member order kept; empty: an error
    };
    // Good rows show that unknown members are dropped, absent ones get defaults and output order
    // is fixed whatever the input order. Among the bad rows, 2147483648 is one above the 32-bit
    // signed maximum, 1.0 is refused although it is whole, and an explicit null is not accepted
    // for a text that may be absent. File_size_int must hold 18446744073709551615, the 64-bit
    // unsigned maximum. The 100000 open brackets must end in an error, not in exhausted stack.
    const std::vector<Case> cases = {
        {R"({"status":1})", R"({"status":1,"data":null})"},
        {R"({"status":0,"data":null})", R"({"status":0,"data":null})"},
        {R"( {"data":{},"status":-3} )",
         R"({"status":-3,"data":{"Version_number":"","Version_description":"","Pubdate":"","Download_url":"","File_size_int":null,"available":0,"md5":null}})"},
        {R"({"status":1,"data":{"Version_number":"1.4.0","extra":true},"more":[1]})",
         R"({"status":1,"data":{"Version_number":"1.4.0","Version_description":"","Pubdate":"","Download_url":"","File_size_int":null,"available":0,"md5":null}})"},
        {R"({"status":1,"data":{"md5":"AB","File_size_int":18446744073709551615,"available":1,"Pubdate":"x","Download_url":"u","Version_description":"d"}})",
         R"({"status":1,"data":{"Version_number":"","Version_description":"d","Pubdate":"x","Download_url":"u","File_size_int":18446744073709551615,"available":1,"md5":"AB"}})"},
        {R"({"status":"1"})", ""},
        {R"({"status":2147483648})", ""},
        {R"({"status":1.0})", ""},
        {R"({})", ""},
        {R"([1])", ""},
        {R"({"status":1,"data":{"available":"1"}})", ""},
        {R"({"status":1,"data":{"Version_number":null}})", ""},
        {R"({"status":1,"data":{"File_size_int":-1}})", ""},
        {R"({"status":1,"data":[]})", ""},
        {R"({"status":1,"status":1})", ""},
        {R"({"status":1,"data":{"md5":"a","md5":"b"}})", ""},
        {R"({"status":1} x)", ""},
        {"not json", ""},
        {R"({"status":1,"data":{"File_size_int":1e309}})", ""},
        {std::string(100000, '['), ""},
    };
    for (const auto& c : cases) {
        auto r = parse_response(c.in);
        if (c.out.empty()) {
            EXPECT_FALSE(r.has_value()) << c.in;
            if (!r) {
                EXPECT_FALSE(r.error().empty());
            }
        } else {
            // The message part is evaluated only when the assertion fails, so r.error() is not
            // touched on a result that holds a value.
            ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error();
            EXPECT_EQ(encode(*r).dump(), c.out);
        }
    }
    // The error for a repeated member has to name that member.
    EXPECT_NE(parse_response(R"({"status":1,"status":1})").error().find("status"), std::string::npos);
}

TEST(VinfoParse, RequestMembersInTheirOrder) {
    // 4294967295 is the largest 32-bit unsigned value and must not turn negative. The quote,
    // backslash and newline check the escaping. Order counts because this exact text is what gets
    // encrypted and sent.
    VinfoRequest r{"Korvex-Windows", "1.3.6", 18, 4294967295u, "AB\"\\\n", "zh-Hans"};
    EXPECT_EQ(r.to_json_text(),
              R"({"s":"Korvex-Windows","v":"1.3.6","a":18,"u":4294967295,"p":"AB\"\\\n","lang":"zh-Hans"})");
}

// GoogleTest creates a new fixture object for every test, so the sandbox and context start fresh,
// while the static server and its request log carry over from test to test.
class VinfoService : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new test::FakeHttpServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // The CA file lets the client accept the server's certificate when a test switches to HTTPS.
    // The closing records() call throws away requests left by earlier tests, so later counts cover
    // the current test alone.
    void SetUp() override {
        ctx_.settings.set("VERSION_SERVICE_AES_KEY", kKey);
        ctx_.settings.set("EXTRA_CA_FILE", server_->ca_file());
        service("");
        records();
    }
    // Replaces the whole URL setting, so a query from an earlier call does not linger.
    void service(const std::string& query, bool tls = false) {
        ctx_.settings.set("VERSION_SERVICE_URL", server_->url("/api/vinfo" + query, tls));
    }
    // What the service received (and forgets it).
    static Json records() {
        auto c = http::Client::build({});
        http::Request r;
        r.url = server_->url("/api/vinfo-log?clear=1");
        auto resp = c->fetch(r);
        EXPECT_TRUE(resp.has_value());
        // A failed fetch yields an empty array so the caller can go on; the EXPECT above has
        // already marked the test as failed, so a count of 0 cannot hide it.
        return resp ? Json::parse(resp->body) : Json::array();
    }
    // A valid set of arguments, returned by value so that a test can spoil one member of its own
    // copy.
    static Json args() {
        return {{"s", "Korvex-Windows"}, {"v", "1.3.6"}, {"a", 18}, {"u", 1111}, {"p", "00FF"}, {"lang", "en"}};
    }

    static test::FakeHttpServer* server_;
    test::Sandbox sb_;
    Context ctx_ = test::context();
};

test::FakeHttpServer* VinfoService::server_ = nullptr;

TEST_F(VinfoService, RoundTripOverHttpsSendsTheEncryptedRequestWithoutContentType) {
    service("", true);
    log::init(log::Options{false, sb_.root() / "logs"});
    auto [ok, value] = test::call_command("check_update_vinfo", args(), ctx_);
    // Logging ends before the file is read below, and also before ASSERT_TRUE can leave the test,
    // so a failure does not leave it running into the next one.
    log::shutdown();
    ASSERT_TRUE(ok) << value.dump();
    EXPECT_EQ(
        value.dump(),
        R"({"status":1,"data":{"Version_number":"9.9.9","Version_description":"Fixes","Pubdate":"2026-01-02","Download_url":"http://127.0.0.1/file/update.bin","File_size_int":1234,"available":1,"md5":"0123456789abcdef0123456789abcdef"}})");
    Json seen = records();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[0]["plaintext"], R"({"s":"Korvex-Windows","v":"1.3.6","a":18,"u":1111,"p":"00FF","lang":"en"})");
    // Encrypting the same text again can be compared byte for byte because ECB uses no random IV:
    // equal text and key give equal output.
    EXPECT_EQ(seen[0]["body"], encrypt(seen[0]["plaintext"].get<std::string>(), kKey));
    EXPECT_FALSE(seen[0]["headers"].contains("content-type")) << seen[0]["headers"].dump();
    EXPECT_FALSE(seen[0]["headers"].contains("user-agent"));

    std::string logs = test::Sandbox::read(sb_.root() / "logs" / "logs.log");
    EXPECT_NE(logs.find("[INFO][korvex_app_lib::commands::vinfo] [vinfo] 请求: url=https://127.0.0.1:"),
              std::string::npos)
        << logs;
    EXPECT_NE(logs.find(R"(body={"s":"Korvex-Windows")"), std::string::npos);
    EXPECT_NE(logs.find(R"([vinfo] 响应: {"status":1,)"), std::string::npos);
    // The request and answer are logged in plain text, but the key must not appear in the log.
    EXPECT_EQ(logs.find(kKey), std::string::npos);
}

TEST_F(VinfoService, EveryFailureHasItsText) {
    struct Case {
        std::string query;
        std::string text;  // the start of the answer
    };
    // Encoded because quotes and braces may not stand raw in a URL query. This answer decrypts
    // correctly and fails only at parsing, since its status is a string.
    const std::string bad_json = percent_encode(R"({"status":"1"})");
    // Covers the stages in the order the command reaches them: HTTP status, decryption, JSON. Code
    // 599 has no standard reason phrase and so shows the placeholder text. The blocks values are
    // hex: 30 letters a make 15 bytes AA, and the final 00 completes one block of 16.
    const std::vector<Case> cases = {
        {"?status=404", "响应解析失败: vinfo HTTP 错误: 404 Not Found"},
        {"?status=500", "响应解析失败: vinfo HTTP 错误: 500 Internal Server Error"},
        {"?status=599", "响应解析失败: vinfo HTTP 错误: 599 <unknown status code>"},
        {"?raw=", "AES 解密失败: 密文长度无效（必须为 16 的倍数）"},
        {"?nopad=1&answer=" + percent_encode(R"({"status":1})"), "AES 解密失败: Base64 解码失败: "},
        {"?raw=" + percent_encode("not*base64"), "AES 解密失败: Base64 解码失败: "},
        {"?blocks=" + std::string(30, 'a') + "00", "AES 解密失败: PKCS7 填充无效"},
        {"?blocks=" + std::string(28, 'a') + "0102", "AES 解密失败: PKCS7 填充校验失败"},
        {"?blocks=6162fffe0c0c0c0c0c0c0c0c0c0c0c0c", "AES 解密失败: UTF-8 解码失败: "},
        {"?answer=" + bad_json, "JSON 序列化失败: 响应 JSON 解析失败: "},
        {"?answer=" + percent_encode("nope"), "JSON 序列化失败: 响应 JSON 解析失败: "},
    };
    for (const auto& c : cases) {
        service(c.query);
        auto [ok, value] = test::call_command("check_update_vinfo", args(), ctx_);
        ASSERT_FALSE(ok) << c.query;
        EXPECT_TRUE(value.get<std::string>().starts_with(c.text)) << c.query << ": " << value.get<std::string>();
    }
    // A wrong key on the service's side shows as a padding or UTF-8 failure.
    service("?key=AnotherKey123456");
    auto [ok, value] = test::call_command("check_update_vinfo", args(), ctx_);
    ASSERT_FALSE(ok);
    // Only the common prefix is checked, because the garbage that comes out under the wrong key
    // decides which later check fails.
    EXPECT_TRUE(value.get<std::string>().starts_with("AES 解密失败: ")) << value.dump();
    // Eleven cases plus the wrong key make 12 requests, so a failed answer, a 500 included, is not
    // retried. The count is taken before the next step adds another request.
    EXPECT_EQ(records().size(), cases.size() + 1);

    // No answer at all.
    ctx_.settings.set("VERSION_SERVICE_URL", server_->url("/hangup"));
    auto [ok2, value2] = test::call_command("check_update_vinfo", args(), ctx_);
    ASSERT_FALSE(ok2);
    // A broken connection has its own prefix, unlike an HTTP error status, which is reported as a
    // failure to parse the answer.
    EXPECT_TRUE(value2.get<std::string>().starts_with("网络请求失败: 请求 vinfo 失败: ")) << value2.dump();
}

TEST_F(VinfoService, WrappedAnswersDecryptAndStatusIsReturnedAsItIs) {
    service("?wrap=1&answer=" + percent_encode(R"({"status":0,"data":null})"));
    auto [ok, value] = test::call_command("check_update_vinfo", args(), ctx_);
    // Status 0 with null data still counts as success: the command hands the status on and leaves
    // its meaning to the caller.
    ASSERT_TRUE(ok) << value.dump();
    EXPECT_EQ(value.dump(), R"({"status":0,"data":null})");
}

TEST_F(VinfoService, NotConfiguredSendsNothing) {
    const std::string text = "升级接口未配置（vinfoUrl 或 vinfoSecret 为空）";
    for (auto [name, value] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{{"VERSION_SERVICE_URL", std::nullopt},
                                                                         {"VERSION_SERVICE_AES_KEY", std::nullopt},
                                                                         {"VERSION_SERVICE_AES_KEY", "short"},
                                                                         {"VERSION_SERVICE_AES_KEY", kKey + "x"}}) {
        // Starts from a complete configuration and then overrides one setting, so that setting
        // alone causes the refusal. Keys of 5 and 17 bytes give the same text as a missing one.
        Context ctx = test::context();
        ctx.settings.set("VERSION_SERVICE_URL", server_->url("/api/vinfo"));
        ctx.settings.set("VERSION_SERVICE_AES_KEY", kKey);
        ctx.settings.set(name, value);
        auto [ok, answer] = test::call_command("check_update_vinfo", args(), ctx);
        EXPECT_FALSE(ok);
        EXPECT_EQ(answer, text) << name;
    }
    EXPECT_EQ(records().size(), 0u);
}

TEST_F(VinfoService, ArgumentsAreCheckedBeforeAnythingIsSent) {
    // 4294967296 is 2^32, one more than the largest value accepted in the request test above. The
    // other rows are a negative number, a fraction, and a number and a null where text is
    // expected.
    for (auto [key, bad] : std::vector<std::pair<std::string, Json>>{
             {"a", -1}, {"u", 4294967296ull}, {"a", 1.5}, {"s", 5}, {"lang", nullptr}}) {
        Json a = args();
        a[key] = bad;
        auto [ok, answer] = test::call_command("check_update_vinfo", a, ctx_);
        EXPECT_FALSE(ok) << key;
    }
    Json a = args();
    a.erase("p");
    EXPECT_FALSE(test::call_command("check_update_vinfo", a, ctx_).first);
    // SetUp emptied the log, so 0 shows that none of the six refused calls reached the server.
    EXPECT_EQ(records().size(), 0u);
}

}  // namespace
}  // namespace halvane::vinfo
