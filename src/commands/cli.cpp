#include "commands/cli.hpp"

#include "commands/config_files.hpp"

namespace halvane::cli {

void register_config_commands(CommandTable& table) {
    table.add("get_install_path", Mode::Async, [](const Args&) -> Outcome {
        auto p = config::read_install_path();
        return p ? OJson(*p) : OJson(nullptr);
    });
    table.add("save_install_path", Mode::Async, [](const Args& a) -> Outcome {
        auto path = a.get<std::string>("installPath");
        if (auto r = config::save_install_path(path); !r) return fail(r.error());
        return ok_null();
    });
    table.add("get_gateway_token", Mode::Async, [](const Args&) -> Outcome {
        auto t = config::get_gateway_token();
        if (!t) return fail(t.error());
        return OJson(*t);
    });
    table.add("get_configured_model", Mode::Async, [](const Args&) -> Outcome {
        auto m = config::get_configured_model();
        if (!m) return fail(m.error());
        return *m ? (*m)->to_json() : OJson(nullptr);
    });
    table.add("get_config_gateway_port", Mode::Async,
              [](const Args&) -> Outcome { return OJson(config::read_gateway_port()); });
    table.add("update_gateway_port", Mode::Async, [](const Args& a) -> Outcome {
        auto port = a.get<uint16_t>("port");
        if (auto r = config::update_gateway_port(port); !r) return fail(r.error());
        return ok_null();
    });
    table.add("is_ai_auth_configured", Mode::Async, [](const Args&) -> Outcome {
        auto r = config::is_ai_auth_configured();
        if (!r) return fail(r.error());
        return OJson(*r);
    });
}

}  // namespace halvane::cli
