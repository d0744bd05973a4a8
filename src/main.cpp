// Program entry.
#include <cstdio>

#include "core/command.hpp"
#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "platform/paths.hpp"

int main() {
    using namespace halvane;
    log::Options opts;
    opts.log_dir = platform::log_dir();
    log::init(opts);
    CommandTable table;
    register_all_commands(table);
    log::get("korvex_app_lib").info("[startup] Halvane {} with {} commands", HALVANE_VERSION, table.size());
    return 0;
}
