// The report core against a recording platform: what is logged, what is
// refused, and exactly what would go out on the wire.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/report.hpp"
#include "core/text.hpp"

namespace beaconry {
namespace {

// Runs the report core with no network by handing it a platform that records requests, digest
// input and log lines and gives back a preset answer. A test sets up a fresh RecordingPlatform,
// calls the core through the small report and install helpers or directly, then compares the
// result code, the recorded request and the log. The text helpers of the core are tested on their
// own first. Expected strings are written out in full, so a change of wording, order or format in
// the core shows up here as a failure.
struct SentRequest {
    Method method;
    std::u16string host;
    unsigned short port;
    bool secure;
    std::u16string path;
    std::string user_agent;
    std::optional<std::string> extra_headers;
    std::optional<std::string> body;
    int resolve_ms, connect_ms, send_ms, receive_ms;
};

// Its fields serve in two directions: md5_fails and answer are set by a test before the call,
// while digested, sent and lines are read after it. Nothing is cleared between calls, so tests
// that count entries use a new object for each case.
class RecordingPlatform : public Platform {
public:
    bool md5(const unsigned char* data, std::size_t length, unsigned char digest[16]) override {
        // Recorded before the forced failure, so an empty digested shows that no bytes were passed
        // in for hashing.
        digested.assign(reinterpret_cast<const char*>(data), length);
        if (md5_fails) return false;
        unsigned int size = 0;
        return EVP_Digest(data, length, digest, &size, EVP_md5(), nullptr) == 1;
    }
    Response exchange(const Request& r) override {
        // The request refers to its texts through plain pointers; copying them into owning strings
        // lets a test inspect them after the core has returned.
        SentRequest s{r.method,
                      r.host,
                      r.port,
                      r.secure,
                      r.path,
                      r.user_agent,
                      std::nullopt,
                      std::nullopt,
                      r.timeouts.resolve_ms,
                      r.timeouts.connect_ms,
                      r.timeouts.send_ms,
                      r.timeouts.receive_ms};
        // A null pointer must not reach the std::string constructor, and leaving the optional
        // empty keeps "no headers" distinct from "empty headers".
        if (r.extra_headers) s.extra_headers = r.extra_headers;
        // Built from pointer and length, so the recorded body is exactly the bytes announced, not
        // what a terminator would suggest.
        if (r.body) s.body = std::string(r.body, r.body_length);
        sent.push_back(s);
        return answer;
    }
    void log(const char* line) override { lines.emplace_back(line); }

    bool has_line(const std::string& line) const {
        for (const auto& l : lines) {
            if (l == line) return true;
        }
        return false;
    }

    bool md5_fails = false;
    // The default answer is a completed exchange: no failed step, error 0, HTTP status 200.
    Response answer{Step::none, 0, 200};
    std::string digested;
    std::vector<SentRequest> sent;
    std::vector<std::string> lines;
};

const char16_t* kNivid = u"0123456789ABCDEF0123456789ABCDEF";

std::string utf8(const std::u16string& text) {
    // Three bytes per UTF-16 unit are enough: a single unit needs at most three, and a surrogate
    // pair needs four where six are reserved. The extra byte holds the terminator, also for an
    // empty text.
    std::vector<char> out(text.size() * 3 + 1);
    utf16_to_utf8(text.c_str(), out.data(), out.size());
    return out.data();
}

// Note the order: mode comes before app here, as in send_report, whereas the signature input takes
// app first and mode last.
int report(RecordingPlatform& p, const char16_t* version, const char16_t* channel, int mode = 3, int app = 18,
           const char16_t* nivid = kNivid, const char16_t* path = u"/api/report") {
    return send_report(p, u"events.example.test", path, version, nivid, channel, mode, app);
}

int install(RecordingPlatform& p, const char16_t* api_path, const char16_t* version, const char16_t* nivid,
            const char16_t* uid, const char16_t* ouid, const char16_t* bdid, int aid = 18, int https = 0) {
    return send_sem_install_report(p, u"stats.example.test", api_path, version, nivid, uid, ouid, bdid, aid, https);
}

TEST(BeaconryText, VersionNormalisation) {
    const std::string long57(57, '7');
    // Versions are filled up with ".0" until they hold three dots, and longer ones are left alone.
    // "1.." has two dots, gains one ".0" and becomes "1...0", 5 bytes. 57 digits plus ".0.0.0"
    // make 63 bytes, which with the terminator fill the buffer; 58 digits would need 65 bytes, so
    // the result is -1 and out is the empty string.
    struct Case {
        std::string in;
        long length;
        std::string out;
    } cases[] = {
        {"1.3.6", 7, "1.3.6.0"},
        {"1", 7, "1.0.0.0"},
        {"", 6, ".0.0.0"},
        {"1.2.3.4", 7, "1.2.3.4"},
        {"1.2.3.4.5", 9, "1.2.3.4.5"},
        {"1..", 5, "1...0"},
        {long57, 63, long57 + ".0.0.0"},  // fills the 64-byte buffer exactly
        {long57 + "7", -1, ""},           // one byte too many once padded
        {std::string(60, '1') + "...", 63, std::string(60, '1') + "..."},
    };
    for (const auto& c : cases) {
        char out[kVersionSize];
        EXPECT_EQ(normalise_version(c.in.c_str(), out, sizeof out), c.length) << c.in;
        EXPECT_EQ(std::string(out), c.out) << c.in;
    }
}

TEST(BeaconryText, Utf16ToUtf8KeepsWholeCharactersAndReplacesLoneSurrogates) {
    // capacity includes the terminator, and -1 reports a cut while the whole characters that
    // fitted stay in out. The accented letter takes 2 bytes and the euro sign 3, so both need 2 +
    // 3 + 1 = 6; with 5 only the letter remains. A lone surrogate becomes U+FFFD, bytes EF BF BD.
    // The literal with the lone high surrogate is split before "b" because a \x escape would
    // swallow that letter as another hex digit.
    struct Case {
        std::u16string in;
        std::size_t capacity;
        long length;
        std::string out;
    } cases[] = {
        {u"abc", 4, 3, "abc"},
        {u"abcd", 4, -1, "abc"},
        {u"\u00e9\u20ac", 6, 5, "\xC3\xA9\xE2\x82\xAC"},
        {u"\u00e9\u20ac", 5, -1, "\xC3\xA9"},       // the euro sign does not fit whole
        {u"\U0001F600", 5, 4, "\xF0\x9F\x98\x80"},  // a surrogate pair
        {u"a\xD800"
         "b",
         8, 5,
         "a\xEF\xBF\xBD"
         "b"},                              // lone high surrogate
        {u"\xDC00", 8, 3, "\xEF\xBF\xBD"},  // lone low surrogate
        {u"\xD800", 8, 3, "\xEF\xBF\xBD"},  // high surrogate at the end
        {u"", 1, 0, ""},
    };
    for (const auto& c : cases) {
        char out[16];
        EXPECT_EQ(utf16_to_utf8(c.in.c_str(), out, c.capacity), c.length) << c.out;
        EXPECT_EQ(std::string(out), c.out);
    }
}

TEST(BeaconryText, LogLinesAreCutAt2047BytesOnCharacterBoundaries) {
    char line[kLogLineSize];
    const std::string ascii(3000, 'x');
    format_log_line(line, "[beaconry] SEM GET: %s", ascii.c_str());
    EXPECT_EQ(std::string(line).size(), 2047u);

    const std::u16string euros(1000, u'\u20ac');  // 3 bytes each
    // Here %ls takes UTF-16 text. The prefix is 18 bytes, which leaves 2,029 for the value; 676
    // euro signs use 2,028 of them, so the line ends at 2,046 bytes. The bounds below allow for up
    // to two bytes lost to keep the last character whole.
    format_log_line(line, "[beaconry]   host=%ls", euros.c_str());
    const std::string cut(line);
    EXPECT_LE(cut.size(), 2047u);
    EXPECT_GE(cut.size(), 2045u);
    EXPECT_EQ((cut.size() - std::string("[beaconry]   host=").size()) % 3, 0u) << "a character was split";

    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    // Null texts must print as "(null)", since the parameter lines are logged before null is
    // refused.
    format_log_line(line, "n=%d u=%lu s=%s ls=%ls", -2147483647 - 1, 4294967295ul, nullptr, nullptr);
    EXPECT_STREQ(line, "n=-2147483648 u=4294967295 s=(null) ls=(null)");
}

TEST(BeaconryReport, SharedSignatureVectorAndExactExchange) {
    RecordingPlatform p;
    ASSERT_EQ(report(p, u"1.3.6", u"1111"), 0);

    EXPECT_EQ(p.digested, "1.3.6.0180123456789ABCDEF0123456789ABCDEF3");
    const std::string body =
        R"({"v":"1.3.6.0","a":18,"u":1111,"p":"0123456789ABCDEF0123456789ABCDEF","m":3,"k":"d2455554d75c6bff"})";
    ASSERT_EQ(p.sent.size(), 1u);
    const SentRequest& r = p.sent[0];
    EXPECT_EQ(r.method, Method::post);
    EXPECT_EQ(r.host, u"events.example.test");
    EXPECT_EQ(r.port, 80);
    EXPECT_FALSE(r.secure);
    EXPECT_EQ(r.path, u"/api/report");
    EXPECT_EQ(r.user_agent, "Korvex-NSIS/1.0");
    EXPECT_EQ(r.extra_headers, std::optional<std::string>("Content-Type: application/json\r\n"));
    EXPECT_EQ(r.body, std::optional<std::string>(body));
    EXPECT_EQ((std::vector<int>{r.resolve_ms, r.connect_ms, r.send_ms, r.receive_ms}),
              (std::vector<int>{3000, 3000, 3000, 5000}));

    const std::vector<std::string> expected = {
        "[beaconry] SendReport called: eventMode=3 appId=18",
        "[beaconry]   host=events.example.test",
        "[beaconry]   apiPath=/api/report",
        "[beaconry]   version=1.3.6",
        "[beaconry]   nivid=0123456789ABCDEF0123456789ABCDEF",
        "[beaconry]   channelId=1111",
        "[beaconry] sigInput=1.3.6.0180123456789ABCDEF0123456789ABCDEF3",
        "[beaconry] md5=ade25802d2455554d75c6bfff2796ff3",
        "[beaconry] sigK=d2455554d75c6bff",
        "[beaconry] JSON(" + std::to_string(body.size()) + "): " + body,
        "[beaconry] send_http_post: host=events.example.test apiPath=/api/report bodyLen=" +
            std::to_string(body.size()),
        "[beaconry] send_http_post: body=" + body,
        "[beaconry] HTTP response status=200 for /api/report",
        "[beaconry] send_http_post: ret=0 for /api/report",
        "[beaconry] SendReport returning 0",
    };
    // Comparing the whole vector pins the order as well: parameters as received, signature, JSON,
    // transport, result. The version is logged as "1.3.6" first and appears padded only from the
    // signature line on.
    EXPECT_EQ(p.lines, expected);
}

TEST(BeaconryReport, NumbersAndTextsInTheBody) {
    struct Case {
        std::u16string version;
        std::u16string nivid;
        int mode;
        int app;
        std::string body_start;  // everything before "k"
    } cases[] = {
        {u"2", u"AB", -7, 0, R"({"v":"2.0.0.0","a":0,"u":5,"p":"AB","m":-7,)"},
        {u"1.0\"x\\", u"a\tb", 1, -18, R"({"v":"1.0\"x\\.0.0","a":-18,"u":5,"p":"a\tb","m":1,)"},
        {u"1\x01", u"\u00e9\xD800", 2147483647, -2147483647 - 1,
         "{\"v\":\"1\\u0001.0.0.0\",\"a\":-2147483648,\"u\":5,\"p\":\"\xC3\xA9\xEF\xBF\xBD\",\"m\":2147483647,"},
    };
    for (const auto& c : cases) {
        RecordingPlatform p;
        ASSERT_EQ(report(p, c.version.c_str(), u"5", c.mode, c.app, c.nivid.c_str()), 0) << c.body_start;
        ASSERT_EQ(p.sent.size(), 1u);
        const std::string body = *p.sent[0].body;
        EXPECT_EQ(body.substr(0, c.body_start.size()), c.body_start);
        // The sixteen-digit key stands in only for its length: the body must end right after a k
        // of that size, without fixing the digest of every row.
        EXPECT_EQ(body.size(), c.body_start.size() + std::string(R"("k":"0123456789abcdef"})").size()) << body;
    }
    // The signature is taken over the texts as they are, not their escaped form.
    RecordingPlatform p;
    report(p, u"1.0\"x", u"5", 1, 2, u"n");
    // Reads as version 1.0"x.0.0, app 2, nivid n, mode 1; the quote carries no backslash here,
    // although the JSON body needs one.
    EXPECT_EQ(p.digested, "1.0\"x.0.02n1");
}

TEST(BeaconryReport, ChannelIds) {
    // The id is written into the JSON as a bare number, so only ASCII digits are accepted; a text
    // like 1,"x":2 would otherwise add a member. Leading zeros are dropped because JSON forbids
    // them: "007" becomes 7 and "0000" becomes 0. The digits stay text throughout, which lets a
    // 31-digit id pass that no 64-bit integer could hold. Empty is the one lenient case: a
    // warning, then 0.
    struct Case {
        std::u16string channel;
        int result;
        std::string u;  // the body's u member, when sent
        std::string line;
    } cases[] = {
        {u"", 0, "0", "[beaconry] WARNING: channelId is empty, defaulting to 0"},
        {u"1111", 0, "1111", ""},
        {u"0", 0, "0", ""},
        {u"007", 0, "7", ""},
        {u"0000", 0, "0", ""},
        {u"1234567890123456789012345678901", 0, "1234567890123456789012345678901", ""},
        {u"12a", -1, "", "[beaconry] ERROR: channelId is not a decimal number, aborting"},
        {u" 1", -1, "", "[beaconry] ERROR: channelId is not a decimal number, aborting"},
        {u"-5", -1, "", "[beaconry] ERROR: channelId is not a decimal number, aborting"},
        {u"1,\"x\":2", -1, "", "[beaconry] ERROR: channelId is not a decimal number, aborting"},
        {u"\u0661", -1, "", "[beaconry] ERROR: channelId is not a decimal number, aborting"},  // Arabic-Indic one
    };
    for (const auto& c : cases) {
        RecordingPlatform p;
        EXPECT_EQ(report(p, u"1.3.6", c.channel.c_str()), c.result) << utf8(c.channel);
        if (!c.line.empty()) {
            EXPECT_TRUE(p.has_line(c.line)) << utf8(c.channel);
        }
        if (c.result == 0) {
            ASSERT_EQ(p.sent.size(), 1u);
            // Searching with the neighbouring members included makes the match cover the whole
            // value, so 7 is not found inside 007.
            EXPECT_NE(p.sent[0].body->find(",\"u\":" + c.u + ",\"p\""), std::string::npos) << *p.sent[0].body;
        } else {
            EXPECT_TRUE(p.sent.empty());
            // A refusal ends the log with its error line; no "returning" line follows it.
            EXPECT_EQ(p.lines.back(), c.line);
        }
    }
}

TEST(BeaconryReport, NullTextsAreRefusedBeforeAnythingIsSent) {
    const char* names[] = {"host", "apiPath", "version", "nivid", "channelId"};
    // The other four texts are valid, so the null one is the only possible cause of the refusal.
    for (int i = 0; i < 5; ++i) {
        const char16_t* texts[5] = {u"h", u"/p", u"1", u"N", u"1"};
        texts[i] = nullptr;
        RecordingPlatform p;
        EXPECT_EQ(send_report(p, texts[0], texts[1], texts[2], texts[3], texts[4], 3, 18), -1) << names[i];
        EXPECT_TRUE(p.sent.empty());
        EXPECT_TRUE(p.digested.empty());
        EXPECT_TRUE(p.has_line(std::string("[beaconry]   ") + names[i] + "=(null)")) << names[i];
        EXPECT_EQ(p.lines.back(), "[beaconry] ERROR: null parameter, aborting");
        // One call line, five parameter lines and the error: the parameters are all logged before
        // the null check, so the log shows which one was missing.
        EXPECT_EQ(p.lines.size(), 7u);
    }

    const char* sem_names[] = {"host", "apiPath", "version", "nivid", "uid", "ouid", "bdid"};
    for (int i = 0; i < 7; ++i) {
        const char16_t* texts[7] = {u"h", u"/p", u"1", u"N", u"u", u"o", u"b"};
        texts[i] = nullptr;
        RecordingPlatform p;
        EXPECT_EQ(
            send_sem_install_report(p, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6], 18, 0), -1)
            << sem_names[i];
        EXPECT_TRUE(p.sent.empty());
        EXPECT_TRUE(p.has_line(std::string("[beaconry]   ") + sem_names[i] + "=(null)")) << sem_names[i];
        EXPECT_EQ(p.lines.back(), "[beaconry] ERROR: null parameter, aborting SEM report");
        // The same count with seven parameters: 1 + 7 + 1.
        EXPECT_EQ(p.lines.size(), 9u);
    }
}

TEST(BeaconryReport, OverLongTextsAreRefusedNotCut) {
    const std::u16string euros21(21, u'\u20ac');  // 63 bytes of UTF-8
    const std::u16string euros22(22, u'\u20ac');  // 66 bytes
    // Limits count bytes of UTF-8, not characters: 21 euro signs make 63 bytes and pass as nivid,
    // 22 make 66 and fail. The version is checked twice, as given and once padded: 58 digits pass
    // the first check, but 58 + 6 = 64 exceeds 63. The "limits" row puts every text but the host
    // at its maximum; its version has 2 + 57 + 4 = 63 bytes and already three dots, so nothing is
    // added.
    struct Case {
        const char* what;
        std::u16string path, version, nivid, channel;
        int result;
        std::string line;
    } cases[] = {
        {"limits", u"/" + std::u16string(254, u'a'), u"1." + std::u16string(57, u'2') + u".3.4",
         std::u16string(63, u'N'), std::u16string(31, u'9'), 0, ""},
        {"apiPath", u"/" + std::u16string(255, u'a'), u"1", u"N", u"1", -1,
         "[beaconry] ERROR: apiPath is too long (limit 255 bytes of UTF-8), aborting"},
        {"version", u"/p", std::u16string(64, u'1'), u"N", u"1", -1,
         "[beaconry] ERROR: version is too long (limit 63 bytes of UTF-8), aborting"},
        {"padded version", u"/p", std::u16string(58, u'1'), u"N", u"1", -1,
         "[beaconry] ERROR: version is too long once padded to four parts (limit 63 bytes), aborting"},
        {"nivid", u"/p", u"1", std::u16string(64, u'N'), u"1", -1,
         "[beaconry] ERROR: nivid is too long (limit 63 bytes of UTF-8), aborting"},
        {"non-ASCII nivid that fits", u"/p", u"1", euros21, u"1", 0, ""},
        {"non-ASCII nivid", u"/p", u"1", euros22, u"1", -1,
         "[beaconry] ERROR: nivid is too long (limit 63 bytes of UTF-8), aborting"},
        {"channelId", u"/p", u"1", u"N", std::u16string(32, u'9'), -1,
         "[beaconry] ERROR: channelId is too long (limit 31 bytes of UTF-8), aborting"},
    };
    for (const auto& c : cases) {
        RecordingPlatform p;
        EXPECT_EQ(send_report(p, u"h", c.path.c_str(), c.version.c_str(), c.nivid.c_str(), c.channel.c_str(), 3, 18),
                  c.result)
            << c.what;
        EXPECT_EQ(p.sent.size(), c.result == 0 ? 1u : 0u) << c.what;
        if (c.result != 0) {
            EXPECT_EQ(p.lines.back(), c.line) << c.what;
        }
    }

    // The install report uses the same limits for version and nivid, and 31 bytes for uid, ouid
    // and bdid. Its path has a separate limit on the finished URL path, tested further down.
    struct SemCase {
        const char* what;
        std::u16string version, nivid, uid, ouid, bdid;
        std::string line;
    } sem_cases[] = {
        {"version", std::u16string(64, u'1'), u"N", u"u", u"o", u"b",
         "[beaconry] ERROR: version is too long (limit 63 bytes of UTF-8), aborting SEM report"},
        {"padded version", std::u16string(62, u'1'), u"N", u"u", u"o", u"b",
         "[beaconry] ERROR: version is too long once padded to four parts (limit 63 bytes), aborting SEM report"},
        {"nivid", u"1", std::u16string(64, u'N'), u"u", u"o", u"b",
         "[beaconry] ERROR: nivid is too long (limit 63 bytes of UTF-8), aborting SEM report"},
        {"uid", u"1", u"N", std::u16string(32, u'u'), u"o", u"b",
         "[beaconry] ERROR: uid is too long (limit 31 bytes of UTF-8), aborting SEM report"},
        {"ouid", u"1", u"N", u"u", std::u16string(32, u'o'), u"b",
         "[beaconry] ERROR: ouid is too long (limit 31 bytes of UTF-8), aborting SEM report"},
        {"bdid", u"1", u"N", u"u", u"o", std::u16string(32, u'b'),
         "[beaconry] ERROR: bdid is too long (limit 31 bytes of UTF-8), aborting SEM report"},
    };
    for (const auto& c : sem_cases) {
        RecordingPlatform p;
        EXPECT_EQ(install(p, u"/i", c.version.c_str(), c.nivid.c_str(), c.uid.c_str(), c.ouid.c_str(), c.bdid.c_str()),
                  -1)
            << c.what;
        EXPECT_TRUE(p.sent.empty()) << c.what;
        EXPECT_EQ(p.lines.back(), c.line) << c.what;
    }
    RecordingPlatform p;
    // The version passes the first length check at 63 bytes but would need 63 + 6 = 69 once
    // padded. The other values sit exactly at their limits.
    EXPECT_EQ(
        install(p, u"/i", std::u16string(63, u'1').c_str(), std::u16string(63, u'N').c_str(),
                std::u16string(31, u'u').c_str(), std::u16string(31, u'o').c_str(), std::u16string(31, u'b').c_str()),
        -1)
        << "63 bytes without dots cannot be padded";
}

TEST(BeaconryReport, SignatureFailureSendsNothing) {
    RecordingPlatform p;
    p.md5_fails = true;
    // A failed digest has its own result, -2, so callers can tell it from the -1 of refused input
    // and transport errors.
    EXPECT_EQ(report(p, u"1.3.6", u"1111"), -2);
    EXPECT_TRUE(p.sent.empty());
    EXPECT_EQ(p.lines.back(), "[beaconry] ERROR: MD5 computation failed");
}

TEST(BeaconryReport, TransportOutcomes) {
    // A result of 0 means that an HTTP response arrived, whatever its status, so 404 and 500 count
    // as delivered. A failed step gives -1, and its error number goes into the log line that names
    // the step. One answer drives both report kinds, whose log wording differs.
    struct Case {
        Response answer;
        int result;
        std::string post_line;
        std::string get_line;
    } cases[] = {
        {{Step::none, 0, 404},
         0,
         "[beaconry] HTTP response status=404 for /p",
         "[beaconry] send_http_get HTTP status=404 for /i?aid=1&ver=1.0.0.0&nivid=N&uid=&ouid=&bdid="},
        {{Step::none, 0, 500},
         0,
         "[beaconry] HTTP response status=500 for /p",
         "[beaconry] send_http_get HTTP status=500 for /i?aid=1&ver=1.0.0.0&nivid=N&uid=&ouid=&bdid="},
        {{Step::open_session, 87, 0},
         -1,
         "[beaconry] WinHttpOpen FAILED err=87",
         "[beaconry] send_http_get WinHttpOpen FAILED err=87"},
        {{Step::connect, 12005, 0},
         -1,
         "[beaconry] WinHttpConnect FAILED err=12005",
         "[beaconry] send_http_get WinHttpConnect FAILED err=12005"},
        {{Step::open_request, 12006, 0},
         -1,
         "[beaconry] WinHttpOpenRequest FAILED err=12006",
         "[beaconry] send_http_get WinHttpOpenRequest FAILED err=12006"},
        {{Step::send, 12029, 0},
         -1,
         "[beaconry] WinHttpSendRequest FAILED err=12029",
         "[beaconry] send_http_get WinHttpSendRequest FAILED err=12029"},
        {{Step::receive, 12002, 0},
         -1,
         "[beaconry] WinHttpReceiveResponse FAILED err=12002",
         "[beaconry] send_http_get WinHttpReceiveResponse FAILED err=12002"},
    };
    for (const auto& c : cases) {
        RecordingPlatform post;
        post.answer = c.answer;
        EXPECT_EQ(report(post, u"1", u"1", 3, 18, u"N", u"/p"), c.result) << c.post_line;
        const std::size_t n = post.lines.size();
        // Guards the indices below: n is unsigned, so n - 3 would wrap round on a shorter log.
        ASSERT_GE(n, 3u);
        EXPECT_EQ(post.lines[n - 3], c.post_line);
        EXPECT_EQ(post.lines[n - 2], "[beaconry] send_http_post: ret=" + std::to_string(c.result) + " for /p");
        EXPECT_EQ(post.lines[n - 1], "[beaconry] SendReport returning " + std::to_string(c.result));

        RecordingPlatform get;
        get.answer = c.answer;
        EXPECT_EQ(install(get, u"/i", u"1", u"N", u"", u"", u"", 1), c.result) << c.get_line;
        const std::size_t m = get.lines.size();
        // Two lines suffice here, because the install report ends with the send_http_get line and
        // logs no "returning" line of its own.
        ASSERT_GE(m, 2u);
        EXPECT_EQ(get.lines[m - 2], c.get_line);
        EXPECT_EQ(get.lines[m - 1], "[beaconry] send_http_get: ret=" + std::to_string(c.result) +
                                        " for /i?aid=1&ver=1.0.0.0&nivid=N&uid=&ouid=&bdid=");
    }
}

TEST(BeaconryInstallReport, ExactExchange) {
    RecordingPlatform p;
    ASSERT_EQ(install(p, u"/api/behavior/clientinstall", u"1.3.6", u"0123456789ABCDEF0123456789ABCDEF", u"u-1", u"o_2",
                      u"b.3~"),
              0);
    // The values use the marks "-", "_", "." and "~" on purpose: they are unreserved in URLs and
    // must appear in the query without percent-encoding.
    const std::u16string path =
        u"/api/behavior/"
        u"clientinstall?aid=18&ver=1.3.6.0&nivid=0123456789ABCDEF0123456789ABCDEF&uid=u-1&ouid=o_2&bdid=b.3~";
    ASSERT_EQ(p.sent.size(), 1u);
    const SentRequest& r = p.sent[0];
    EXPECT_EQ(r.method, Method::get);
    EXPECT_EQ(r.host, u"stats.example.test");
    EXPECT_EQ(r.port, 80);
    EXPECT_FALSE(r.secure);
    EXPECT_EQ(r.path, path);
    EXPECT_EQ(r.user_agent, "Korvex-NSIS/1.0");
    // A GET carries neither headers nor body, and both must be absent rather than empty, since a
    // platform may choose its send call by the null pointer.
    EXPECT_FALSE(r.extra_headers.has_value());
    EXPECT_FALSE(r.body.has_value());
    EXPECT_EQ((std::vector<int>{r.resolve_ms, r.connect_ms, r.send_ms, r.receive_ms}),
              (std::vector<int>{3000, 3000, 3000, 5000}));
    const std::string path8 = utf8(path);
    const std::vector<std::string> expected = {
        "[beaconry] SendSemInstallReport called: aid=18 https=0",
        "[beaconry]   host=stats.example.test",
        "[beaconry]   apiPath=/api/behavior/clientinstall",
        "[beaconry]   version=1.3.6",
        "[beaconry]   nivid=0123456789ABCDEF0123456789ABCDEF",
        "[beaconry]   uid=u-1",
        "[beaconry]   ouid=o_2",
        "[beaconry]   bdid=b.3~",
        "[beaconry] SEM GET: " + path8,
        "[beaconry] send_http_get: host=stats.example.test path=" + path8 + " https=0",
        "[beaconry] send_http_get HTTP status=200 for " + path8,
        "[beaconry] send_http_get: ret=0 for " + path8,
    };
    EXPECT_EQ(p.lines, expected);
}

TEST(BeaconryInstallReport, PortsSchemesAndEncodedValues) {
    // Any https value other than 0 selects port 443 and a secure request, hence the 7. Values are
    // turned into UTF-8 and then percent-encoded byte by byte: a space becomes %20, the accented
    // letter %C3%A9, and a lone surrogate %EF%BF%BD by way of U+FFFD. Encoding "&" and "=" keeps a
    // value such as x&y=z from being read as further parameters. Empty values keep their names in
    // the query.
    struct Case {
        int aid;
        int https;
        std::u16string version, nivid, uid, ouid, bdid;
        unsigned short port;
        bool secure;
        std::u16string query;
    } cases[] = {
        {18, 1, u"2.1", u"N", u"", u"", u"", 443, true, u"?aid=18&ver=2.1.0.0&nivid=N&uid=&ouid=&bdid="},
        {-5, 7, u"1.2.3.4.5", u"N", u"u", u"o", u"b", 443, true, u"?aid=-5&ver=1.2.3.4.5&nivid=N&uid=u&ouid=o&bdid=b"},
        {0, 0, u"", u"N", u"a b", u"x&y=z", u"?#/%", 80, false,
         u"?aid=0&ver=.0.0.0&nivid=N&uid=a%20b&ouid=x%26y%3Dz&bdid=%3F%23%2F%25"},
        {1, 0, u"1", u"\u00e9\xD800", u"+", u"\"", u"\x7f", 80, false,
         u"?aid=1&ver=1.0.0.0&nivid=%C3%A9%EF%BF%BD&uid=%2B&ouid=%22&bdid=%7F"},
    };
    for (const auto& c : cases) {
        RecordingPlatform p;
        ASSERT_EQ(install(p, u"/i", c.version.c_str(), c.nivid.c_str(), c.uid.c_str(), c.ouid.c_str(), c.bdid.c_str(),
                          c.aid, c.https),
                  0);
        ASSERT_EQ(p.sent.size(), 1u);
        EXPECT_EQ(p.sent[0].port, c.port);
        EXPECT_EQ(p.sent[0].secure, c.secure);
        EXPECT_EQ(p.sent[0].path, u"/i" + c.query) << utf8(c.query);
    }
}

TEST(BeaconryInstallReport, PathIsRefusedRatherThanCut) {
    const std::u16string query = u"?aid=18&ver=1.0.0.0&nivid=N&uid=u&ouid=o&bdid=b";
    {
        RecordingPlatform p;
        // The query has 47 units, so the api path gets 1 + 1,999 = 2,000 and the total is exactly
        // 2,047. The accented letters show that this limit counts UTF-16 units, as the path would
        // take 4,046 bytes in UTF-8, and that the api path is passed on without percent-encoding.
        const std::u16string api = u"/" + std::u16string(2047 - query.size() - 1, u'\u00e9');
        EXPECT_EQ(install(p, api.c_str(), u"1", u"N", u"u", u"o", u"b"), 0);
        ASSERT_EQ(p.sent.size(), 1u);
        EXPECT_EQ(p.sent[0].path.size(), 2047u);
        EXPECT_EQ(p.sent[0].path, api + query);
        // The log copy holds the path as far as 2,047 bytes of UTF-8 allow.
        for (const auto& line : p.lines) EXPECT_LE(line.size(), 2047u);
    }
    {
        RecordingPlatform p;
        // One unit more than above, 2,048 in total, and the request is refused instead of
        // shortened.
        const std::u16string api = u"/" + std::u16string(2048 - query.size() - 1, u'a');
        EXPECT_EQ(install(p, api.c_str(), u"1", u"N", u"u", u"o", u"b"), -1);
        EXPECT_TRUE(p.sent.empty());
        EXPECT_EQ(p.lines.back(),
                  "[beaconry] ERROR: install report path is too long (limit 2047 UTF-16 units), aborting SEM report");
    }
    {
        // Encoding can make the path too long as well.
        RecordingPlatform p;
        // With "b" as bdid this path would just fit at 2,047. The space becomes %20, three units
        // in place of one, which gives 2,049, so the limit has to be applied to the encoded path.
        const std::u16string api = u"/" + std::u16string(2047 - query.size() - 1, u'a');
        EXPECT_EQ(install(p, api.c_str(), u"1", u"N", u"u", u"o", u" "), -1);
        EXPECT_TRUE(p.sent.empty());
    }
}

}  // namespace
}  // namespace beaconry
