#include "platform/powershell.hpp"

#include <cstdlib>

#include "platform/process.hpp"

namespace halvane::platform {

std::string powershell_program() {
    const char* path = std::getenv("PATH");
    if (auto found = find_program("pwsh", path ? path : "")) return found->string();
    return "pwsh";
}

}  // namespace halvane::platform
