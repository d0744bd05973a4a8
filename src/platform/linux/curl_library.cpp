// libcurl, opened at its first use rather than with the program.
//
// libcurl and the dozen libraries it brings (TLS, LDAP, SSH, ...) take the
// dynamic loader about 12 ms to map and bind, on the way to the first
// window; the program's first request comes later. The program links none of
// them: this file defines the libcurl entry points that the HTTP layer
// (http.cpp) calls, each forwarding to the library, which is loaded (all its
// symbols bound at once) by the first call from any thread.
//
// When the library cannot be loaded, every call fails as libcurl fails
// without memory or a handle (no client, no parsed address, an init error),
// and the loader's reason is logged once.
#include <curl/curl.h>

#include <cstdarg>
#include <mutex>

#include "core/logging.hpp"
#include "platform/dynamic_library.hpp"

namespace {

constexpr const char* kLibcurl = "libcurl.so.4";

// The entry points forwarded, by their names without "curl_".
// clang-format off
#define HALVANE_CURL_FUNCTIONS(X)                                                                                \
    X(global_init) X(version_info) X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_perform) X(easy_setopt)  \
    X(easy_getinfo) X(easy_strerror) X(free) X(slist_append) X(slist_free_all) X(url) X(url_cleanup) X(url_get) \
    X(url_set) X(url_strerror)
// clang-format on

struct Curl {
#define HALVANE_CURL_MEMBER(name) decltype(&curl_##name) name = nullptr;
    HALVANE_CURL_FUNCTIONS(HALVANE_CURL_MEMBER)
#undef HALVANE_CURL_MEMBER
    bool loaded = false;
};

const Curl& curl() {
    static Curl c;
    static std::once_flag once;
    std::call_once(once, [] {
        auto lib = halvane::platform::DynamicLibrary::open(kLibcurl);
        if (!lib) {
            halvane::log::get("korvex_app_lib").error("[http] cannot load {}: {}", kLibcurl, lib.error());
            return;
        }
        std::string error;
        Curl f;
#define HALVANE_CURL_BIND(name) lib->bind("curl_" #name, f.name, error);
        HALVANE_CURL_FUNCTIONS(HALVANE_CURL_BIND)
#undef HALVANE_CURL_BIND
        if (!error.empty()) {
            halvane::log::get("korvex_app_lib").error("[http] {} lacks an entry point: {}", kLibcurl, error);
            return;
        }
        f.loaded = true;
        c = f;
        lib->keep();
    });
    return c;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    const Curl& c = curl();
    return c.loaded ? c.global_init(flags) : CURLE_FAILED_INIT;
}

curl_version_info_data* curl_version_info(CURLversion v) {
    const Curl& c = curl();
    return c.loaded ? c.version_info(v) : nullptr;
}

CURL* curl_easy_init(void) {
    const Curl& c = curl();
    return c.loaded ? c.easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* h) {
    if (const Curl& c = curl(); c.loaded) c.easy_cleanup(h);
}

void curl_easy_reset(CURL* h) {
    if (const Curl& c = curl(); c.loaded) c.easy_reset(h);
}

CURLcode curl_easy_perform(CURL* h) {
    const Curl& c = curl();
    return c.loaded ? c.easy_perform(h) : CURLE_FAILED_INIT;
}

// One argument follows the option; its type is told by the option's range,
// as libcurl itself reads it.
CURLcode(curl_easy_setopt)(CURL* h, CURLoption option, ...) {
    const Curl& c = curl();
    if (!c.loaded) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, option);
    CURLcode r;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        r = c.easy_setopt(h, option, va_arg(ap, long));
    else if (option < CURLOPTTYPE_OFF_T)
        r = c.easy_setopt(h, option, va_arg(ap, void*));  // data and function pointers
    else if (option < CURLOPTTYPE_BLOB)
        r = c.easy_setopt(h, option, va_arg(ap, curl_off_t));
    else
        r = c.easy_setopt(h, option, va_arg(ap, void*));
    va_end(ap);
    return r;
}

// Every kind of information is written through one pointer.
CURLcode(curl_easy_getinfo)(CURL* h, CURLINFO info, ...) {
    const Curl& c = curl();
    if (!c.loaded) return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, info);
    CURLcode r = c.easy_getinfo(h, info, va_arg(ap, void*));
    va_end(ap);
    return r;
}

const char* curl_easy_strerror(CURLcode code) {
    const Curl& c = curl();
    return c.loaded ? c.easy_strerror(code) : "the HTTP library could not be loaded";
}

void curl_free(void* p) {
    if (const Curl& c = curl(); c.loaded) c.free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* s) {
    const Curl& c = curl();
    return c.loaded ? c.slist_append(list, s) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (const Curl& c = curl(); c.loaded) c.slist_free_all(list);
}

CURLU* curl_url(void) {
    const Curl& c = curl();
    return c.loaded ? c.url() : nullptr;
}

void curl_url_cleanup(CURLU* h) {
    if (const Curl& c = curl(); c.loaded) c.url_cleanup(h);
}

CURLUcode curl_url_get(CURLU* h, CURLUPart what, char** part, unsigned int flags) {
    const Curl& c = curl();
    return c.loaded ? c.url_get(h, what, part, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* h, CURLUPart what, const char* part, unsigned int flags) {
    const Curl& c = curl();
    return c.loaded ? c.url_set(h, what, part, flags) : CURLUE_BAD_HANDLE;
}

const char* curl_url_strerror(CURLUcode code) {
    const Curl& c = curl();
    return c.loaded ? c.url_strerror(code) : "the HTTP library could not be loaded";
}

}  // extern "C"
