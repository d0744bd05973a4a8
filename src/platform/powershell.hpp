// The PowerShell program that runs ".ps1" scripts.
//
// Threads: any thread.
#pragma once

#include <string>

namespace halvane::platform {

// The program to start for a PowerShell script: on Linux "pwsh" as found on
// PATH (the bare name when it is not installed, so that starting it fails
// with the system's "not found" error).
std::string powershell_program();

}  // namespace halvane::platform
