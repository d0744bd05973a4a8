#include "platform/process.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/sandbox.hpp"

namespace halvane::platform {
namespace {

// Lists the descriptors the shell itself holds (the folder that the pattern
// reads is closed again before the test of each entry).
const std::string kListOwnDescriptors = R"(for f in /proc/$$/fd/*; do if [ -e "$f" ]; then echo "${f##*/}"; fi; done)";

// Descriptors held here without close-on-exec (as a library or a stream may
// open them) never reach a child, tracked or detached.
TEST(Process, ChildrenSeeOnlyTheirStandardStreams) {
    test::Sandbox sb;
    int file = ::open((sb.root() / "held").c_str(), O_CREAT | O_WRONLY, 0600);
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    int pipe_fds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipe_fds), 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(sock, 0);

    SpawnOptions list;
    list.argv = {"/bin/sh", "-c", kListOwnDescriptors};
    auto r = run_capture(list);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->success()) << r->err;
    EXPECT_EQ(r->out, "0\n1\n2\n");

    auto out = sb.root() / "detached.txt";
    SpawnOptions detached;
    detached.argv = {"/bin/sh", "-c", "exec >\"$1.part\"; " + kListOwnDescriptors + "; mv \"$1.part\" \"$1\"", "sh",
                     out.string()};
    auto pid = spawn_detached(detached);
    ASSERT_TRUE(pid) << pid.error();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream f(out);
    std::stringstream text;
    text << f.rdbuf();
    EXPECT_EQ(text.str(), "0\n1\n2\n");

    for (int fd : {file, sock, pipe_fds[0], pipe_fds[1]}) ::close(fd);
}

}  // namespace
}  // namespace halvane::platform
