// How this platform names executable files and writes a PATH value.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halvane::platform {

// The file name of an executable program: "node" -> "node" here.
std::string executable_name(std::string_view base);

// The separator between the entries of a PATH value (':' here).
char path_list_separator();

// Splits a PATH value into its entries (empty entries kept; surrounding
// double quotes removed).
std::vector<std::string> split_path_list(std::string_view value);

}  // namespace halvane::platform
