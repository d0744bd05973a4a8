// Lists which commands of the full command table are registered, and checks
// the mode of every registered one.
#include <map>

#include <gtest/gtest.h>

#include "core/command.hpp"

namespace halvane {
namespace {

// The whole command table: name and mode. Sync 29, async 51.
const std::vector<std::pair<std::string, Mode>>& full_table() {
    // Built on the first call and shared afterwards. A vector keeps the order written here, which
    // is also the order in which missing names are printed. The 51 async commands in the count
    // above are 48 marked Async plus the three marked Blocking: get_system_resources, run_doctor
    // and install_skill.
    static const std::vector<std::pair<std::string, Mode>> t = {
        {"greet", Mode::Sync},
        {"get_home_dir", Mode::Sync},
        {"get_disk_info", Mode::Sync},
        {"open_directory", Mode::Sync},
        {"request_exit", Mode::Sync},
        {"get_app_version", Mode::Sync},
        {"get_platform_key", Mode::Sync},
        {"is_devtools_enabled", Mode::Sync},
        {"is_skip_npm_install", Mode::Sync},
        {"cancel_download", Mode::Sync},
        {"get_app_settings", Mode::Sync},
        {"set_app_setting", Mode::Sync},
        {"get_installer_language", Mode::Sync},
        {"set_installer_language", Mode::Sync},
        {"detect_platform", Mode::Sync},
        {"check_dependency", Mode::Sync},
        {"check_port_available", Mode::Sync},
        {"is_korvex_deployed", Mode::Sync},
        {"get_temp_dir", Mode::Sync},
        {"install_update", Mode::Sync},
        {"compare_versions", Mode::Sync},
        {"generate_nivid", Mode::Sync},
        {"get_device_id", Mode::Sync},
        {"get_cached_nivid", Mode::Sync},
        {"get_union_id_cmd", Mode::Sync},
        {"analytics_store_append", Mode::Sync},
        {"analytics_store_read_pending", Mode::Sync},
        {"analytics_store_clear", Mode::Sync},
        {"is_skill_installed", Mode::Sync},
        {"get_install_path", Mode::Async},
        {"save_install_path", Mode::Async},
        {"get_gateway_token", Mode::Async},
        {"get_configured_model", Mode::Async},
        {"get_config_gateway_port", Mode::Async},
        {"update_gateway_port", Mode::Async},
        {"is_ai_auth_configured", Mode::Async},
        {"start_gateway", Mode::Async},
        {"stop_gateway", Mode::Async},
        {"restart_gateway", Mode::Async},
        {"check_gateway_status", Mode::Async},
        {"open_dashboard", Mode::Async},
        {"get_korvex_version", Mode::Async},
        {"get_system_resources", Mode::Blocking},
        {"run_onboard", Mode::Async},
        {"run_doctor", Mode::Blocking},
        {"run_install_script", Mode::Async},
        {"silent_install_node", Mode::Async},
        {"silent_install_korvex", Mode::Async},
        {"ensure_path_env", Mode::Async},
        {"setup_shell_integration", Mode::Async},
        {"get_shell_integration_status", Mode::Async},
        {"open_terminal", Mode::Async},
        {"cleanup_korvex", Mode::Async},
        {"download_to_file", Mode::Async},
        {"verify_local_file_hash", Mode::Async},
        {"test_network_speed", Mode::Async},
        {"check_url_reachable", Mode::Async},
        {"fetch_cdn_manifest", Mode::Async},
        {"verify_api_key", Mode::Async},
        {"check_update_vinfo", Mode::Async},
        {"download_update", Mode::Async},
        {"fetch_popup_config", Mode::Async},
        {"send_ga4_event", Mode::Async},
        {"send_beaconry", Mode::Async},
        {"list_channels", Mode::Async},
        {"get_channels_status", Mode::Async},
        {"add_channel", Mode::Async},
        {"remove_channel", Mode::Async},
        {"get_channel_logs", Mode::Async},
        {"write_channel_config", Mode::Async},
        {"launch_channel_login", Mode::Async},
        {"list_plugins", Mode::Async},
        {"install_channel_plugin", Mode::Async},
        {"enable_channel_plugin", Mode::Async},
        {"disable_channel_plugin", Mode::Async},
        {"uninstall_channel_plugin", Mode::Async},
        {"tessaly_search", Mode::Async},
        {"tessaly_get_detail", Mode::Async},
        {"tessaly_get_readme", Mode::Async},
        {"install_skill", Mode::Blocking},
    };
    return t;
}

TEST(CommandTable, RegisteredCommandsBelongToTheTableWithTheirModes) {
    // Stops the test at once if the list has grown or shrunk, because the printed summary and the
    // final sum both use the fixed number 80. Adding a command means changing those places
    // together with the list.
    ASSERT_EQ(full_table().size(), 80u);
    CommandTable table;
    register_all_commands(table);
    // A copy keyed by name, used for the reverse lookup further down; the loop over the vector
    // goes from the list to the registered commands.
    std::map<std::string, Mode> expected(full_table().begin(), full_table().end());
    std::vector<std::string> missing;
    for (const auto& [name, mode] : full_table()) {
        // The limits are the lengths found in the list itself: "greet" has 5 characters, and
        // "analytics_store_read_pending" and "get_shell_integration_status" have 28. A longer or
        // shorter new name needs new limits.
        EXPECT_GE(name.size(), 5u);
        EXPECT_LE(name.size(), 28u);
        // Gives a null pointer for a name that is not registered, so the mode may only be read
        // after the check below.
        const CommandSpec* spec = table.find(name);
        if (!spec) {
            // An absent command is noted, not failed; continue skips the mode check, which would
            // dereference the null pointer.
            missing.push_back(name);
            continue;
        }
        // Blocking commands are async commands whose work runs on the blocking pool.
        bool sync_expected = mode == Mode::Sync;
        // Compares only sync against not sync. run_doctor is Blocking in the list and passes if
        // registered as Async or Blocking, but fails if registered as Sync.
        EXPECT_EQ(spec->mode == Mode::Sync, sync_expected) << name;
    }
    // The other direction: a command registered under a name the list does not have fails here,
    // for example after a typing error in a registration.
    for (const auto& name : table.names()) EXPECT_TRUE(expected.contains(name)) << name << " is not a command";
    std::string list;
    for (auto& m : missing) list += " " + m;
    // Printed on passing runs too, as a progress report. With 70 commands registered it would say
    // 70 of 80 and name the other ten, and the sum checked next would be 70 + 10.
    std::cout << "registered " << table.size() << " of 80 commands; not yet registered:" << list << "\n";
    // Commands of families that are not built yet are listed above.
    EXPECT_EQ(table.size() + missing.size(), 80u);
}

}  // namespace
}  // namespace halvane
