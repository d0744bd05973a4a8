// Run-time loading of a shared library and lookup of its exports.
//
// Threads: any thread; a loaded library object is not shared between threads.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace halvane::platform {

// File name of the outside machine-identity library on this system.
inline constexpr const char* kNividLibraryName = "libnivid.so";

class DynamicLibrary {
public:
    // Loads the library at `path` (resolving all its symbols now). The error
    // is the loader's description.
    static std::expected<DynamicLibrary, std::string> open(const std::filesystem::path& path);

    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    // Releases the library.
    ~DynamicLibrary();

    // The address of an export, or the loader's description of the failure.
    std::expected<void*, std::string> symbol(const std::string& name) const;

    // Sets the function pointer `to` to the export `name`. When it is missing,
    // `to` is left alone, false is returned and the loader's description goes
    // to `error` unless an earlier failure is there already.
    template <typename F>
    bool bind(const std::string& name, F& to, std::string& error) const {
        auto p = symbol(name);
        if (!p) {
            if (error.empty()) error = p.error();
            return false;
        }
        to = reinterpret_cast<F>(*p);
        return true;
    }

    // Leaves the library loaded for the rest of the program, as a linked one
    // is: the object no longer closes it, so what was bound stays valid.
    void keep() { handle_ = nullptr; }

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

}  // namespace halvane::platform
