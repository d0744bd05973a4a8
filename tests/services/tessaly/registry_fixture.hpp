// Shared set-up of the skill-registry tests: one fake registry per suite,
// a sandbox, a context whose skill-registry client points at the registry, a clock that records the
// retry waits instead of sleeping, and the diagnostics captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "services/tessaly/provider.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_registry.hpp"
#include "support/sandbox.hpp"

namespace halvane::tessaly::testing {

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

class RegistryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registry_ = new test::FakeRegistry(); }
    static void TearDownTestSuite() {
        delete registry_;
        registry_ = nullptr;
    }
    void SetUp() override {
        registry_->reset();
        use_clock(std::make_shared<test::FakeClock>());
    }
    void TearDown() override {
        if (capturing_) stderr_text();
    }

    // A fresh provider whose retry waits run on `clock` (sleeps on a fake
    // clock return at once and are recorded).
    void use_clock(std::shared_ptr<const Clock> clock) {
        ProviderConfig config{registry_->origin(), registry_->origin()};
        config.clock = clock;
        clock_ = std::dynamic_pointer_cast<const test::FakeClock>(clock);
        provider_ = std::make_shared<TessalyProvider>(std::move(config));
        ctx_.skill_registry = provider_;
    }

    void capture_stderr() {
        ::testing::internal::CaptureStderr();
        capturing_ = true;
    }
    std::vector<std::string> stderr_lines() { return lines_of(stderr_text()); }
    std::string stderr_text() {
        capturing_ = false;
        return ::testing::internal::GetCapturedStderr();
    }

    // The URLs (path and query) of the requests the registry saw.
    std::vector<std::string> request_urls() const {
        std::vector<std::string> out;
        for (const auto& r : registry_->requests()) out.push_back(r["url"].get<std::string>());
        return out;
    }

    static Json status(int code, Json headers = Json::object(), std::string body = "{}") {
        return Json{{"status", code}, {"headers", std::move(headers)}, {"body", std::move(body)}};
    }

    static test::FakeRegistry* registry_;
    test::Sandbox sb_;
    // What the commands are called with (test::call_command(name, args, ctx_)).
    Context ctx_ = test::context();
    std::shared_ptr<const test::FakeClock> clock_;
    std::shared_ptr<TessalyProvider> provider_;
    bool capturing_ = false;
};

inline test::FakeRegistry* RegistryTest::registry_ = nullptr;

}  // namespace halvane::tessaly::testing
