// The official Korvex install script: fetched from the configured endpoint
// into a uniquely named file in the private temporary folder, run with
// PowerShell ("ps1") or bash ("sh"), its output passed to the page once it
// has ended, and the file removed again.
//
// Threads: any thread but the GTK main thread: the call waits for the
// script's download and for the whole run of the script.
#pragma once

#include <string>
#include <vector>

#include "core/command.hpp"
#include "platform/context.hpp"

namespace halvane::cli {

// Runs the script of `type` ("ps1" or "sh") from the KORVEX_INSTALL_SCRIPT_URL
// setting with `flags`; true when it succeeded, else the text the page shows.
Result<bool> run_install_script(const Context& ctx, const std::string& type, const std::vector<std::string>& flags);

}  // namespace halvane::cli
