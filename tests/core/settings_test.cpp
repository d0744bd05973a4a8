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

// The maker settings without a value, in their fixed order, whatever the
// build gives: each set one counts as present, each cleared one as missing.
TEST(Settings, MissingMakerSettings) {
    Settings s;
    for (auto name : settings::maker_setting_names()) s.set(name, "http://127.0.0.1:9/");
    EXPECT_EQ(settings::missing_maker_settings(s), std::vector<std::string>{});
    s.set("SUPPORT_EMAIL", std::nullopt).set("MAKER_FILE_SERVER", "").set("ANALYTICS_API_SECRET", std::nullopt);
    EXPECT_EQ(settings::missing_maker_settings(s),
              (std::vector<std::string>{"MAKER_FILE_SERVER", "SUPPORT_EMAIL", "ANALYTICS_API_SECRET"}));
}

// The folders are read once; the derived ones follow the XDG rules, and our
// own code sees a context's folders even when the environment moves on.
TEST(Paths, ReadOnceFromTheEnvironment) {
    test::Sandbox sb;
    sb.set_env("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
    sb.set_env("XDG_CONFIG_HOME", (sb.root() / "cfg").string());
    Paths p = Paths::from_environment();
    EXPECT_EQ(p.home, sb.home().string());
    EXPECT_EQ(p.profile, sb.home().string());
    EXPECT_EQ(p.data_home, sb.home() / ".local/share");
    EXPECT_EQ(p.app_data, sb.home() / ".local/share" / "com.quollen.korvex");
    EXPECT_EQ(p.logs, sb.home() / ".local/share" / "com.quollen.korvex" / "logs");
    EXPECT_EQ(p.config_home, sb.root() / "cfg");
    EXPECT_EQ(p.temp, sb.root() / "tmp");
    EXPECT_EQ(p.registry_file, sb.root() / "registry-user.json");

    Context ctx = test::context();
    ctx.paths.home = (sb.root() / "other-home").string();
    sb.set_env("HOME", "/nowhere");
    auto [ok, home] = test::call_command("get_home_dir", Json::object(), ctx);
    EXPECT_TRUE(ok);
    EXPECT_EQ(home, OJson((sb.root() / "other-home").string()));
}

}  // namespace
}  // namespace halvane
