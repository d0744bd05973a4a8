#include "core/settings.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace halvane {
namespace {

// The environment counts once, when the settings are built; a value set on
// a copy changes that copy only.
TEST(Settings, EnvironmentAtBuildTimeAndValuesSetOnACopy) {
    test::Sandbox sb;
    const Settings defaults;
    sb.set_env("HALVANE_NPM_REGISTRY", "http://127.0.0.1:9/env/");
    sb.set_env("HALVANE_EVENT_REPORT_URL", "");  // empty: the build default stays
    Settings s = Settings::from_environment();
    sb.set_env("HALVANE_NPM_REGISTRY", "http://127.0.0.1:9/later/");
    EXPECT_EQ(s.get("NPM_REGISTRY"), "http://127.0.0.1:9/env/");
    EXPECT_EQ(s.get("EVENT_REPORT_URL"), defaults.get("EVENT_REPORT_URL"));
    EXPECT_EQ(defaults.get("NPM_REGISTRY"), Settings().get("NPM_REGISTRY"));

    Settings copy = s;
    copy.set("NPM_REGISTRY", "http://127.0.0.1:9/set/").set("PROVIDER_OPENAI_BASE", std::nullopt);
    EXPECT_EQ(copy.get("NPM_REGISTRY"), "http://127.0.0.1:9/set/");
    EXPECT_EQ(copy.get("PROVIDER_OPENAI_BASE"), std::nullopt);  // not configured, whatever the default
    copy.set("NPM_REGISTRY", "");
    EXPECT_EQ(copy.get("NPM_REGISTRY"), std::nullopt);
    EXPECT_EQ(s.get("NPM_REGISTRY"), "http://127.0.0.1:9/env/");
    EXPECT_EQ(s.get("NO_SUCH_SETTING"), std::nullopt);
}

}  // namespace
}  // namespace halvane
