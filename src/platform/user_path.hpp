// The user's own PATH as the system keeps it: the value "Path" of the
// current-user key "Environment" in the registry store, a ";"-separated list
// stored as a string or an expandable string (whose %NAME% references expand
// when the value is used).
//
// On Linux every write of the value also regenerates a profile script under
// the application's data folder, sourced by one managed line in ~/.profile and
// ~/.bashrc (and ~/.bash_profile when it exists, ~/.zshrc and ~/.zprofile when
// zsh is the user's shell or they exist), so that a new login shell or
// terminal finds the folders. A value with nothing to export removes the
// script and every managed line.
//
// Threads: any thread; writes go through the registry store's lock.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/registry.hpp"

namespace halvane::platform {

inline constexpr const char* kUserEnvironmentKey = "Environment";
inline constexpr const char* kUserPathName = "Path";

struct UserPathValue {
    std::string text;                      // empty when the value is missing
    bool exists = false;                   // the value is stored
    RegType type = RegType::ExpandString;  // the stored type; a new value is expandable
};

struct UserPathReadError {
    // true: the store itself cannot be opened or read; false: the value
    // exists but is not text (a DWORD, binary, multi-string or damaged entry).
    bool cannot_open = true;
    std::string text;
};

// Reads the stored value. A missing value is an empty text with exists false.
// A value that exists but cannot be read as text is an error, so that no
// caller ever replaces it.
std::expected<UserPathValue, UserPathReadError> read_user_path(const Paths& paths);

// Writes the value with the given type (String or ExpandString), then brings
// the login profile script in line with it. The error is the cause's text.
std::expected<void, std::string> write_user_path(const Paths& paths, const std::string& text, RegType type);

// Brings the login profile script and its managed lines in line with the
// given value without touching the store (used when the value is already
// right, to mend a missing or stale script). Writes nothing when all is current.
std::expected<void, std::string> sync_login_profile(const Paths& paths, const std::string& text, RegType type);

// Tells running programs that the user environment changed. Nothing to do on
// Linux: new shells read the profile script.
void broadcast_environment_change();

// The separator of the running process's own PATH variable (':' on Linux).
char process_path_separator();

// The profile script that exports the user PATH to login shells.
std::filesystem::path login_profile_script(const Paths& paths);

}  // namespace halvane::platform
