// The POSIX library through its exported functions, against a server on
// 127.0.0.1 (the test hook aims ports 80 and 443 there).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beaconry.h"
#include "loopback_server.hpp"
#include "test_hooks.h"

namespace {

using beaconry::testing::LoopbackServer;

// Runs the library's exported calls against a local server and checks the return code, the log
// lines and the raw bytes that arrived. A typical test builds a server, then an Aim that points
// the library at its ports, then a log capture. They are destroyed in reverse order, so the log
// sink is detached and the ports are reset before the server stops. Fixed inputs and whole-string
// comparisons pin down the wire format and the log text.
class CapturedLog {
public:
    CapturedLog() { beaconry_test_log_sink(&CapturedLog::sink, this); }
    ~CapturedLog() { beaconry_test_log_sink(nullptr, nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Matches a whole line, not a part of one, so the expected text must include the prefix and
    // any leading spaces. The loop runs over a copy taken under the lock.
    bool has(const std::string& line) {
        for (const auto& l : lines()) {
            if (l == line) return true;
        }
        return false;
    }

private:
    // Static, with the object passed back through the pointer registered in the constructor. The
    // lock is needed because calls on several threads may log at the same time.
    static void sink(const char* line, void* self) {
        auto* log = static_cast<CapturedLog*>(self);
        std::lock_guard<std::mutex> lock(log->mutex_);
        log->lines_.emplace_back(line);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Aims the library at the loopback ports for one test.
struct Aim {
    Aim(int http_port, int https_port, int timeout_divisor = 1) {
        beaconry_test_loopback(http_port, https_port, timeout_divisor);
    }
    // Passes zero ports and a divisor of 1, so one test's settings are not left in place for the
    // next.
    ~Aim() { beaconry_test_loopback(0, 0, 1); }
};

const char kBody[] =
    R"({"v":"1.3.6.0","a":18,"u":1111,"p":"0123456789ABCDEF0123456789ABCDEF","m":3,"k":"d2455554d75c6bff"})";

int send_vector_report() {
    return SendReport(u"events.example.test", u"/api/report", u"1.3.6", u"0123456789ABCDEF0123456789ABCDEF", u"1111", 3,
                      18);
}

TEST(BeaconryLoopback, ReportArrivesExactlyAndAnyStatusCounts) {
    for (int status : {200, 404, 500}) {
        // A new server for each status, so exactly one recorded request is expected per round.
        LoopbackServer server(LoopbackServer::Mode::answer, status);
        // The other port refuses connections, so a report sent there would fail instead of passing
        // unnoticed.
        Aim aim(server.port(), LoopbackServer::closed_port());
        CapturedLog log;
        EXPECT_EQ(send_vector_report(), 0) << status;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        const std::string expected = std::string("POST /api/report HTTP/1.1\r\n") +
                                     "Host: events.example.test\r\n"
                                     "User-Agent: Korvex-NSIS/1.0\r\n"
                                     "Connection: close\r\n"
                                     "Content-Type: application/json\r\n"
                                     "Content-Length: " +
                                     std::to_string(sizeof kBody - 1) + "\r\n\r\n" + kBody;
        EXPECT_EQ(requests[0], expected);
        EXPECT_TRUE(log.has("[beaconry] HTTP response status=" + std::to_string(status) + " for /api/report"));
        EXPECT_EQ(log.lines().back(), "[beaconry] SendReport returning 0");
    }
}

TEST(BeaconryLoopback, InstallReportIsAPlainGet) {
    LoopbackServer server(LoopbackServer::Mode::answer, 204);
    Aim aim(server.port(), LoopbackServer::closed_port());
    CapturedLog log;
    EXPECT_EQ(SendSemInstallReport(u"stats.example.test", u"/api/behavior/clientinstall", u"1.3", u"ABC", u"u1", u"",
                                   u"b\u00e9", 18, 0),
              0);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0],
              "GET /api/behavior/clientinstall?aid=18&ver=1.3.0.0&nivid=ABC&uid=u1&ouid=&bdid=b%C3%A9 HTTP/1.1\r\n"
              "Host: stats.example.test\r\n"
              "User-Agent: Korvex-NSIS/1.0\r\n"
              "Connection: close\r\n\r\n");
    EXPECT_EQ(log.lines().back(),
              "[beaconry] send_http_get: ret=0 for "
              "/api/behavior/clientinstall?aid=18&ver=1.3.0.0&nivid=ABC&uid=u1&ouid=&bdid=b%C3%A9");
}

TEST(BeaconryLoopback, RefusedInputsNeverReachTheServer) {
    LoopbackServer server;
    // Both ports lead to the same server, so a connection on either would be recorded.
    Aim aim(server.port(), server.port());
    CapturedLog log;
    // Three inputs that must be refused: a null bdid here, then a user value that is not a number,
    // then a version 64 characters long.
    EXPECT_EQ(SendSemInstallReport(u"h", u"/i", u"1", u"N", u"u", u"o", nullptr, 18, 0), -1);
    EXPECT_TRUE(log.has("[beaconry]   bdid=(null)"));
    EXPECT_EQ(SendReport(u"h", u"/p", u"1", u"N", u"x1", 3, 18), -1);
    EXPECT_EQ(SendReport(u"h", u"/p", std::u16string(64, u'1').c_str(), u"N", u"1", 3, 18), -1);
    // Gives the server's thread time to record a stray connection; without the pause the list
    // could be empty merely because it was read too soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(server.requests().empty());
}

TEST(BeaconryLoopback, ClosedPortFails) {
    // Taken once and used for both ports, so the report and the install request each meet a
    // refused connection.
    const int closed = LoopbackServer::closed_port();
    Aim aim(closed, closed);
    CapturedLog log;
    EXPECT_EQ(send_vector_report(), -1);
    EXPECT_TRUE(log.has("[beaconry] WinHttpSendRequest FAILED err=111")) << log.lines().back();
    EXPECT_EQ(log.lines().back(), "[beaconry] SendReport returning -1");
    EXPECT_EQ(SendSemInstallReport(u"h", u"/i", u"1", u"N", u"u", u"o", u"b", 18, 0), -1);
    EXPECT_TRUE(log.has("[beaconry] send_http_get WinHttpSendRequest FAILED err=111"));
}

// With the time-outs scaled down by 10 the receive step gives up after 0.5 s.
void expect_receive_timeout(int timeout_divisor) {
    LoopbackServer server(LoopbackServer::Mode::never_answer);
    Aim aim(server.port(), server.port(), timeout_divisor);
    CapturedLog log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send_vector_report(), -1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(log.has("[beaconry] WinHttpReceiveResponse FAILED err=110"));
    // Only a lower bound is checked, so a slow machine does not fail the test: 500 ms with a
    // divisor of 10, 5000 ms with 1.
    EXPECT_GE(elapsed, std::chrono::milliseconds(5000 / timeout_divisor));
    // The server records before it holds the connection, which shows that the failure came after
    // the request was delivered. A failed ASSERT leaves this helper, and the indexing below is
    // skipped.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_NE(server.requests()[0].find(kBody), std::string::npos);
}

TEST(BeaconryLoopback, SilentServerTimesOut) {
    expect_receive_timeout(10);
}

TEST(BeaconryLoopback, SlowSilentServerTimesOutWithTheRealTimeouts) {
    expect_receive_timeout(1);
}

TEST(BeaconryLoopback, HttpsIsNotSpokenByThisBuild) {
    LoopbackServer server;
    // The server sits on the HTTPS port, which the final argument 1 below selects. The empty
    // request list then shows that the call failed without connecting to it.
    Aim aim(LoopbackServer::closed_port(), server.port());
    CapturedLog log;
    EXPECT_EQ(SendSemInstallReport(u"h", u"/i", u"1", u"N", u"u", u"o", u"b", 18, 1), -1);
    EXPECT_TRUE(log.has("[beaconry] send_http_get WinHttpOpenRequest FAILED err=93"));
    EXPECT_TRUE(server.requests().empty());
}

TEST(BeaconryLoopback, ConcurrentCallsShareNothing) {
    LoopbackServer server;
    Aim aim(server.port(), server.port());
    CapturedLog log;
    std::vector<std::thread> threads;
    // 99 is neither of the results the tests expect, 0 and -1, so an element that no thread wrote
    // would show. Each thread writes its own element and the vector is not resized, so no lock is
    // needed.
    std::vector<int> results(8, 99);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i, &results] {
            const std::u16string nivid = u"N" + std::u16string(1, static_cast<char16_t>(u'0' + i));
            results[i] = SendReport(u"h", u"/p", u"1", nivid.c_str(), u"1", i, 18);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(results, std::vector<int>(8, 0));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        // Ties two arguments of one call together: call 3 must give p N3 next to m 3. Had calls
        // mixed their data, the pair would be missing or appear twice. The requests may arrive in
        // any order, so all are searched.
        const std::string member = ",\"p\":\"N" + std::to_string(i) + "\",\"m\":" + std::to_string(i) + ",";
        int found = 0;
        for (const auto& r : requests) found += r.find(member) != std::string::npos;
        EXPECT_EQ(found, 1) << member;
    }
}

}  // namespace
