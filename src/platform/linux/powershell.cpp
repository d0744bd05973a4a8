/*
 * Resolves pwsh to a full path through the program's PATH, falling back to the bare name.
 */
#include "platform/powershell.hpp"

#include <cstdlib>

#include "core/program_path.hpp"
#include "platform/process.hpp"

namespace halvane::platform {

std::string powershell_program() {
    if (auto found = find_program("pwsh", program_path::get_or_empty())) return found->string();
    return "pwsh";
}

}  // namespace halvane::platform
