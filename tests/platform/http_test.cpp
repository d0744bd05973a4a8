/*
 * Exercises the HTTP client against a local fake server, and the helpers for status texts,
 * loopback hosts and text decoding on their own. A test builds a request with get() and url(),
 * sends it through client(), and gets either a response or an error whose kind tells a missing
 * head from a broken body. The server lives as long as the suite, so its request log outlasts a
 * test: where a test must prove that nothing was sent, it empties the log with server_log() first
 * and reads it again at the end.
 */
#include "platform/http.hpp"

#include <gtest/gtest.h>

#include "platform/context.hpp"
#include "platform/fileio.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace halvane::http {
namespace {

using namespace std::chrono_literals;

class HttpClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new test::FakeHttpServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static std::string url(const std::string& path, bool tls = false) { return server_->url(path, tls); }

    // A client that trusts the fake server's authority (unless `o` names a file).
    static Client client(ClientOptions o = {}) {
        // Only an unset option is filled in. An empty string counts as set and stays, which is how
        // a test asks for a client without the extra authority.
        if (!o.extra_ca_file) o.extra_ca_file = server_->ca_file();
        auto c = Client::build(std::move(o));
        EXPECT_TRUE(c.has_value()) << c.error();
        return std::move(*c);
    }

    static Request get(const std::string& u, std::vector<Header> headers = {}) {
        Request r;
        r.url = u;
        r.headers = std::move(headers);
        return r;
    }

    // The requests the server has seen since the last call.
    static Json server_log() {
        // Reading also clears the log, so a call whose result is dropped marks a new starting
        // point.
        auto r = client().fetch(get(url("/__log?clear=1")));
        EXPECT_TRUE(r.has_value());
        // After a failed fetch, already reported above, the empty list gives the parser something
        // valid.
        return Json::parse(r ? r->body : "[]");
    }

    static test::FakeHttpServer* server_;
    // gtest builds a new fixture object for each test, so the sandbox is fresh every time while
    // server_ is shared.
    test::Sandbox sb_;
};

test::FakeHttpServer* HttpClient::server_ = nullptr;

TEST_F(HttpClient, RedirectChainsStopAtTheLimitOverBothSchemes) {
    struct Case {
        unsigned limit;
        int chain;
        bool ok;
    };
    for (bool tls : {false, true}) {
        // The limit is inclusive: with 10 allowed, a chain of 10 arrives and one of 11 fails.
        for (auto c : {Case{10, 10, true}, Case{10, 11, false}, Case{5, 5, true}, Case{5, 6, false}}) {
            SCOPED_TRACE(testing::Message() << "tls=" << tls << " limit=" << c.limit << " chain=" << c.chain);
            ClientOptions o;
            o.max_redirects = c.limit;
            // The target's own `?` and `=` are percent-encoded, so that they stay part of the `to`
            // value instead of being read as the query of the first address.
            auto r = client(o).fetch(get(url("/redirect/" + std::to_string(c.chain) + "?to=/text%3Fbody%3Dend", tls)));
            if (c.ok) {
                ASSERT_TRUE(r.has_value()) << r.error().text;
                EXPECT_EQ(r->head.status, 200);
                EXPECT_EQ(r->head.redirects, static_cast<unsigned>(c.chain));
                EXPECT_EQ(r->body, "end");
            } else {
                ASSERT_FALSE(r.has_value());
                // Running over the limit is an error, not a response with the last 302. A redirect
                // that cannot be followed at all, as in the next test, does return its 302.
                EXPECT_EQ(r.error().kind, ErrorKind::NoResponse);
                EXPECT_NE(r.error().text.find("redirect"), std::string::npos) << r.error().text;
            }
        }
    }
}

TEST_F(HttpClient, OnlyHttpAndHttpsAddressesAreUsed) {
    // Host and port without a scheme, which must not be completed to http by guesswork.
    const std::string no_scheme = "127.0.0.1:" + std::to_string(server_->port()) + "/echo";
    for (std::string u : {std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/x"), no_scheme,
                          std::string("gopher://127.0.0.1:70/"), std::string("http://")}) {
        SCOPED_TRACE(u);
        auto r = client().fetch(get(u));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ErrorKind::NoResponse);
        // check_url gives nullopt for an address it accepts, so each of these must yield something
        // else.
        EXPECT_FALSE(check_url(u) == std::nullopt);
    }
    // A redirect to another scheme is not followed: the 302 is the answer.
    auto r =
        client().fetch(get(url("/redirect-raw?location=file%3A%2F%2F%2Fetc%2Fpasswd")), [](auto&) { return true; });
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_EQ(r->head.status, 302);
    EXPECT_EQ(r->body, "redirecting");
    // Nor is a redirect without a target.
    r = client().fetch(get(url("/redirect-raw")));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->head.status, 302);
}

TEST_F(HttpClient, HeaderInjectionIsRefusedBeforeAnythingIsSent) {
    // Drops what earlier tests have sent, so that the empty log at the end speaks for this test
    // alone.
    server_log();
    // Covers a full CR LF in the value, a bare LF, a line break in the name, and an empty name.
    for (const auto& h : {Header{"X-Note", "a\r\nX-Injected: 1"}, Header{"X-Note", "a\nb"},
                          Header{"X-Bad\r\nName", "v"}, Header{"", "v"}}) {
        auto r = client().fetch(get(url("/echo"), {h}));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, ErrorKind::NoResponse);
    }
    ClientOptions o;
    // The user agent belongs to the client and not to a request, so it is refused when the client
    // is built.
    o.user_agent = "agent\r\nX-Injected: 1";
    EXPECT_FALSE(Client::build(o).has_value());
    EXPECT_TRUE(server_log().empty());
}

TEST_F(HttpClient, DefaultHeadersAndUserAgent) {
    auto r = client().fetch(get(url("/echo")));
    ASSERT_TRUE(r.has_value());
    auto raw = Json::parse(r->body)["headers"];
    std::map<std::string, std::string> seen;
    // The server lists headers flat, as name, value, name, value. Writing the bound as i + 1 <
    // size also copes with an empty list, where size - 1 would wrap around.
    for (size_t i = 0; i + 1 < raw.size(); i += 2) seen[raw[i].get<std::string>()] = raw[i + 1].get<std::string>();
    EXPECT_EQ(seen["Accept"], "*/*");
    EXPECT_FALSE(seen.contains("User-Agent"));
    EXPECT_FALSE(seen.contains("Accept-Encoding"));

    ClientOptions o;
    o.user_agent = std::string(kMacChromeUserAgent);
    r = client(o).fetch(get(url("/echo"), {{"Accept", "text/plain"}}));
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(r->body.find(std::string(kMacChromeUserAgent)), std::string::npos);
    // In the flat list a name stands directly before its value, so this text proves the pair and
    // not just the two words.
    EXPECT_NE(r->body.find("\"Accept\",\"text/plain\""), std::string::npos);
    // The caller's Accept replaces the default and is not sent beside it.
    EXPECT_EQ(r->body.find("*/*"), std::string::npos);
}

TEST_F(HttpClient, BodiesCarryOnlyTheContentTypeTheCallerNames) {
    auto headers_of = [&](std::vector<Header> extra) {
        Request req = get(url("/echo"), std::move(extra));
        req.method = "POST";
        req.body = "payload";
        auto r = client().fetch(req);
        EXPECT_TRUE(r.has_value());
        std::map<std::string, std::string> seen;
        if (!r) return seen;
        auto raw = Json::parse(r->body)["headers"];
        for (size_t i = 0; i + 1 < raw.size(); i += 2) seen[raw[i].get<std::string>()] = raw[i + 1].get<std::string>();
        return seen;
    };
    auto plain = headers_of({});
    // The streamed part is evaluated only on failure. Otherwise plain["Content-Type"] would add
    // the key to the map.
    EXPECT_FALSE(plain.contains("Content-Type")) << plain["Content-Type"];
    // "payload" has 7 bytes.
    EXPECT_EQ(plain["Content-Length"], "7");
    EXPECT_EQ(headers_of({{"Content-Type", "application/json"}})["Content-Type"], "application/json");
}

TEST_F(HttpClient, TlsIsVerifiedAndTheExtraAuthorityIsRequired) {
    ASSERT_TRUE(client().fetch(get(url("/text?body=x", true))).has_value());

    ClientOptions system_only;
    // Set but empty, so client() leaves it alone and only the system's authorities remain. They do
    // not know the fake server's certificate.
    system_only.extra_ca_file = "";
    auto r = client(system_only).fetch(get(url("/text?body=x", true)));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::NoResponse);

    ClientOptions missing;
    missing.extra_ca_file = (sb_.root() / "missing.pem").string();
    // An unreadable authority file is reported at build time, with its name, rather than by the
    // first request.
    auto c = Client::build(missing);
    ASSERT_FALSE(c.has_value());
    EXPECT_NE(c.error().find("missing.pem"), std::string::npos);

    // A context's clients get the setting EXTRA_CA_FILE, and only from the
    // context (its own factory builds them).
    Context ctx;
    ctx.settings.set("EXTRA_CA_FILE", server_->ca_file());
    auto through_ctx = ctx.http_client();
    ASSERT_TRUE(through_ctx.has_value()) << through_ctx.error();
    EXPECT_TRUE(through_ctx->fetch(get(url("/text?body=x", true))).has_value());
    // The setting is read when a client is built, so the change shows in the next client.
    ctx.settings.set("EXTRA_CA_FILE", std::nullopt);
    EXPECT_FALSE(ctx.http_client()->fetch(get(url("/text?body=x", true))).has_value());
}

// A context's factory may send every request through a stand-in: the
// client's own checks still come first, and the service's options reach it.
TEST_F(HttpClient, AFactoryCanSendThroughAFakeTransport) {
    struct Canned : Transport {
        // Points to a vector of the test that is declared before the context and the client, and
        // so outlives both.
        std::vector<std::string>* seen;
        explicit Canned(std::vector<std::string>* s) : seen(s) {}
        std::expected<ResponseHead, Error> stream(const ClientOptions& options, const Request& request,
                                                  const HeadFn& on_head, const ChunkFn& on_chunk) override {
            // Records the options along with the request, with "-" for an unset one, so that one
            // string shows what reached the transport.
            seen->push_back(request.method + " " + request.url + " " + options.user_agent.value_or("-") + " " +
                            options.extra_ca_file.value_or("-"));
            ResponseHead head;
            head.status = 200;
            head.url = request.url;
            // A transport asks on_head first and delivers body chunks only if the answer is Read.
            if (on_head(head) == Next::Read) on_chunk("canned");
            return head;
        }
    };
    std::vector<std::string> seen;
    Context ctx;
    ctx.settings.set("EXTRA_CA_FILE", "/ca.pem");
    // By the time the factory is called, the context has put its EXTRA_CA_FILE into the options:
    // /ca.pem turns up in the record although `asked` does not name it.
    ctx.http = [&](ClientOptions o) -> std::expected<Client, std::string> {
        o.total_timeout = 5s;  // a preset on top of what the service asked
        return Client::over(std::move(o), std::make_unique<Canned>(&seen));
    };
    ClientOptions asked;
    asked.user_agent = "svc/1";
    auto c = ctx.http_client(asked);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->options().total_timeout, std::chrono::milliseconds(5000));
    auto r = c->fetch(get("http://example.invalid/x"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->body, "canned");
    EXPECT_EQ(seen, std::vector<std::string>{"GET http://example.invalid/x svc/1 /ca.pem"});
    // Refused before the transport sees anything.
    EXPECT_FALSE(c->fetch(get("file:///etc/passwd")).has_value());
    EXPECT_FALSE(c->fetch(get("http://h/", {{"X", "a\r\nb"}})).has_value());
    // Still the one request from before: neither of the two refused ones was recorded.
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(HttpClient, TimeLimitsAreExactAndTellHeadFromBody) {
    // A client made without limits of its own still has finite ones.
    EXPECT_EQ(ClientOptions{}.total_timeout, kDefaultTotalTimeout);
    EXPECT_EQ(ClientOptions{}.connect_timeout, kDefaultConnectTimeout);
    EXPECT_LE(kDefaultConnectTimeout, kDefaultTotalTimeout);
    // A zero limit strikes at once; it never means "no limit".
    ClientOptions zero;
    zero.total_timeout = 0ms;
    // Emptied here so that the check below shows that a zero limit lets no request reach the
    // server.
    server_log();
    auto r = client(zero).fetch(get(url("/text?body=x")));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::NoResponse);
    EXPECT_NE(r.error().text.find("timed out"), std::string::npos);
    EXPECT_TRUE(server_log().empty());

    ClientOptions short_limit;
    short_limit.total_timeout = 300ms;
    r = client(short_limit).fetch(get(url("/slow-head?ms=3000")));
    ASSERT_FALSE(r.has_value());
    // The limit of 300 ms passes before any head has arrived, hence NoResponse and not Body.
    EXPECT_EQ(r.error().kind, ErrorKind::NoResponse);

    // The limit covers the body too: a late body fails as a body error.
    r = client(short_limit).fetch(get(url("/gen/100000?chunk=1000&drip=50")));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::Body);

    // A limit covers the whole redirect chain, not each hop.
    r = client(short_limit).fetch(get(url("/redirect/3?ms=150&to=/text%3Fbody%3Dx")));
    // Three hops of 150 ms make 450 ms. Each alone would fit into the 300 ms, so only a limit on
    // the sum can fail here.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::NoResponse);
    EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
}

TEST_F(HttpClient, BrokenConnectionsAndBodyCap) {
    auto r = client().fetch(get(url("/hangup")));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::NoResponse);

    // Here the head gets through before the connection breaks, so the error is about the body.
    r = client().fetch(get(url("/reset?after=5000")));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::Body);

    ClientOptions capped;
    // The cap is inclusive: 1000 bytes pass and 1001 fail. A chunked body does not announce its
    // length, so the client has to count what arrives.
    capped.max_body_bytes = 1000;
    r = client(capped).fetch(get(url("/gen/1000?chunked=1")));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->body.size(), 1000u);
    r = client(capped).fetch(get(url("/gen/1001?chunked=1")));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::Body);
    EXPECT_NE(r.error().text.find("1000"), std::string::npos);
}

TEST_F(HttpClient, ProxiesComeFromTheEnvironmentButLoopbackIsDirect) {
    // The fake server doubles as the proxy: a request for a name that does
    // not exist can only succeed through it.
    sb_.set_env("http_proxy", url(""));
    // An exemption inherited from the machine running the test could bypass the proxy, so both
    // spellings are removed.
    sb_.set_env("no_proxy", std::nullopt);
    sb_.set_env("NO_PROXY", std::nullopt);
    auto r = client().fetch(get("http://files.example.invalid/echo"));
    ASSERT_TRUE(r.has_value()) << r.error().text;
    EXPECT_NE(r->body.find("files.example.invalid"), std::string::npos);

    // A dead proxy does not stand between us and loopback addresses.
    sb_.set_env("http_proxy", "http://127.0.0.1:9");
    sb_.set_env("https_proxy", "http://127.0.0.1:9");
    // Loopback is tried by the server's usual address, by name, and over TLS, where https_proxy
    // would apply.
    for (auto u :
         {url("/text?body=direct"), "http://localhost:" + std::to_string(server_->port()) + "/text?body=direct",
          url("/text?body=direct", true)}) {
        SCOPED_TRACE(u);
        r = client().fetch(get(u));
        ASSERT_TRUE(r.has_value()) << r.error().text;
        EXPECT_EQ(r->body, "direct");
    }
}

TEST_F(HttpClient, CredentialsDoNotFollowARedirectToAnotherOrigin) {
    const std::vector<Header> creds{{"Authorization", "Bearer secret-token"}, {"X-Keep", "yes"}};
    auto same = client().fetch(get(url("/redirect/1?to=/echo"), creds));
    ASSERT_TRUE(same.has_value());
    EXPECT_NE(same->body.find("secret-token"), std::string::npos);

    // The same server and port under another host name, which is enough to make it another origin.
    std::string other = "http://localhost:" + std::to_string(server_->port()) + "/echo";
    auto cross = client().fetch(get(url("/redirect-raw?location=" + other), creds));
    ASSERT_TRUE(cross.has_value());
    EXPECT_EQ(cross->body.find("secret-token"), std::string::npos);
    // Headers that carry no credentials still go along.
    EXPECT_NE(cross->body.find("X-Keep"), std::string::npos);
}

TEST_F(HttpClient, StreamingStopsWhereTheCallerSays) {
    int chunks = 0;
    // Stop from the head callback is a normal end: the head is returned and no chunk is delivered.
    // Returning false from the chunk callback, as in the next call, ends in the error Stopped.
    auto head = client().stream(
        get(url("/status/404")), [](const ResponseHead& h) { return h.success() ? Next::Read : Next::Stop; },
        [&](std::string_view) { return ++chunks, true; });
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status, 404);
    EXPECT_EQ(chunks, 0);

    head = client().stream(
        get(url("/gen/5000000")), [](const ResponseHead&) { return Next::Read; },
        [&](std::string_view) { return false; });
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().kind, ErrorKind::Stopped);

    uint64_t total = 0;
    std::optional<uint64_t> announced;
    // The comma expressions first store or add and then yield the answer, Read or true. Both ends
    // of a byte range count, so 0-99 is 100 bytes, and content_length is that of the part, not of
    // the 3000000.
    head = client().stream(
        get(url("/gen/3000000"), {{"Range", "bytes=0-99"}}),
        [&](const ResponseHead& h) { return announced = h.content_length, Next::Read; },
        [&](std::string_view c) { return total += c.size(), true; });
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->status, 206);
    EXPECT_EQ(announced, 100u);
    EXPECT_EQ(total, 100u);
}

TEST(HttpStatusText, StandardPhraseOrUnknown) {
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(503), "503 Service Unavailable");
    // A code without a standard phrase keeps its number, whichever class it belongs to.
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
    EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(HttpLoopback, Hosts) {
    for (auto h :
         {"localhost", "LOCALHOST", "a.localhost", "127.0.0.1", "127.8.9.10", "[::1]", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(is_loopback_host(h)) << h;
    for (auto h : {"example.com", "localhost.example.com", "128.0.0.1", "10.0.0.1", "[::2]", "0.0.0.0"})
        EXPECT_FALSE(is_loopback_host(h)) << h;
}

TEST(HttpDecodeText, ByteOrderMarkThenCharsetThenUtf8) {
    struct Case {
        std::string body;
        std::string content_type;
        std::string expected;
    };
    // Bodies with NUL bytes need an explicit length, or they would end at the first one. In the
    // second case FF FE makes the body UTF-16LE although the label says utf-8. In the fourth the
    // bytes 3D D8 00 DE are the surrogates D83D DE00, that is U+1F600, or F0 9F 98 80 in UTF-8.
    // Half a pair, a stray FF and an unknown charset do not fail: what cannot be decoded becomes
    // U+FFFD, EF BF BD.
    const std::vector<Case> cases{
        {"\xEF\xBB\xBF{\"a\":1}", "application/json", "{\"a\":1}"},
        {std::string("\xFF\xFE{\0\xE9\0", 6), "application/json; charset=utf-8", "{\xC3\xA9"},
        {std::string("\xFE\xFF\0{\0\xE9", 6), "", "{\xC3\xA9"},
        {std::string("{\0\x3D\xD8\x00\xDE", 6), "text/plain; charset=\"UTF-16LE\"", "{\xF0\x9F\x98\x80"},
        {"caf\xE9", "text/plain; charset=ISO-8859-1", "caf\xC3\xA9"},
        {"\x80", "text/plain;charset=windows-1252", "\xE2\x82\xAC"},
        {"ok\xFF", "application/json", "ok\xEF\xBF\xBD"},
        {"ok\xFF", "text/plain; charset=no-such-charset", "ok\xEF\xBF\xBD"},
        {std::string("\x3D\xD8", 2), "text/plain; charset=utf-16le", "\xEF\xBF\xBD"},
        {"", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_text(c.body, c.content_type), c.expected) << c.content_type;
}

// Whatever the label asks of the converter, the text handed on is UTF-8.
TEST(HttpDecodeText, AlwaysValidUtf8) {
    const char raw[] = "ok\xFF\xC3(\xE2\x82\0end\xF0\x9F";
    // sizeof keeps the NUL in the middle, and the 1 taken off is the terminator. The broken parts
    // are a lone FF, a C3 without its second byte, an E2 82 cut short by the NUL, and an F0 9F cut
    // off by the end.
    const std::string body(raw, sizeof raw - 1);
    // A suffix after `//` can switch a converter to skipping or approximating bad input, so such
    // labels are tried beside multi-byte and stateful charsets, and labels that name no charset at
    // all.
    for (const char* label : {"utf-8//ignore", "UTF-8//IGNORE", "utf-8//translit", "utf8//", "latin1//ignore",
                              "utf-16//ignore", "iso-2022-jp", "utf-7", "ucs-4", "ucs-2be", "shift_jis", "gb18030",
                              "big5", "euc-kr", "//", "/", "x//ignore"}) {
        // The last text matters to the stateful ones: in UTF-7 +AGE- stands for "a", and in
        // ISO-2022-JP the escape sequence switches to a two-byte set just as the input ends.
        for (const std::string& text : {body, std::string("\xC3"), std::string("+AGE-\x1B$B")}) {
            std::string out = decode_text(text, std::string("text/plain; charset=") + label);
            EXPECT_TRUE(is_valid_utf8(out)) << label;
        }
    }
}

}  // namespace
}  // namespace halvane::http
