/*
 * Runs the self-update code from end to end: comparing versions, quoting installer arguments,
 * downloading with an MD5 check and handing over to the installer. The fixture tests serve a body
 * from a local HTTP server, download it into the update folder of a sandbox and read the progress
 * events from a recording sink. A file has to come from a download whose digest matched before the
 * installer step accepts it, so the installer tests download first. Cancelling works through a
 * global flag, and cleaning up after killed downloads is tried with real child processes.
 */
#include "services/upgrade.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "core/clock.hpp"
#include "core/flags.hpp"
#include "core/sha256.hpp"
#include "platform/installer.hpp"
#include "services/download.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace halvane::upgrade {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// EVP_Digest reports in n how many bytes it wrote, 16 for MD5, so the unused rest of the buffer
// stays out of the hex text.
std::string md5_hex(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
    return to_hex(out, n);
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(VersionCompare, PartsReadAsNumbers) {
    struct Case {
        std::string a, b;
        int want;
    };
    // A part that is no plain number counts as 0, and so does a missing part. V2.0 therefore reads
    // as 0.0 and loses to 1.0, 1.2.3-beta reads as 1.2.0, and a number above the 64-bit limit of
    // 18446744073709551615 falls to 0 and loses to 1. A leading plus is accepted; a minus or a
    // blank is not.
    const std::vector<Case> cases = {
        {"1.10", "1.9", 1},
        {"1.2", "1.2.0", 0},
        {"1.2.0.1", "1.2", 1},
        {"1.3.6", "1.4", -1},
        {"V2.0", "1.0", -1},
        {"1.2.3-beta", "1.2.3", -1},
        {"+1.0", "1.0", 0},
        {"", "0", 0},
        {"1..2", "1.0.2", 0},
        {"99999999999999999999", "1", -1},
        {"18446744073709551615", "18446744073709551614", 1},
        {"-1", "0", 0},
        {"1.+", "1.0", 0},
        {" 1", "0", 0},
        {"2", "10", -1},
        {"1.0.0", "1", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(compare_versions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
    EXPECT_EQ(parse_version_parts(""), std::vector<uint64_t>{0});
    // Splitting at the dots gives 1, an empty part, +3 and an empty part, so neither the doubled
    // dot nor the last one is dropped.
    EXPECT_EQ(parse_version_parts("1..+3."), (std::vector<uint64_t>{1, 0, 3, 0}));
    auto [ok, value] = test::call_command("compare_versions", {{"a", "1.10"}, {"b", "1.9"}});
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, 1);
    EXPECT_FALSE(test::call_command("compare_versions", {{"a", "1"}}).first);
}

TEST(InstallerParameters, QuotingAndTheRoundTripToArguments) {
    struct Case {
        std::string arg, quoted;
    };
    const std::vector<Case> cases = {
        {"--minimized", "--minimized"},  {R"(C:\Program Files\app\)", R"("C:\Program Files\app\\")"},
        {R"(C:\a b\)", R"("C:\a b\\")"}, {"/x", R"("/x")"},
        {R"(a"b)", R"(a\"b)"},           {"", R"("")"},
        {R"(a\\"b)", R"(a\\\\\"b)"},     {R"(trail\\)", R"(trail\\)"},
        {"tab\there", "\"tab\there\""},  {R"(x y"z\)", R"("x y\"z\\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_installer_arg(c.arg), c.quoted) << c.arg;

    EXPECT_EQ(installer_parameters({}), "/S /UPDATE");
    EXPECT_EQ(installer_parameters({"--minimized"}), "/S /UPDATE /ARGS --minimized");

    std::vector<std::string> all;
    for (const auto& c : cases) all.push_back(c.arg);
    std::vector<std::string> want = {"/S", "/UPDATE", "/ARGS"};
    want.insert(want.end(), all.begin(), all.end());
    EXPECT_EQ(platform::split_parameters(installer_parameters(all)), want);
    // Runs of blanks and tabs separate, an empty pair of quotes inside a word adds nothing, and a
    // doubled quote inside quotes is one literal quote.
    EXPECT_EQ(platform::split_parameters("  a\t\"b c\"  d\"\"e \"x\"\"y\" "),
              (std::vector<std::string>{"a", "b c", "de", "x\"y"}));
}

// Googletest builds a new fixture object for each test, so the sandbox, sink and context start
// fresh, while the static server lives from the first test of the suite to the last.
class SelfUpdate : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new test::FakeHttpServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ctx_.events = sink_;
        dir_ = fs::path(get_temp_dir(test::paths()).value());
    }
    // Every reading is 100 ms after the previous one, so every received
    // piece passes the progress throttle.
    void use_striding_clock() { ctx_.clock = std::make_shared<test::FakeClock>(100ms); }

    // Serves `content` as /file/<name>.
    std::string serve(const std::string& name, const std::string& content, const std::string& query = "") {
        sb_.write(server_->root() / name, content);
        return server_->url("/file/" + name + query);
    }
    static std::string blob(size_t n) {
        std::string s(n, '\0');
        // The i / 7 term keeps the bytes from repeating every 256. The pattern has a period of
        // 896, seven times 128, which no power of two is a multiple of, so losing one such chunk
        // in the middle changes the content.
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
        return s;
    }
    std::vector<Json> progress() const {
        std::vector<Json> out;
        for (auto& e : sink_->named("update-progress")) out.push_back(Json::parse(e.payload.dump()));
        return out;
    }
    // directory_iterator gives no fixed order, so the tests compare this list only with an empty
    // one or a single name.
    std::vector<std::string> entries(const fs::path& dir) const {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        return out;
    }
    // Goes through the command layer, which refuses a savePath that isn't a plain name directly in
    // the update folder. Tests that need another place call upgrade::download_update itself. The
    // value is the saved path on success and the error text on failure.
    std::pair<bool, OJson> download(const std::string& url, const fs::path& save, const std::string& md5) {
        return test::call_command("download_update", {{"url", url}, {"savePath", save.string()}, {"expectedMd5", md5}},
                                  ctx_);
    }

    static test::FakeHttpServer* server_;
    test::Sandbox sb_;
    std::shared_ptr<test::RecordingSink> sink_ = std::make_shared<test::RecordingSink>();
    Context ctx_ = test::context();
    fs::path dir_;
};

test::FakeHttpServer* SelfUpdate::server_ = nullptr;

TEST_F(SelfUpdate, UpdateFolderIsPrivateAndStable) {
    auto [ok, value] = test::call_command("get_temp_dir", Json::object(), ctx_);
    ASSERT_TRUE(ok);
    EXPECT_EQ(value.get<std::string>(), dir_.string());
    EXPECT_EQ(dir_.filename(), "korvex-update");
    EXPECT_TRUE(dir_.string().starts_with((sb_.root() / "tmp").string()));
    EXPECT_TRUE(fs::is_directory(dir_));
    struct stat st {};
    ASSERT_EQ(::stat(dir_.parent_path().c_str(), &st), 0);
    // No permission bit for group or others may be set. The check is on the folder above the
    // update folder, which is enough to bar other users from reaching what lies below.
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(test::call_command("get_temp_dir", Json::object(), ctx_).second, value);
}

TEST_F(SelfUpdate, DownloadStreamsWithProgressAndAnUpperCaseDigest) {
    use_striding_clock();
    std::string data = blob(300 * 1024);
    fs::path save = dir_ / "Halvane-setup.bin";
    // The digest is passed in capitals and still has to match, so case is ignored in the
    // comparison.
    auto [ok, value] = download(serve("setup.bin", data, "?chunk=65536"), save, upper(md5_hex(data)));
    ASSERT_TRUE(ok) << value.dump();
    EXPECT_EQ(value, save.string());
    EXPECT_EQ(test::Sandbox::read(save), data);
    EXPECT_EQ(entries(save.parent_path()), std::vector<std::string>{"Halvane-setup.bin"});

    auto events = progress();
    ASSERT_GE(events.size(), 2u);
    uint64_t last = 0;
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        const auto& e = events[i];
        EXPECT_EQ(e["total"], data.size());
        EXPECT_GE(e["downloaded"].get<uint64_t>(), last);
        last = e["downloaded"].get<uint64_t>();
        // Percent is rounded down by integer division: 65536 of 307200 bytes gives 21.
        EXPECT_EQ(e["percent"], last * 100 / data.size());
        EXPECT_GE(e["speed_kbps"].get<double>(), 0.0);
    }
    // Comparing the text pins the order of the fields and the 0.0 speed as well. In the format
    // string doubled braces stand for literal ones, and {0} puts the size in twice.
    EXPECT_EQ(sink_->named("update-progress").back().payload.dump(),
              fmt::format(R"({{"downloaded":{0},"total":{0},"percent":100,"speed_kbps":0.0}})", data.size()));
}

TEST_F(SelfUpdate, BodiesWithoutLengthOrContent) {
    use_striding_clock();
    std::string data = blob(100 * 1024);
    auto [ok, v] = download(serve("chunked.bin", data, "?chunked=1&chunk=16384"), dir_ / "c.bin", md5_hex(data));
    ASSERT_TRUE(ok) << v.dump();
    auto events = progress();
    ASSERT_GE(events.size(), 2u);
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        // Without a length in the response the total is unknown, so both fields stay 0 until the
        // last event, which reports 100 percent anyway.
        EXPECT_EQ(events[i]["total"], 0);
        EXPECT_EQ(events[i]["percent"], 0);
    }
    EXPECT_EQ(events.back()["percent"], 100);

    sink_->clear();
    ctx_.clock = real_clock();
    auto [ok2, v2] = download(server_->url("/empty"), dir_ / "empty.bin", "D41D8CD98F00B204E9800998ECF8427E");
    ASSERT_TRUE(ok2) << v2.dump();
    EXPECT_TRUE(fs::exists(dir_ / "empty.bin"));
    EXPECT_EQ(fs::file_size(dir_ / "empty.bin"), 0u);
    ASSERT_EQ(sink_->named("update-progress").size(), 1u);
    EXPECT_EQ(sink_->named("update-progress")[0].payload.dump(),
              R"({"downloaded":0,"total":0,"percent":100,"speed_kbps":0.0})");
}

TEST_F(SelfUpdate, DigestMismatchesLeaveNoFile) {
    std::string data = blob(5000);
    std::string url = serve("m.bin", data);
    struct Case {
        std::string expected;
    };
    // Apart from case the digest is compared as given: an empty one does not switch the check off,
    // and the two padded ones fail although the hex inside them is right.
    for (std::string expected : {std::string(), " " + md5_hex(data), md5_hex(data) + "\n", std::string(32, '0')}) {
        sink_->clear();
        auto [ok, value] = download(url, dir_ / "m.bin", expected);
        ASSERT_FALSE(ok) << expected;
        EXPECT_EQ(value, fmt::format("MD5 校验失败\n期望: {}\n实际: {}", expected, md5_hex(data)));
        EXPECT_TRUE(entries(dir_).empty());
        // The final event went out before the digest was compared.
        ASSERT_FALSE(sink_->named("update-progress").empty());
        EXPECT_EQ(sink_->named("update-progress").back().payload["percent"], 100);
    }
}

TEST_F(SelfUpdate, FailuresBeforeAndDuringTheBody) {
    fs::path keep = dir_ / "keep.bin";
    sb_.write(keep, "old content");
    auto [ok, value] = download(server_->url("/status/404"), keep, md5_hex("x"));
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "网络请求失败: HTTP 错误: 404 Not Found");
    EXPECT_EQ(test::Sandbox::read(keep), "old content");

    auto [ok2, v2] = download(server_->url("/hangup"), dir_ / "h.bin", md5_hex("x"));
    EXPECT_FALSE(ok2);
    EXPECT_TRUE(v2.get<std::string>().starts_with("网络请求失败: Connection failed: ")) << v2.dump();

    // The connection breaks in the middle of the body, which gives another message than a failed
    // connect.
    auto [ok3, v3] = download(server_->url("/reset?after=4096"), keep, md5_hex("x"));
    EXPECT_FALSE(ok3);
    EXPECT_TRUE(v3.get<std::string>().starts_with("网络请求失败: Download interrupted: ")) << v3.dump();
    // Nothing half-written is left, and the earlier file is untouched.
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"keep.bin"});
    EXPECT_EQ(test::Sandbox::read(keep), "old content");

    // Called directly, since the command would refuse this path before trying to open it. keep.bin
    // is a regular file, so nothing can be created below it and the IO error shows.
    auto r4 = upgrade::download_update(ctx_, serve("x.bin", "x"), (keep / "below-a-file.bin").string(), md5_hex("x"));
    ASSERT_FALSE(r4);
    EXPECT_TRUE(r4.error().text().starts_with("IO 错误: ")) << r4.error().text();
    // None of the four failures sends even the closing event, unlike a digest mismatch, which is
    // found only after it.
    EXPECT_TRUE(sink_->named("update-progress").empty());

    EXPECT_FALSE(test::call_command("download_update", {{"url", "x"}, {"savePath", "y"}}, ctx_).first);
}

TEST_F(SelfUpdate, TheDestinationIsAPlainFileNameInTheUpdateFolder) {
    const std::string url = serve("d.bin", "d");
    sb_.write(sb_.home() / ".profile", "# mine\n");
    // The spelling of the path counts, not only where it leads: the second one ends up inside the
    // folder and is refused for its detour through the parent. The others are outside, one level
    // too deep, relative, or name no file at all.
    for (const fs::path& save : {sb_.home() / ".profile", dir_ / ".." / "korvex-update" / "x.bin",
                                 dir_ / "sub" / "x.bin", fs::path("x.bin"), dir_ / "..", dir_, dir_ / "."}) {
        auto [ok, value] = download(url, save, md5_hex("d"));
        EXPECT_FALSE(ok) << save;
        EXPECT_TRUE(value.get<std::string>().starts_with("invalid args `savePath` for command `download_update`: "))
            << value.dump();
    }
    EXPECT_EQ(test::Sandbox::read(sb_.home() / ".profile"), "# mine\n");
    EXPECT_TRUE(entries(dir_).empty());
    EXPECT_TRUE(sink_->named("update-progress").empty());
    auto [ok, value] = download(url, dir_.string() + "/d.bin", md5_hex("d"));
    EXPECT_TRUE(ok) << value.dump();
}

TEST_F(SelfUpdate, CancelStopsASlowDownloadAtItsNextPiece) {
    use_striding_clock();
    // A cancellation before the start is forgotten when the download begins.
    test::call_command("cancel_download", Json::object(), ctx_);
    std::string data = blob(64 * 1024);
    fs::path save = dir_ / "slow.bin";
    std::string url = serve("slow.bin", data, "?chunk=1024&drip=40");
    // The thread uses these locals by reference. The future from std::async waits in its
    // destructor and is destroyed before them, so even an early return from a failed ASSERT leaves
    // no thread with dangling references.
    auto pending = std::async(std::launch::async, [&] { return download(url, save, md5_hex(data)); });
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits for the first event because a cancellation sent earlier would be cleared as the
    // download begins.
    while (sink_->named("update-progress").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(sink_->named("update-progress").empty());
    auto [cok, cvalue] = test::call_command("cancel_download", Json::object(), ctx_);
    EXPECT_TRUE(cok);
    EXPECT_EQ(cvalue, nullptr);
    auto [ok, value] = pending.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "用户取消了管理员授权");
    EXPECT_TRUE(entries(dir_).empty());
    for (auto& e : progress()) EXPECT_LT(e["downloaded"].get<uint64_t>(), data.size());
    EXPECT_NE(progress().back()["percent"], 100);
    // The flag stays set until the next download clears it.
    EXPECT_TRUE(flags::download_cancelled.load());
    auto [ok2, v2] = download(serve("quick.bin", "q"), save, md5_hex("q"));
    EXPECT_TRUE(ok2) << v2.dump();
}

TEST_F(SelfUpdate, InstallerStartsOnlyTheVerifiedDownload) {
    fs::path missing = dir_ / "none.exe";
    auto [ok, value] = test::call_command("install_update", {{"filePath", missing.string()}}, ctx_);
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "安装包不存在: " + missing.string());

    std::vector<std::pair<fs::path, std::string>> started;
    int exits = 0;
    Handoff h;
    h.own_arguments = {"--minimized"};
    h.start = [&](const fs::path& f, std::string_view p) -> std::expected<void, std::string> {
        started.emplace_back(f, std::string(p));
        return {};
    };
    h.exit = [&] { ++exits; };

    // A file that no download verified, one outside the update folder, and a
    // verified one whose content changed are all refused.
    fs::path planted = dir_ / "planted.exe";
    sb_.write(planted, "#!/bin/sh\n");
    fs::path outside = sb_.root() / "outside.exe";
    // The digest matches, so only the place of the file is left as a reason to refuse it.
    ASSERT_TRUE(upgrade::download_update(ctx_, serve("o.exe", "o"), outside.string(), md5_hex("o")).has_value());
    fs::path changed = dir_ / "changed.exe";
    ASSERT_TRUE(upgrade::download_update(ctx_, serve("c.exe", "c"), changed.string(), md5_hex("c")).has_value());
    // The download was verified with the content c. Passing once isn't enough: the file must still
    // hold the same bytes when the installer is to start.
    sb_.write(changed, "d");
    for (const auto& p : {planted, outside, changed, dir_}) {
        auto err = install_update(ctx_, p.string(), h);
        ASSERT_TRUE(err.has_value()) << p;
        EXPECT_EQ(err->text(), "安装包未通过校验，已拒绝启动: " + p.string());
    }
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(sink_->named("update-before-exit").empty());

    fs::path good = dir_ / "good.exe";
    ASSERT_TRUE(upgrade::download_update(ctx_, serve("g.exe", "g"), good.string(), md5_hex("g")).has_value());
    EXPECT_FALSE(install_update(ctx_, good.string(), h).has_value());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].first, fs::canonical(good));
    EXPECT_EQ(started[0].second, "/S /UPDATE /ARGS --minimized");
    EXPECT_EQ(exits, 1);
    ASSERT_EQ(sink_->named("update-before-exit").size(), 1u);
    EXPECT_EQ(sink_->named("update-before-exit")[0].payload, nullptr);

    // When the installer cannot be started the program keeps running.
    h.start = [](const fs::path&, std::string_view) -> std::expected<void, std::string> {
        return std::unexpected("Exec format error (os error 8)");
    };
    // The same file gets as far as being started again, so its verification isn't used up by the
    // first install. exits stays at 1 from the earlier run.
    auto err = install_update(ctx_, good.string(), h);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text(), "启动安装程序失败: Exec format error (os error 8)");
    EXPECT_EQ(exits, 1);
}

TEST_F(SelfUpdate, FakeInstallerReceivesTheProgramArguments) {
    std::string script = test::Sandbox::read(fs::path(HALVANE_FIXTURES_DIR) / "installer" / "fake_installer.mjs");
    fs::path installer = dir_ / "Halvane-setup";
    ASSERT_TRUE(
        upgrade::download_update(ctx_, serve("setup", script), installer.string(), md5_hex(script)).has_value());
    fs::path record = sb_.root() / "argv.json";
    sb_.set_env("FAKE_INSTALLER_RECORD", record.string());

    int exits = 0;
    // The real start function runs here. Of the two actions only exit is replaced, because the
    // test process has to live on to read the record.
    Handoff h = Handoff::real();
    h.own_arguments = {"--minimized", R"(C:\a b\)", R"(a"b)", "", "/x"};
    h.exit = [&] { ++exits; };
    ASSERT_FALSE(install_update(ctx_, installer.string(), h).has_value());
    EXPECT_EQ(exits, 1);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(record));
    EXPECT_EQ(Json::parse(test::Sandbox::read(record)),
              Json({"/S", "/UPDATE", "/ARGS", "--minimized", R"(C:\a b\)", R"(a"b)", "", "/x"}));

    // A downloaded file that is no program fails to start; nothing exits.
    fs::path junk = dir_ / "junk";
    // The blob begins with the bytes 0x00 0x83, which is neither a script's #! nor an ELF header,
    // so the system refuses to run it although its digest matched.
    std::string bytes = blob(64);
    ASSERT_TRUE(upgrade::download_update(ctx_, serve("junk", bytes), junk.string(), md5_hex(bytes)).has_value());
    auto err = install_update(ctx_, junk.string(), h);
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->text().starts_with("启动安装程序失败: ")) << err->text();
    EXPECT_EQ(exits, 1);
}

// halvane_invoke download_update in a process of its own, killed with
// SIGKILL at a random point of the body: the part file it leaves is removed
// by the next download into the update folder and by the sweep at start,
// while a live download's part file is never touched.
class KilledDownload {
public:
    // The child's output goes to /dev/null so that it doesn't mix with the test's own. args has to
    // live until posix_spawn returns, since argv only points into it.
    KilledDownload(const std::string& url, const fs::path& save, const std::string& md5) {
        std::string args = Json({{"url", url}, {"savePath", save.string()}, {"expectedMd5", md5}}).dump();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {HALVANE_INVOKE_BIN, "download_update", args.c_str(), nullptr};
        int rc = posix_spawn(&pid_, HALVANE_INVOKE_BIN, &fa, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        // posix_spawn returns its error code and may leave pid_ undefined; -1 makes started()
        // false and kill() a no-op.
        if (rc != 0) pid_ = -1;
    }
    ~KilledDownload() { kill(); }
    bool started() const { return pid_ > 0; }
    void kill() {
        // Lets the destructor follow an explicit kill(). The value matters too: a signal to pid -1
        // would go to every process the user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        // Waiting reaps the child, so the process is gone for certain when kill() returns.
        // Clearing pid_ afterwards keeps a reused number from being signalled.
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

TEST_F(SelfUpdate, SlowKilledDownloadsLeaveNoPartFilesBehind) {
    std::string data = blob(4 << 20);
    std::string url = serve("big.bin", data, "?chunk=16384&drip=10");
    fs::path save = dir_ / "Halvane-setup.exe";
    auto parts = [&] {
        std::vector<std::string> out;
        for (auto& name : entries(dir_))
            if (download::is_part_name(name)) out.push_back(name);
        return out;
    };
    std::random_device rd;
    const unsigned seed = rd();
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 random(seed);
    // A failed ASSERT leaves only this lambda, and d's destructor then kills the child, so no
    // process is left running.
    auto kill_one = [&] {
        KilledDownload d(url, save, md5_hex(data));
        ASSERT_TRUE(d.started());
        auto before = parts();
        auto deadline = std::chrono::steady_clock::now() + 60s;
        // Counting wouldn't do: the child removes the old part file and creates its own, so there
        // can be one file before and after. A new name is the proof that its download has begun.
        auto fresh = [&] {
            for (auto& p : parts())
                if (std::find(before.begin(), before.end(), p) == before.end()) return true;
            return false;
        };
        while (!fresh() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(fresh());
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
        d.kill();
    };

    // Each killed download leaves its own part file only: the one before
    // it was removed when it started.
    for (int i = 0; i < 4; ++i) {
        kill_one();
        EXPECT_EQ(parts().size(), 1u);
        EXPECT_FALSE(fs::exists(save));
    }
    // The next download removes it.
    auto [ok, value] = download(url, save, md5_hex(data));
    ASSERT_TRUE(ok) << value.dump();
    EXPECT_EQ(entries(dir_), std::vector<std::string>{save.filename().string()});
    EXPECT_EQ(test::Sandbox::read(save), data);

    // So does the sweep at start; the old file stays as it was.
    kill_one();
    EXPECT_EQ(parts().size(), 1u);
    EXPECT_EQ(remove_stale_downloads(test::paths()), 1u);
    EXPECT_EQ(entries(dir_), std::vector<std::string>{save.filename().string()});
    EXPECT_EQ(test::Sandbox::read(save), data);

    // A download still running keeps its part file.
    KilledDownload live(url, save, md5_hex(data));
    ASSERT_TRUE(live.started());
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (parts().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(parts().size(), 1u);
    EXPECT_EQ(remove_stale_downloads(test::paths()), 0u);
    EXPECT_EQ(parts().size(), 1u);
    live.kill();
    // The file that was kept a moment ago now goes: what changed is that its process has ended,
    // which kill() made sure of by waiting.
    EXPECT_EQ(remove_stale_downloads(test::paths()), 1u);
    EXPECT_TRUE(parts().empty());
}

}  // namespace
}  // namespace halvane::upgrade
