// The fake AI providers, event-report server and collect endpoint of
// tests/fixtures/telemetry/server.mjs, with access to what they recorded.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "platform/http.hpp"
#include "support/fake_http_server.hpp"
#include "support/sandbox.hpp"

namespace halvane::test {

class RecordingServer {
public:
    RecordingServer() : server_({}, "telemetry/server.mjs") {}

    std::string url(const std::string& path) const { return server_.url(path); }
    int port() const { return server_.port(); }

    // Every recorded request: {method, url, headers: [name, value, ...], body, body_b64}.
    Json records() const { return Json::parse(get("/__log")); }
    void clear() const { get("/__log?clear=1"); }
    // One control value, e.g. set("collect_status", "400").
    void set(const std::string& name, const std::string& value) const { get("/__set?" + name + "=" + value); }

    // The header values of one name in a record, in arrival order.
    static std::vector<std::string> header_values(const Json& record, const std::string& name) {
        std::vector<std::string> out;
        const auto& h = record["headers"];
        for (size_t i = 0; i + 1 < h.size(); i += 2) {
            std::string n = h[i].get<std::string>();
            for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (n == name) out.push_back(h[i + 1].get<std::string>());
        }
        return out;
    }

private:
    std::string get(const std::string& path) const {
        auto client = http::Client::build({});
        http::Request r;
        r.url = server_.url(path);
        auto resp = client->fetch(r);
        EXPECT_TRUE(resp.has_value());
        return resp ? resp->body : "";
    }

    FakeHttpServer server_;
};

// A test suite sharing one recording server (started once for the suite, its
// log cleared before each test), with a sandbox for each test. `Suite` is the
// deriving fixture, so that every suite has its own server.
template <class Suite>
class WithRecordingServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new RecordingServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { server_->clear(); }

    Sandbox sb_;
    // The calls' context: a test sets the endpoint settings it needs here.
    Context ctx_ = context();
    static inline RecordingServer* server_ = nullptr;
};

// An address on 127.0.0.1 where nothing listens.
inline std::string closed_loopback_url(const std::string& path) {
    return "http://127.0.0.1:1" + path;
}

}  // namespace halvane::test
