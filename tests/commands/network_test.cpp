/*
 * Drives the network commands end to end against a local fake HTTP server and checks what they
 * return, log and leave on disk. A test builds a JSON body, sends it by command name through a
 * dispatch table, and gets back a success flag with either the result or an error text. The events
 * go to a recording sink, files land in a sandbox, and the server keeps a request log that can be
 * read back. That log outlives a single test, so it is emptied during setup and must be emptied
 * again before a later count. The speed tests build on the same fixture but swap its clock.
 */
#include "commands/network.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <mutex>

#include "core/clock.hpp"
#include "core/dispatcher.hpp"
#include "core/sha256.hpp"
#include "platform/fileio.hpp"
#include "platform/http.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace halvane::network {
namespace {

namespace fs = std::filesystem;

// SHA-256 of zero bytes. It serves as the right answer for empty bodies and as a well-formed but
// wrong digest for other content.
const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Sandbox, sink and context are ordinary members, so they are new for every test; the server is
// static and is shared by the tests of a suite.
class NetworkCommands : public ::testing::Test {
protected:
    // GoogleTest runs these two hooks once per suite, and SpeedTest inherits them. The second
    // suite therefore starts its own server in the same static pointer after the first has deleted
    // its one and reset it.
    static void SetUpTestSuite() { server_ = new test::FakeHttpServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        // The https cases depend on this setting: without the server's own authority the TLS
        // handshake is refused, as the download failure test shows at its end.
        ctx_.settings.set("EXTRA_CA_FILE", server_->ca_file());
        ctx_.events = sink_;
        // Drops requests left in the log by the previous test, which would otherwise spoil the
        // tests that count them.
        server_text("/__log?clear=1");
    }
    // Every reading of the clock is 100 ms after the previous one, so each
    // received chunk passes the progress throttle however the chunks arrive.
    void use_striding_clock() { ctx_.clock = std::make_shared<test::FakeClock>(std::chrono::milliseconds(100)); }

    static std::string url(const std::string& path, bool tls = false) { return server_->url(path, tls); }

    // The first value tells success from failure; the second holds the command's result, or the
    // error text as a JSON string. The table is built once and reused, while the context is handed
    // over on each call, so a test may change settings or the clock between two calls.
    std::pair<bool, OJson> call(std::string_view name, const Json& body) {
        static const CommandTable table = [] {
            CommandTable t;
            register_commands(t);
            return t;
        }();
        return call_now(table, ctx_, name, body);
    }

    // Talks to the server directly, past the commands under test, and always over plain http. A
    // failed fetch marks the test as failed but still returns, with an empty string.
    static std::string server_text(const std::string& path) {
        auto c = http::Client::build({});
        http::Request r;
        r.url = url(path);
        auto resp = c->fetch(r);
        EXPECT_TRUE(resp.has_value());
        return resp ? resp->body : "";
    }
    // Lets the server work out the digest of its own n-byte body, so a test of hundreds of
    // megabytes needs no copy in memory to know the expected value.
    static std::string gen_sha(uint64_t n) { return server_text("/gen-sha/" + std::to_string(n)); }

    // Paths of the requests the server saw (and forgets them).
    static std::vector<std::string> requests() {
        std::vector<std::string> out;
        for (auto& r : Json::parse(server_text("/__log?clear=1"))) out.push_back(r["url"].get<std::string>());
        return out;
    }

    // Lists one level only. A missing directory gives the same empty list as an empty one, and the
    // order is whatever the file system yields, so comparisons against a list suit directories
    // with at most one entry.
    std::vector<std::string> entries(const fs::path& dir) const {
        std::vector<std::string> out;
        if (fs::exists(dir))
            for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        return out;
    }

    static test::FakeHttpServer* server_;
    test::Sandbox sb_;
    // Shared with the context during setup, so the test reads the very events that the commands
    // emit.
    std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
    Context ctx_ = test::context();
};

test::FakeHttpServer* NetworkCommands::server_ = nullptr;

// `sha` null: no digest given.
Json download_args(const std::string& u, const fs::path& dest, const Json& sha, uint32_t step = 2) {
    Json a{{"url", u}, {"destPath", dest.string()}, {"step", step}};
    // Only a null leaves the key out. An empty string is still sent and counts as a digest that
    // cannot match.
    if (!sha.is_null()) a["sha256"] = sha;
    return a;
}

// Runs five body shapes over two schemes, ten downloads in all, and holds each to the same result,
// file content and log order.
TEST_F(NetworkCommands, DownloadsBodiesOfEveryShapeOverBothSchemes) {
    struct Case {
        std::string path;
        uint64_t size;
    };
    const std::vector<Case> cases{{"/gen/300000", 300000},
                                  {"/gen/300000?chunked=1", 300000},
                                  {"/empty", 0},
                                  {"/empty?chunked=1", 0},
                                  {"/gen/20000?chunk=1000&drip=15", 20000}};
    use_striding_clock();  // progress does not depend on how chunks are paced
    for (bool tls : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path + (tls ? " over https" : " over http"));
            // The log lines are read by index below, so events from the previous round have to go
            // first.
            sink_->clear();
            fs::path dest = sb_.root() / "dl" / "nested" / "file.bin";
            // Removing a missing file is not an error, so this also works in the first round, when
            // even the parent directories do not exist and the command must create them.
            fs::remove(dest);
            std::string sha = c.size ? gen_sha(c.size) : kEmptySha;
            auto [ok, v] = call("download_to_file", download_args(url(c.path, tls), dest, sha));
            ASSERT_TRUE(ok) << v.dump();
            // Comparing the dumped text pins the order of the keys as well as their values.
            EXPECT_EQ(v.dump(), OJson({{"success", true}, {"path", dest.string()}, {"verified", true}}).dump());
            EXPECT_EQ(fs::file_size(dest), c.size);
            EXPECT_EQ(sha256_hex(test::Sandbox::read(dest)), sha);
            // The finished file must be alone in its directory, so a temporary file left beside it
            // fails here.
            EXPECT_EQ(entries(dest.parent_path()), std::vector<std::string>{"file.bin"});
            auto keys = sink_->log_keys();
            EXPECT_EQ(keys, (std::vector<std::string>{"network.download_starting", "network.sha256_pass",
                                                      "network.download_saved"}));
            auto logs = sink_->named("deploy:log");
            // Index 0 is the starting line, 1 the digest line and 2 the saved line, as the key
            // check just above established. The digest line carries no parameters.
            EXPECT_EQ(logs[0].payload["i18n_params"].dump(), Json({{"url", url(c.path, tls)}}).dump());
            EXPECT_FALSE(logs[1].payload.contains("i18n_params"));
            auto saved = logs[2].payload["i18n_params"];
            EXPECT_EQ(saved["path"], dest.string());
            EXPECT_TRUE(saved["size_mb"].is_string());
            if (c.size == 0) {
                // The size is sent as text with one decimal, not as a number. With no bytes
                // received there is nothing to report, so an empty body gives no progress events.
                EXPECT_EQ(saved["size_mb"], "0.0");
                EXPECT_TRUE(sink_->named("deploy:progress").empty());
            }
            // Progress must have been reported, and only a chunked body has no
            // percentage.
            if (c.path.find("drip") != std::string::npos) {
                auto progress = sink_->named("deploy:progress");
                ASSERT_FALSE(progress.empty());
                for (auto& p : progress) {
                    EXPECT_EQ(p.payload["step"], 2);
                    EXPECT_GT(p.payload["speed_kbps"].get<double>(), 0.0);
                    // The length of this body is announced, so even the first event can give a
                    // share above zero.
                    EXPECT_GT(p.payload["percent"].get<double>(), 0.0);
                }
            }
        }
    }
}

// Without an announced length there is no total to divide by: events still arrive, but their
// percentage stays at 0.0. Step 7 differs from the helper's default of 2, which shows that the
// number comes from the request.
TEST_F(NetworkCommands, ChunkedDownloadReportsNoPercentage) {
    use_striding_clock();
    fs::path dest = sb_.root() / "c.bin";
    auto args = download_args(url("/gen/20000?chunked=1&chunk=1000&drip=15"), dest, nullptr, 7);
    args["sha256"] = nullptr;  // null means no digest, like a missing key
    auto [ok, v] = call("download_to_file", args);
    ASSERT_TRUE(ok) << v.dump();
    auto progress = sink_->named("deploy:progress");
    ASSERT_FALSE(progress.empty());
    for (auto& p : progress) {
        EXPECT_EQ(p.payload["percent"].get<double>(), 0.0);
        EXPECT_EQ(p.payload["step"], 7);
    }
    // No digest given: no digest line.
    EXPECT_EQ(sink_->log_keys(), (std::vector<std::string>{"network.download_starting", "network.download_saved"}));
}

// Four statuses, two schemes and two destinations make sixteen calls. One destination already
// holds a file and the other lies in a directory that does not exist, so the status has to be
// judged before anything is created or replaced.
TEST_F(NetworkCommands, FailedStatusNeverTouchesTheDestination) {
    fs::path dir = sb_.root() / "keep";
    fs::path existing = dir / "old.bin";
    sb_.write(existing, "old content");
    fs::path fresh = sb_.root() / "not-yet" / "new.bin";
    struct Case {
        std::string path;
        std::string error;
    };
    // 599 has no registered reason phrase and gets a placeholder text. The raw 302 is reported as
    // an error like the others.
    for (const auto& c : {Case{"/status/404", "HTTP error: 404 Not Found"},
                          Case{"/status/500", "HTTP error: 500 Internal Server Error"},
                          Case{"/status/599", "HTTP error: 599 <unknown status code>"},
                          Case{"/redirect-raw", "HTTP error: 302 Found"}}) {
        for (bool tls : {false, true}) {
            for (const auto& dest : {existing, fresh}) {
                auto [ok, v] = call("download_to_file", download_args(url(c.path, tls), dest, nullptr));
                ASSERT_FALSE(ok);
                EXPECT_EQ(v.get<std::string>(), c.error);
            }
        }
    }
    EXPECT_EQ(test::Sandbox::read(existing), "old content");
    EXPECT_EQ(entries(dir), std::vector<std::string>{"old.bin"});
    // The missing parent directory must still be missing, not merely empty.
    EXPECT_FALSE(fs::exists(fresh.parent_path()));
}

// The digest comparison ignores letter case but does not trim: one space before or after the right
// digest makes it fail. An empty string is compared too and fails, unlike a missing or null
// digest, which skips the check.
TEST_F(NetworkCommands, DigestMismatchLeavesNoFile) {
    const std::string actual = gen_sha(5000);
    std::string upper = actual;
    // The cast to unsigned char matters because toupper is undefined for negative values of plain
    // char.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string given;
        bool match;
    };
    for (const auto& c : {Case{upper, true}, Case{actual, true}, Case{" " + actual, false}, Case{actual + " ", false},
                          Case{"", false}, Case{kEmptySha, false}}) {
        SCOPED_TRACE("given '" + c.given + "'");
        sink_->clear();
        fs::path dest = sb_.root() / "d" / "f.bin";
        // Written anew in each round, since the previous round has either replaced or removed it.
        sb_.write(dest, "an older copy");
        auto [ok, v] = call("download_to_file", download_args(url("/gen/5000"), dest, c.given));
        EXPECT_EQ(ok, c.match) << v.dump();
        if (c.match) {
            EXPECT_EQ(fs::file_size(dest), 5000u);
            continue;
        }
        // The message repeats the given digest exactly, including stray spaces, next to the one
        // computed from the received bytes.
        std::string text = "SHA256 校验失败 ❌ 期望: " + c.given + " 实际: " + actual;
        EXPECT_EQ(v.get<std::string>(), text);
        // The older copy is gone as well. This differs from a transfer that breaks off, after
        // which the previous file stays as it was.
        EXPECT_TRUE(entries(dest.parent_path()).empty());
        auto logs = sink_->named("deploy:log");
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.back().payload["line"], text);
        EXPECT_EQ(logs.back().payload["i18n_key"], "network.sha256_fail");
        EXPECT_EQ(logs.back().payload["i18n_params"].dump(), Json({{"actual", actual}, {"expected", c.given}}).dump());
    }
}

// Separates two stages of failure. If no usable response arrives, the error begins with
// "Connection failed: "; if the body breaks off after it has begun, the client's own text stands
// alone. In both cases the old file survives.
TEST_F(NetworkCommands, DownloadFailuresBeforeAndDuringTheBody) {
    fs::path dest = sb_.root() / "x" / "f.bin";
    sb_.write(dest, "previous");
    // Checks the content and also the directory listing, so a leftover part file is noticed.
    auto expect_untouched = [&] {
        EXPECT_EQ(test::Sandbox::read(dest), "previous");
        EXPECT_EQ(entries(dest.parent_path()), std::vector<std::string>{"f.bin"});
    };
    struct Case {
        std::string url;
        std::string prefix;  // "" : the client's text alone
    };
    // A real host and port, so the missing scheme is the sole reason for this address to be
    // refused.
    const std::string no_scheme = "127.0.0.1:" + std::to_string(server_->port()) + "/gen/10";
    for (const auto& c :
         {Case{url("/redirect/11?to=/gen/10"), "Connection failed: "}, Case{url("/hangup"), "Connection failed: "},
          Case{"file:///etc/hostname", "Connection failed: "}, Case{no_scheme, "Connection failed: "},
          Case{url("/reset?after=4000"), ""}, Case{url("/reset?after=4000", true), ""}}) {
        SCOPED_TRACE(c.url);
        sink_->clear();
        auto [ok, v] = call("download_to_file", download_args(c.url, dest, nullptr));
        ASSERT_FALSE(ok);
        auto text = v.get<std::string>();
        EXPECT_FALSE(text.empty());
        if (!c.prefix.empty())
            EXPECT_TRUE(text.starts_with(c.prefix)) << text;
        else
            EXPECT_FALSE(text.starts_with("Connection failed")) << text;
        // The starting line is logged even for an address that cannot be used, and no digest or
        // saved line follows it.
        EXPECT_EQ(sink_->log_keys(), std::vector<std::string>{"network.download_starting"});
        expect_untouched();
    }
    // A chain of ten redirects is followed to its end.
    auto [ok, v] = call("download_to_file", download_args(url("/redirect/10?to=/gen/10"), dest, nullptr));
    // This success replaces the old content, so it has to come after the loop that expects
    // "previous". Together with the eleven-hop case above it fixes the limit at exactly ten
    // redirects.
    EXPECT_TRUE(ok) << v.dump();

    // Without the test authority the TLS peer is refused.
    ctx_.settings.set("EXTRA_CA_FILE", std::nullopt);
    fs::path other = sb_.root() / "tls" / "f.bin";
    // Assigns to the variables declared above, as a second structured binding with the same names
    // would not compile in this scope.
    std::tie(ok, v) = call("download_to_file", download_args(url("/gen/10", true), other, nullptr));
    ASSERT_FALSE(ok);
    EXPECT_TRUE(v.get<std::string>().starts_with("Connection failed: ")) << v.dump();
    // A failed handshake must come before the destination directory is created.
    EXPECT_FALSE(fs::exists(other.parent_path()));
}

// A write that fails mid-body (here at the process's file-size limit) stops
// the transfer soon after with the system's text, and leaves neither a part
// file nor a changed destination.
TEST_F(NetworkCommands, WriteFailureStopsTheTransferWithTheSystemsText) {
    use_striding_clock();
    fs::path dest = sb_.root() / "w" / "f.bin";
    sb_.write(dest, "previous");
    // 256 << 20 is 268435456 bytes, far more than the limit set below, so the write is bound to
    // fail early in the body.
    constexpr uint64_t kSize = 256ull << 20;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit capped = old;
    // Lowers only the soft limit, to 3145728 bytes. The hard limit stays, so the process may raise
    // the soft one again afterwards.
    capped.rlim_cur = 3u << 20;
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG instead. It must be in place before the limit is lowered.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    auto [ok, v] = call("download_to_file", download_args(url("/gen/" + std::to_string(kSize)), dest, gen_sha(kSize)));
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit and the handler are process-wide, so both are restored before the first assertion:
    // a failing ASSERT returns at once and would leave later tests under the cap.
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(ok);
    EXPECT_EQ(v.get<std::string>(), os_error_text(EFBIG));
    EXPECT_EQ(test::Sandbox::read(dest), "previous");
    EXPECT_EQ(entries(dest.parent_path()), std::vector<std::string>{"f.bin"});
    EXPECT_EQ(sink_->log_keys(), std::vector<std::string>{"network.download_starting"});
    // Stopped within a few megabytes of the failure, not at the end of the body.
    auto progress = sink_->named("deploy:progress");
    ASSERT_FALSE(progress.empty());
    // The limit is reached at 3 of 256 MiB, about 1.2 percent. The bound of 25 percent, or 64 MiB,
    // leaves generous room for data already on its way.
    EXPECT_LT(progress.back().payload["percent"].get<double>(), 25.0);
}

// Sends 209715200 bytes and checks that the percentage does not fall from one event to the next or
// pass 100. Equal neighbours are allowed.
TEST_F(NetworkCommands, LargeDownloadArrivesVerifiedWithMonotoneProgress) {
    constexpr uint64_t kSize = 200ull * 1024 * 1024;
    const std::string sha = gen_sha(kSize);
    fs::path dest = sb_.root() / "big.bin";
    auto [ok, v] =
        call("download_to_file", download_args(url("/gen/" + std::to_string(kSize) + "?chunk=65536"), dest, sha));
    ASSERT_TRUE(ok) << v.dump();
    EXPECT_EQ(fs::file_size(dest), kSize);
    auto progress = sink_->named("deploy:progress");
    double last = 0;
    for (auto& p : progress) {
        double pct = p.payload["percent"].get<double>();
        EXPECT_GE(pct, last);
        EXPECT_LE(pct, 100.0);
        last = pct;
    }
    EXPECT_EQ(sink_->log_keys().back(), "network.download_saved");
}

// A missing file is a normal answer here, with a null hash, whether or not its directory exists.
// The expected digest follows the same rule as in downloads: case is ignored, spaces are not
// trimmed.
TEST_F(NetworkCommands, LocalDigestCheck) {
    fs::path empty = sb_.root() / "empty.bin";
    fs::path partial = sb_.root() / "partial.bin";
    sb_.write(empty, "");
    sb_.write(partial, "half a file");
    std::string upper_empty = kEmptySha;
    for (auto& ch : upper_empty) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Taken from the same literal that was written to the partial file; the two must be changed
    // together.
    const std::string partial_sha = sha256_hex("half a file");
    struct Case {
        fs::path path;
        std::string expected;
        std::string answer;
    };
    // The local hash is returned in lower case even when the expected one was given in upper case.
    auto found = [](bool match, const std::string& hash) {
        return OJson({{"exists", true}, {"hash_match", match}, {"local_hash", hash}}).dump();
    };
    const std::string absent = OJson({{"exists", false}, {"hash_match", false}, {"local_hash", nullptr}}).dump();
    for (const auto& c :
         {Case{sb_.root() / "missing.bin", kEmptySha, absent}, Case{sb_.root() / "no-dir" / "x.bin", kEmptySha, absent},
          Case{empty, upper_empty, found(true, kEmptySha)}, Case{empty, " " + kEmptySha, found(false, kEmptySha)},
          Case{empty, kEmptySha + " ", found(false, kEmptySha)}, Case{empty, "", found(false, kEmptySha)},
          Case{partial, kEmptySha, found(false, partial_sha)}, Case{partial, partial_sha, found(true, partial_sha)}}) {
        SCOPED_TRACE(c.path.string() + " '" + c.expected + "'");
        auto [ok, v] =
            call("verify_local_file_hash", Json{{"filePath", c.path.string()}, {"expectedSha256", c.expected}});
        ASSERT_TRUE(ok) << v.dump();
        EXPECT_EQ(v.dump(), c.answer);
    }
    // The path exists but is a directory, so the command fails outright instead of answering that
    // the file does not exist.
    auto [ok, v] =
        call("verify_local_file_hash", Json{{"filePath", sb_.root().string()}, {"expectedSha256", kEmptySha}});
    ASSERT_FALSE(ok);
    EXPECT_TRUE(v.get<std::string>().starts_with("Failed to open file: ")) << v.dump();
    // Leaving out the expected digest makes the whole call fail, whereas an empty string merely
    // does not match.
    std::tie(ok, v) = call("verify_local_file_hash", Json{{"filePath", empty.string()}});
    EXPECT_FALSE(ok);
}

TEST_F(NetworkCommands, TextFetches) {
    struct Case {
        std::string path;
        bool ok;
        std::string answer;
    };
    const std::string no_scheme = "127.0.0.1:" + std::to_string(server_->port()) + "/text?body=x";
    // Both commands must behave alike. The body comes back as UTF-8 text: a byte order mark is
    // dropped, UTF-16 and Latin-1 are converted, and the invalid byte A2 becomes U+FFFD, written
    // EF BF BD. The text is not checked as JSON, so "not json {" is a success.
    for (std::string name : {"fetch_cdn_manifest", "fetch_popup_config"}) {
        for (const auto& c :
             {Case{url("/status/404"), false, "HTTP 404 Not Found"},
              Case{url("/status/418"), false, "HTTP 418 I'm a teapot"},
              Case{url("/text?body=not%20json%20%7B"), true, "not json {"},
              Case{url("/text?body=%7B%22a%22%3A1%7D&bom=1", true), true, "{\"a\":1}"},
              Case{url("/text?body=%7B%7D&enc=utf16le&bom=1"), true, "{}"},
              Case{url("/text?body=caf%C3%A9&enc=latin1&ctype=text%2Fplain%3Bcharset%3Diso-8859-1"), true,
                   "caf\xC3\xA9"},
              Case{url("/hex?data=7b22a2227d"), true, "{\"\xEF\xBF\xBD\"}"}, Case{url("/empty"), true, ""},
              Case{url("/redirect/10?to=/text%3Fbody%3Dend"), true, "end"}}) {
            SCOPED_TRACE(name + " " + c.path);
            auto [ok, v] = call(name, Json{{"url", c.path}});
            ASSERT_EQ(ok, c.ok) << v.dump();
            EXPECT_EQ(v.get<std::string>(), c.answer);
        }
        // None of these yields a usable response, and all share one prefix. The reset case below
        // breaks after the response has started and gets a different one.
        for (const auto& bad : {no_scheme, std::string("file:///etc/hostname"), url("/redirect/11"), url("/hangup")}) {
            auto [ok, v] = call(name, Json{{"url", bad}});
            ASSERT_FALSE(ok);
            EXPECT_TRUE(v.get<std::string>().starts_with("Request failed: ")) << v.dump();
        }
        auto [ok, v] = call(name, Json{{"url", url("/reset?after=3000")}});
        ASSERT_FALSE(ok);
        EXPECT_TRUE(v.get<std::string>().starts_with("Failed to read response: ")) << v.dump();
    }
    // Each fetch names itself with its own user agent.
    auto [ok, v] = call("fetch_cdn_manifest", Json{{"url", url("/echo")}});
    EXPECT_NE(v.get<std::string>().find(std::string(http::kMacChromeUserAgent)), std::string::npos);
    std::tie(ok, v) = call("fetch_popup_config", Json{{"url", url("/echo")}});
    EXPECT_NE(v.get<std::string>().find(std::string(http::kWindowsChromeUserAgent)), std::string::npos);
}

// Every failure here is the answer false, not a command error. Redirects are followed up to five,
// against ten for downloads, and a 405 also counts as unreachable.
TEST_F(NetworkCommands, Reachability) {
    const std::string no_scheme = "127.0.0.1:" + std::to_string(server_->port()) + "/empty";
    struct Case {
        std::string url;
        bool reachable;
    };
    for (const auto& c : {Case{url("/empty"), true}, Case{url("/gen/10", true), true}, Case{url("/status/404"), false},
                          Case{url("/status/405"), false}, Case{url("/redirect/5?to=/empty"), true},
                          Case{url("/redirect/6?to=/empty"), false}, Case{no_scheme, false},
                          Case{"file:///etc/hostname", false}, Case{url("/hangup"), false}}) {
        SCOPED_TRACE(c.url);
        auto [ok, v] = call("check_url_reachable", Json{{"url", c.url}});
        ASSERT_TRUE(ok) << v.dump();
        EXPECT_EQ(v.get<bool>(), c.reachable);
    }
    // HEAD only: the body is never asked for.
    requests();
    call("check_url_reachable", Json{{"url", url("/gen/1000000")}});
    auto log = Json::parse(server_text("/__log"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "HEAD");
}

class SpeedTest : public NetworkCommands {
protected:
    // The base setup comes first because it attaches the sink and clears the server log; after
    // that only the clock is replaced.
    void SetUp() override {
        NetworkCommands::SetUp();
        ctx_.clock = std::make_shared<ScaledClock>(50.0);
    }
    // A null fallback list leaves the key out, while an empty array is sent as such. The command
    // is expected to succeed even for an unreachable address, since that outcome is part of the
    // result.
    OJson run(const std::string& u, uint64_t timeout_ms, uint64_t sample, Json fallbacks = nullptr) {
        Json body{{"url", u}, {"timeoutMs", timeout_ms}, {"sampleBytes", sample}};
        if (!fallbacks.is_null()) body["fallbackUrls"] = fallbacks;
        auto [ok, v] = call("test_network_speed", body);
        EXPECT_TRUE(ok) << v.dump();
        return v;
    }
};

TEST_F(SpeedTest, RangeAskedForFollowsTheSampleSize) {
    struct Case {
        uint64_t sample;
        std::string range;
    };
    // The end of a byte range is inclusive, so 524288 bytes end at 524287. A sample of 0 is
    // treated like 1 and asks for a single byte, as subtracting one from an unsigned zero would
    // wrap around.
    for (const auto& c : {Case{0, "bytes=0-0"}, Case{1, "bytes=0-0"}, Case{524288, "bytes=0-524287"}}) {
        run(url("/gen/1000000"), 5000, c.sample);
        auto log = Json::parse(server_text("/__log?clear=1"));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["headers"]["range"], c.range);
        // Asks the server not to compress, so the bytes counted are those of the body itself.
        EXPECT_EQ(log[0]["headers"]["accept-encoding"], "identity");
        EXPECT_EQ(log[0]["headers"]["user-agent"], std::string(http::kMacChromeUserAgent));
    }
}

TEST_F(SpeedTest, FallbackListIsCapped) {
    Json many = Json::array();
    // Addresses that cannot be parsed fail without any server, which keeps a list of a thousand
    // cheap to try.
    for (int i = 0; i < 1000; ++i) many.push_back("not a url " + std::to_string(i));
    auto r = run("not a url", 1000, 1000, many);
    EXPECT_FALSE(r["reachable"].get<bool>());
    auto keys = sink_->log_keys();
    // One line for the primary plus one for each fallback within the cap. The surplus entries are
    // ignored, and the call itself still succeeds.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "network.speed_test_url"),
              static_cast<long>(1 + kMaxSpeedTestFallbacks));
}

// Walks through the order of preference: a measured speed ends the search, an answer outside 2xx
// is remembered while the fallbacks are tried, and a route without any answer does not displace
// it.
TEST_F(SpeedTest, TheFirstMeasuredRouteWins) {
    // Primary delivers: the fallbacks are never contacted.
    auto r = run(url("/gen/100000"), 5000, 65536, Json::array({url("/gen/10"), url("/gen/20")}));
    EXPECT_TRUE(r["reachable"].get<bool>());
    EXPECT_GT(r["speed_kbps"].get<double>(), 0.0);
    EXPECT_EQ(requests().size(), 1u);

    // Primary 404, fallback delivers over https.
    sink_->clear();
    r = run(url("/status/404"), 5000, 1000, Json::array({url("/gen/5000", true)}));
    EXPECT_TRUE(r["reachable"].get<bool>());
    EXPECT_GT(r["speed_kbps"].get<double>(), 0.0);
    auto keys = sink_->log_keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "network.speed_test_result"), 2);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "network.speed_test_url"), 2);
    auto lines = sink_->log_lines();
    EXPECT_EQ(lines[0], "[测速] Primary URL #1: " + url("/status/404"));
    // Index 3 holds because the 404 route writes three lines first: its address, its answer and
    // its result. A retry line there would shift it. The numbering runs on from the primary, so
    // the first fallback is #2.
    EXPECT_EQ(lines[3], "[测速] Fallback URL #2: " + url("/gen/5000", true));

    // Primary 404 and every fallback broken: the primary's answer is kept.
    r = run(url("/status/404"), 5000, 1000, Json::array({url("/hangup"), "file:///etc/hostname"}));
    // The latency cannot be predicted, so it is copied from the result, and the comparison covers
    // the other two values and the key order.
    EXPECT_EQ(r.dump(), OJson({{"reachable", true}, {"speed_kbps", 0.0}, {"latency_ms", r["latency_ms"]}}).dump());

    // Two answers outside 2xx: the later one is kept, whatever its latency
    // (the latency the log gives for the 403, however slow the machine).
    auto latency_of = [&](int status) {
        for (const auto& e : sink_->named("deploy:log"))
            if (e.payload.value("i18n_key", std::string()) == "network.speed_test_http_response" &&
                e.payload["i18n_params"]["status"] == status)
                return e.payload["i18n_params"]["latency"].get<uint64_t>();
        ADD_FAILURE() << "no answer " << status << " in the log";
        // The type is spelled out because all returns of a lambda with a deduced type must agree,
        // and the one above gives uint64_t.
        return uint64_t{0};
    };
    // The delay sits on the fallback in the first pair and on the primary in the second. The 403
    // must win both times, which rules out a choice by lowest or highest latency.
    for (const auto& [primary, fallback] :
         {std::pair{"/status/500", "/status/403?ms=300"}, std::pair{"/status/500?ms=300", "/status/403"}}) {
        SCOPED_TRACE(primary);
        // The search for the latency stops at the first matching line, so lines of the previous
        // pair must be gone.
        sink_->clear();
        r = run(url(primary), 5000, 1000, Json::array({url(fallback)}));
        EXPECT_TRUE(r["reachable"].get<bool>());
        EXPECT_EQ(r["latency_ms"].get<uint64_t>(), latency_of(403));
    }
}

// Each route gets two attempts. The address and the result are logged once, around them, and the
// retry line stands between the two.
TEST_F(SpeedTest, FailedAttemptsAreRetriedOnceThenUnreachable) {
    struct Case {
        std::string path;
        uint64_t timeout;
        std::vector<std::string> keys;
    };
    // An answer without any bytes gives no speed and counts as a failed attempt, although it did
    // arrive.
    const std::vector<std::string> empty_body{
        "network.speed_test_url",   "network.speed_test_http_response", "network.speed_test_download_stats",
        "network.speed_test_retry", "network.speed_test_http_response", "network.speed_test_download_stats",
        "network.speed_test_result"};
    // A timeout of 0 ends the same way as a dropped connection, so both cases share this sequence.
    const std::vector<std::string> no_answer{"network.speed_test_url", "network.speed_test_connect_failed",
                                             "network.speed_test_retry", "network.speed_test_connect_failed",
                                             "network.speed_test_result"};
    // Here the headers arrive but the body breaks off, so a body failure takes the place of the
    // download figures.
    const std::vector<std::string> body_broken{"network.speed_test_url",           "network.speed_test_http_response",
                                               "network.speed_test_body_failed",   "network.speed_test_retry",
                                               "network.speed_test_http_response", "network.speed_test_body_failed",
                                               "network.speed_test_result"};
    for (const auto& c : {Case{"/empty", 5000, empty_body}, Case{"/hangup", 5000, no_answer},
                          Case{"/gen/100", 0, no_answer}, Case{"/reset?after=100", 5000, body_broken}}) {
        SCOPED_TRACE(c.path + " timeout " + std::to_string(c.timeout));
        sink_->clear();
        auto r = run(url(c.path), c.timeout, 100);
        // The latency is 0 even where the server did answer, as with the empty body. A 404, in
        // contrast, counts as reachable with speed 0.0.
        EXPECT_EQ(r.dump(), R"({"reachable":false,"speed_kbps":0.0,"latency_ms":0})");
        EXPECT_EQ(sink_->log_keys(), c.keys);
        EXPECT_EQ(sink_->log_lines().back(), "[测速] 结果: reachable=false, speed=0.0 KB/s, latency=0ms");
    }
    // The empty body's download lines say 0 bytes.
    sink_->clear();
    run(url("/empty"), 5000, 100, Json::array());
    auto logs = sink_->named("deploy:log");
    // Index 2 is the first attempt's download line and 3 the retry line, in the order listed for
    // the empty body above. The single retry is numbered 2 because the first attempt counts as 1.
    EXPECT_EQ(logs[2].payload["i18n_params"]["bytes"], 0);
    EXPECT_EQ(logs[3].payload["line"], "[测速] 第2次重试...");
}

TEST_F(SpeedTest, SlowRetryPauseInRealTime) {
    // Replaces the scaled clock from setup, so the pause between the two attempts passes at its
    // real length. The outcome must stay the same: one retry, then unreachable.
    ctx_.clock = real_clock();
    auto r = run(url("/hangup"), 5000, 100);
    EXPECT_FALSE(r["reachable"].get<bool>());
    auto keys = sink_->log_keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "network.speed_test_retry"), 1);
}

}  // namespace
}  // namespace halvane::network
