/*
 * Checks the port probe, the platform record, version parsing and the dependency checks against
 * real sockets and real child processes. The port tests hold sockets open while
 * check_port_available runs, then compare its verdict and its suggested port. Most dependency
 * tests make a FakeBin folder of shell scripts the whole PATH, so a lookup there meets just what
 * the case has put in. The two tests with a hanging git share a FakeClock with the probe: the
 * script leaves a marker file first, and the test then moves the clock to the limit.
 */
#include "commands/detect.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/clock.hpp"
#include "core/dispatcher.hpp"
#include "platform/process.hpp"
#include "support/fake_clock.hpp"
#include "support/korvex_layout.hpp"
#include "support/sandbox.hpp"

namespace halvane::detect {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;

// A listening socket on the port, with the given address and options.
int hold_port(uint32_t address, uint16_t port, bool reuse) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // On Linux, SO_REUSEPORT lets a second socket of the same user bind a held port if both set
    // the option. A probe that set it could therefore take such a port for a free one.
    if (reuse) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port; port_of reads the choice back.
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The port getsockname reports for a bound socket, turned from network to host byte order.
uint16_t port_of(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Another process listening on 127.0.0.1 at a port of its choice.
struct OtherProcessListener {
    pid_t pid = -1;
    // Stays 0 until the child has written its port, also when it never gets that far, so a user of
    // this struct must check it first.
    uint16_t port = 0;
    explicit OtherProcessListener(const Sandbox& sb) {
        fs::path port_file = sb.root() / "listener.port";
        platform::SpawnOptions o;
        // With -e there is no script file, so process.argv[1] is the first argument after the
        // code: the path of the port file. The file is written in the listen callback, so a port
        // read from it is already being listened on.
        o.argv = {test::system_node().string(), "-e",
                  "const s=require('net').createServer();s.listen(0,'127.0.0.1',()=>"
                  "require('fs').writeFileSync(process.argv[1],String(s.address().port)))",
                  port_file.string()};
        pid = *platform::spawn_detached(o);
        // Up to 500 waits of 10 ms, about 5 seconds. An empty text means that the port is not
        // written yet.
        for (int i = 0; i < 500 && port == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::string text = Sandbox::read(port_file);
            if (!text.empty()) port = static_cast<uint16_t>(std::stoi(text));
        }
    }
    ~OtherProcessListener() { ::kill(pid, SIGKILL); }
};

TEST(Detect, HeldPortIsNeverReportedFree) {
    Sandbox sb;
    OtherProcessListener other(sb);
    ASSERT_NE(other.port, 0);
    int any = hold_port(INADDR_ANY, 0, false);
    int shared = hold_port(INADDR_LOOPBACK, 0, true);  // a holder that allows port sharing
    ASSERT_GE(any, 0);
    ASSERT_GE(shared, 0);
    const std::pair<const char*, uint16_t> held[] = {
        {"another process on 127.0.0.1", other.port},
        {"a listener on every address", port_of(any)},
        {"a listener with SO_REUSEPORT", port_of(shared)},
    };
    for (const auto& [what, port] : held) {
        auto r = check_port_available(port);
        EXPECT_FALSE(r.available) << what;
        EXPECT_NE(r.suggested_port, port) << what;
        EXPECT_GT(r.suggested_port, port) << what;
        // The search is bounded: for a held port 40000 the suggestion must lie from 40001 to
        // 40100.
        EXPECT_LE(r.suggested_port, port + 100) << what;
        // The suggestion itself is free.
        int probe = hold_port(INADDR_LOOPBACK, r.suggested_port, false);
        // The probing socket sets no reuse option, so a successful bind shows a port that is
        // really free and not one that is merely shareable.
        EXPECT_GE(probe, 0) << what;
        if (probe >= 0) ::close(probe);
    }
    ::close(any);
    ::close(shared);
}

// A listener on the IPv6 loopback (or every IPv6 address) only.
int hold_port_v6(const in6_addr& address, uint16_t port) {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A machine without IPv6 support ends here, and the caller skips its test.
    if (fd < 0) return -1;
    // IPV6_V6ONLY leaves the IPv4 side of the port unused, even for in6addr_any. A probe that
    // looked at IPv4 alone would find the port free.
    int one = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(Detect, PortHeldOnIpv6OnlyIsBusyAndTimeWaitIsFree) {
    for (const in6_addr& addr : {in6addr_loopback, in6addr_any}) {
        int v6 = hold_port_v6(addr, 0);
        // GTEST_SKIP returns from the whole test, so without IPv6 the TIME_WAIT part below does
        // not run either.
        if (v6 < 0) GTEST_SKIP() << "no IPv6 loopback on this machine";
        sockaddr_in6 a{};
        socklen_t len = sizeof a;
        ::getsockname(v6, reinterpret_cast<sockaddr*>(&a), &len);
        uint16_t port = ntohs(a.sin6_port);
        EXPECT_FALSE(check_port_available(port).available) << port;
        ::close(v6);
    }

    // A port whose only socket is in TIME_WAIT: the server side closed first.
    // The listener allowed address reuse, as the gateway's own listen does.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without this option on the listener, Linux could refuse a later bind to the port while the
    // old connection is in TIME_WAIT, even to a socket that sets the option itself.
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in any_port{};
    any_port.sin_family = AF_INET;
    any_port.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&any_port), sizeof any_port), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    uint16_t port = port_of(listener);
    int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    int served = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(served, 0);
    ::close(listener);
    ::close(served);
    // The server's end must be closed clearly before the client's. The side that closes first goes
    // into TIME_WAIT; were that the client, the state would sit on the client's port and the
    // listener's port would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(client);
    // Gives the client's close time to arrive, which moves the server's end on into TIME_WAIT.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto r = check_port_available(port);
    EXPECT_TRUE(r.available);
    // A free port is its own suggestion.
    EXPECT_EQ(r.suggested_port, port);
}

TEST(Detect, PortEdges) {
    // Port 0 is not a port: never available, and a real port is suggested.
    auto zero = check_port_available(0);
    EXPECT_FALSE(zero.available);
    EXPECT_NE(zero.suggested_port, 0);

    // The top port held (here, or by another program on this machine, which
    // holds it all the same): nothing beyond 65535 is tried (no wrap to 0).
    int top = hold_port(INADDR_LOOPBACK, 65535, false);
    auto r = check_port_available(65535);
    if (top >= 0) ::close(top);
    EXPECT_FALSE(r.available);
    // With no higher port to offer, the answer names the busy port itself, so a caller must look
    // at available before using suggested_port.
    EXPECT_EQ(r.suggested_port, 65535);

    int free_port = hold_port(INADDR_LOOPBACK, 0, false);
    // Binding and closing again yields a port that was free a moment ago. No connection was
    // accepted on it, so nothing stays behind in TIME_WAIT.
    uint16_t p = port_of(free_port);
    ::close(free_port);
    auto f = check_port_available(p);
    EXPECT_TRUE(f.available);
    EXPECT_EQ(f.suggested_port, p);
}

TEST(Detect, PlatformRecord) {
    CommandTable t;
    register_commands(t);
    auto [ok, v] = call_now(t, test::context(), "detect_platform", Json::object());
    ASSERT_TRUE(ok);
    // The expected release is read from the running kernel, since a fixed text would hold on one
    // machine only.
    struct utsname u {};
    ::uname(&u);
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "os_version", "distribution"}));
    EXPECT_EQ(v["os"], "linux");
    EXPECT_EQ(v["os_version"], u.release);
    EXPECT_NE(v["arch"], "");
    EXPECT_NE(v["distribution"], "");
}

TEST(Detect, MajorVersion) {
    // The cases fix these rules: leading v letters are dropped, and the text up to the first dot
    // must be an unsigned 32-bit number, with a plus sign allowed. "v.22" leaves nothing before
    // the dot, and 99999999999 is beyond 4294967295, so both give nullopt.
    const std::pair<const char*, std::optional<uint32_t>> cases[] = {
        {"v22.12.0", 22},
        {"22.1", 22},
        {"vv23", 23},
        {"+24.0", 24},
        {"v21.9.0", 21},
        {"v.22", std::nullopt},
        {"latest", std::nullopt},
        {"", std::nullopt},
        {"v-1.0", std::nullopt},
        {"99999999999.0", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(major_version(text), want) << text;
}

// A folder of fake programs on PATH (shell scripts).
struct FakeBin {
    // A reference, so the Sandbox must outlive this object.
    const Sandbox& sb;
    fs::path dir;
    explicit FakeBin(Sandbox& s) : sb(s), dir(s.root() / "fakebin") {
        fs::create_directories(dir);
        s.set_env("PATH", dir.string());  // no machine programs: every probe meets a fake
    }
    // The interpreter is named by its full path because PATH holds nothing but fakes. For the same
    // reason a body may use shell builtins and absolute paths, but no bare program names.
    void add_at(const fs::path& where, const std::string& body) const {
        sb.write(where, "#!/bin/sh\n" + body + "\n");
        // A newly written file need not be executable, and a lookup on PATH would then pass it
        // over.
        fs::permissions(where, fs::perms::owner_all);
    }
    void add(const std::string& name, const std::string& body) const { add_at(dir / name, body); }
};

TEST(Detect, Git) {
    struct Case {
        const char* script;
        OJson want;
    };
    // A leading "git version " and outer blanks are taken off. A run that succeeds without
    // printing still counts as installed, with a null version, while a failing exit code discards
    // even a well-formed version line.
    const Case cases[] = {
        {"echo 'git version 2.39.2'", {{"installed", true}, {"version", "2.39.2"}, {"meets_requirement", true}}},
        {"echo '  2.40.0.windows.1  '",
         {{"installed", true}, {"version", "2.40.0.windows.1"}, {"meets_requirement", true}}},
        {"exit 0", {{"installed", true}, {"version", nullptr}, {"meets_requirement", true}}},
        {"echo 'git version 2'; exit 1", {{"installed", false}, {"version", nullptr}, {"meets_requirement", false}}},
    };
    for (const auto& c : cases) {
        Sandbox sb;
        FakeBin bin(sb);
        bin.add("git", c.script);
        EXPECT_EQ(encode(check_dependency(test::paths(), *real_clock(), "git")), c.want) << c.script;
    }
}

TEST(Detect, UnknownNamesRunNothing) {
    Sandbox sb;
    FakeBin bin(sb);
    fs::path ran = sb.root() / "ran";
    // This git leaves a file behind when it runs, so the absence of the file at the end shows that
    // no name led to it. "Git" is the name that would reach it if case were ignored.
    bin.add("git", "echo > '" + ran.string() + "'");
    for (const char* name : {"Git", "docker", "", "NODE"}) {
        EXPECT_EQ(encode(check_dependency(test::paths(), *real_clock(), name)),
                  (OJson{{"installed", false}, {"version", nullptr}, {"meets_requirement", false}}))
            << name;
    }
    EXPECT_FALSE(fs::exists(ran));
}

TEST(Detect, Node) {
    struct Case {
        const char* what;
        const char* deployed;  // script body of the deployed node; nullptr: none deployed
        const char* system;    // script body of the node on PATH; nullptr: none
        OJson want;
    };
    auto rec = [](bool inst, OJson ver, bool meets, bool sys) {
        return OJson{{"installed", inst}, {"version", ver}, {"meets_requirement", meets}, {"system_available", sys}};
    };
    // A deployed node that answers supplies the version, and it alone can meet the requirement,
    // from major 22 on. A node on PATH counts from 22 too, but sets system_available instead. With
    // 20 deployed and 22 on PATH the record therefore says v20.18.0, requirement not met, system
    // available. A system 18 alone counts as not installed at all.
    const Case cases[] = {
        {"deployed 20, system 22", "echo v20.18.0", "echo v22.1.0", rec(true, "v20.18.0", false, true)},
        {"deployed 22, no system", "echo v22.12.0", nullptr, rec(true, "v22.12.0", true, false)},
        {"none deployed, system 18", nullptr, "echo v18.0.0", rec(false, nullptr, false, false)},
        {"none deployed, system 22", nullptr, "echo v22.3.0", rec(true, "v22.3.0", false, true)},
        {"deployed node broken, system 23", "exit 9", "echo v23.0.0", rec(true, "v23.0.0", false, true)},
        {"deployed 21 is too old", "echo v21.9.0", nullptr, rec(true, "v21.9.0", false, false)},
    };
    for (const auto& c : cases) {
        Sandbox sb;
        FakeBin bin(sb);
        // The v1 in the folder name plays no part in the answer; the version comes from what the
        // script prints.
        if (c.deployed) bin.add_at(sb.home() / "vnqkorvex/tools/node-v1-linux-x64/bin/node", c.deployed);
        if (c.system) bin.add("node", c.system);
        EXPECT_EQ(encode(check_dependency(test::paths(), *real_clock(), "node")), c.want) << c.what;
    }
}

TEST(Detect, Korvex) {
    Sandbox sb;
    sb.set_env("PATH", (sb.root() / "empty").string());
    EXPECT_FALSE(check_dependency(test::paths(), *real_clock(), "korvex").installed);
    test::make_korvex_layout(sb);
    // The outer blanks must be gone from the reported version.
    sb.set_env("KORVEX_FAKE_VERSION", "  2026.3.0  ");
    auto r = encode(check_dependency(test::paths(), *real_clock(), "korvex"));
    EXPECT_EQ(r, (OJson{{"installed", true}, {"version", "2026.3.0"}, {"meets_requirement", true}}));
}

TEST(Detect, AHangingProbeIsEndedAtTheLimit) {
    // The limit is read on the call's clock, which stands still here until the
    // test moves it: the probe is ended when the limit is reached and not
    // before, however slowly the machine runs it.
    auto clock = std::make_shared<test::FakeClock>();
    Sandbox sb;
    FakeBin bin(sb);
    const fs::path pid_file = sb.root() / "git.pid";
    // The process id goes to a second file that is then renamed, so git.pid is complete as soon as
    // it exists. exec puts sleep in the shell's place under the same id, so the id written by the
    // script is that of the process that hangs.
    bin.add("git", "echo 'git version 9'; echo $$ > '" + pid_file.string() + ".new'; /bin/mv '" + pid_file.string() +
                       ".new' '" + pid_file.string() + "'; exec /bin/sleep 600");
    // check_dependency blocks until the probe ends, so it runs on another thread while this one
    // moves the clock.
    auto result = std::async(std::launch::async, [&] { return check_dependency(test::paths(), *clock, "git"); });
    for (int i = 0; i < 6000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!fs::exists(pid_file)) {
        // The future of std::async waits in its destructor. Without this step the clock would
        // stand still and leaving the test could block forever.
        clock->advance(kProbeTimeLimit);
        FAIL() << "the probe did not start";
    }
    clock->advance(kProbeTimeLimit - std::chrono::seconds(1));
    // The clock stands one second short of the limit. These 200 ms are real time, in which a probe
    // measured on the wrong clock or against a shorter limit could end.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "ended before the limit";
    clock->advance(std::chrono::seconds(1));
    auto r = result.get();
    EXPECT_FALSE(r.installed);
    pid_t pid = std::stoi(Sandbox::read(pid_file));
    // Signal 0 only asks whether the process exists. A killed child that nobody has waited for
    // would still exist, so -1 shows that it was reaped as well.
    EXPECT_EQ(::kill(pid, 0), -1) << "the hanging probe still runs";
}

// check_dependency has a serial thread of its own: while a git that hangs
// holds it, the quick sync commands behind the window's controls (the settings
// read, the cancel) are answered; the probe ends at its time limit, on the
// call's clock, and the probes behind it follow in order.
TEST(Detect, AHungProbeHoldsUpNoQuickCommand) {
    Sandbox sb;
    FakeBin bin(sb);
    const fs::path started = sb.root() / "started";
    bin.add("git", "echo > '" + started.string() + "'; exec /bin/sleep 600");
    auto clock = std::make_shared<test::FakeClock>();
    Context ctx = test::context();
    ctx.clock = clock;
    CommandTable table;
    // Settings, downloads and version comparison are commands of other groups, so the whole table
    // is needed here.
    register_all_commands(table);
    Dispatcher d(std::move(table), std::make_shared<const Context>(ctx));

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> answered;
    // The returned callback runs after record has returned, so it keeps its own copy of what. The
    // mutex guards answered because answers can come from more than one thread.
    auto record = [&](std::string what) {
        return [&, what](bool ok, const OJson& v) {
            std::lock_guard lock(mu);
            answered.push_back(what + (ok ? " " + v.dump() : " failed"));
            cv.notify_all();
        };
    };
    d.invoke("check_dependency", R"({"name":"git"})", record("git"));
    d.invoke("check_dependency", R"({"name":"other"})", record("other"));
    // Waits until git really runs, so that the quick commands meet an occupied probe thread and
    // not one that has yet to start.
    for (int i = 0; i < 6000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(started));
    d.invoke("get_app_settings", "{}", record("settings"));
    d.invoke("cancel_download", "{}", record("cancel"));
    d.invoke("compare_versions", R"({"a":"1.0.0","b":"2.0.0"})", record("compare"));
    {
        std::unique_lock lock(mu);
        // Three answers are all that can come now: the clock stands still, so git does not reach
        // its limit, and the second check waits behind it.
        cv.wait_for(lock, std::chrono::seconds(60), [&] { return answered.size() >= 3; });
        EXPECT_EQ(answered, (std::vector<std::string>{R"(settings {"close_to_tray":true,"news_push_enabled":true})",
                                                      "cancel null", "compare -1"}));
    }
    // Reaching the limit ends git and lets the second check run. After join the answers are read
    // without the lock.
    clock->advance(kProbeTimeLimit);
    d.join();
    const std::string none = R"({"installed":false,"version":null,"meets_requirement":false})";
    ASSERT_EQ(answered.size(), 5u);
    EXPECT_EQ(answered[3], "git " + none);
    // An unknown name starts no program, yet its answer still comes after git's because both
    // checks share one queue.
    EXPECT_EQ(answered[4], "other " + none);
}

}  // namespace
}  // namespace halvane::detect
