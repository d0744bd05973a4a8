/*
 * Loads a shared library and looks up symbols in it, handing failures back as the loader's own
 * text. Each handle has one owner: a move leaves null behind, so the destructor and move
 * assignment close it once. A looked-up pointer may go stale once the owning object is destroyed.
 */
#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace halvane::platform {

namespace {

std::string last_error(const char* fallback) {
    // Reading the message also clears it, so both callers empty it before their own dl call to
    // avoid reporting an older failure.
    const char* e = ::dlerror();
    return e != nullptr ? std::string(e) : std::string(fallback);
}

}  // namespace

std::expected<DynamicLibrary, std::string> DynamicLibrary::open(const std::filesystem::path& path) {
    ::dlerror();
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return std::unexpected(last_error("the library could not be loaded"));
    return DynamicLibrary(h);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) ::dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

std::expected<void*, std::string> DynamicLibrary::symbol(const std::string& name) const {
    ::dlerror();
    void* p = ::dlsym(handle_, name.c_str());
    if (p == nullptr) return std::unexpected(last_error("the symbol is not exported"));
    return p;
}

}  // namespace halvane::platform
