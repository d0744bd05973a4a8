// The Windows build of the report library: MD5 through CryptoAPI, the HTTP
// exchange through WinHTTP, log lines to the debugger output, the entry point
// and the two exported functions (named by beaconry.def).
// windows.h first: the others build on its types.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include "beaconry.h"
#include "core/report.hpp"

// Gives the platform-independent report core its Windows services: hashing, one HTTP exchange and
// logging. An exported function builds a WinPlatform on its stack, casts its wide texts to UTF-16
// without copying them, hands both to the core and returns the core's result unchanged. The core
// calls back into that object, which has no fields, so calls share no state through it. The casts
// rest on the assertion below, which stops the build where the two character types differ in size.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters expected");

namespace {

// Only the pointer type changes: a null stays null, and the result lives exactly as long as the
// caller's text.
const char16_t* as_utf16(const wchar_t* text) {
    return reinterpret_cast<const char16_t*>(text);
}
const wchar_t* as_wide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}

// Widens an ASCII text into a fixed buffer (user agent, header lines).
template <std::size_t N>
void widen(const char* text, wchar_t (&out)[N]) {
    // Stops at the terminator or after N - 1 characters, whichever comes first, so out is
    // terminated even when text is cut. With N = 64, up to 63 characters are kept.
    std::size_t i = 0;
    for (; text[i] && i + 1 < N; ++i) out[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    out[i] = L'\0';
}

class WinPlatform final : public beaconry::Platform {
public:
    // A step runs only if the one before it succeeded, and both handles start at zero, so the
    // cleanup releases just what was acquired.
    bool md5(const unsigned char* data, std::size_t length, unsigned char digest[16]) override {
        HCRYPTPROV provider = 0;
        HCRYPTHASH hash = 0;
        bool ok = CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) != FALSE;
        if (ok) ok = CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) != FALSE;
        if (ok) ok = CryptHashData(hash, data, static_cast<DWORD>(length), 0) != FALSE;
        if (ok) {
            // size goes in as the room in digest and comes back as the bytes written; a result
            // other than 16 counts as failure.
            DWORD size = 16;
            ok = CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) != FALSE && size == 16;
        }
        if (hash) CryptDestroyHash(hash);
        if (provider) CryptReleaseContext(provider, 0);
        return ok;
    }

    void log(const char* line) override { OutputDebugStringA(line); }

    // Opens session, connection and request in turn; a handle left null skips the later stages and
    // leads straight to the cleanup. Once the response headers have arrived the exchange counts as
    // completed whatever the HTTP status, and the response body is not read.
    beaconry::Response exchange(const beaconry::Request& request) override {
        using beaconry::Step;
        beaconry::Response response;
        HINTERNET session = nullptr;
        HINTERNET connection = nullptr;
        HINTERNET handle = nullptr;

        wchar_t agent[64];
        widen(request.user_agent, agent);
        session =
            WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
        if (!session) {
            fail(&response, Step::open_session);
        } else {
            WinHttpSetTimeouts(session, request.timeouts.resolve_ms, request.timeouts.connect_ms,
                               request.timeouts.send_ms, request.timeouts.receive_ms);
            connection = WinHttpConnect(session, as_wide(request.host), request.port, 0);
            if (!connection) fail(&response, Step::connect);
        }
        if (connection) {
            handle = WinHttpOpenRequest(connection, request.method == beaconry::Method::post ? L"POST" : L"GET",
                                        as_wide(request.path), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, request.secure ? WINHTTP_FLAG_SECURE : 0);
            if (!handle) fail(&response, Step::open_request);
        }
        if (handle) {
            wchar_t headers[64];
            BOOL sent;
            if (request.extra_headers) {
                widen(request.extra_headers, headers);
                // A header length of -1 tells WinHTTP to measure the terminated string itself. The
                // body length appears twice, as the data passed here and as the total, because no
                // further data follows in later calls.
                sent = WinHttpSendRequest(handle, headers, static_cast<DWORD>(-1L), const_cast<char*>(request.body),
                                          static_cast<DWORD>(request.body_length),
                                          static_cast<DWORD>(request.body_length), 0);
            } else {
                sent = WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
            }
            if (!sent) {
                fail(&response, Step::send);
            } else if (!WinHttpReceiveResponse(handle, nullptr)) {
                fail(&response, Step::receive);
            } else {
                DWORD status = 0;
                DWORD size = sizeof status;
                WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                    WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
                response.status = status;
            }
        }
        // Closed from the innermost handle outwards, after any error code has been stored in
        // response.
        if (handle) WinHttpCloseHandle(handle);
        if (connection) WinHttpCloseHandle(connection);
        if (session) WinHttpCloseHandle(session);
        return response;
    }

private:
    // Must directly follow the failing call: the last error is kept per thread, and a later API
    // call, such as closing a handle, may overwrite it.
    static void fail(beaconry::Response* response, beaconry::Step step) {
        response->failed = step;
        response->error = GetLastError();
    }
};

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}

extern "C" int __cdecl SendReport(const wchar_t* host, const wchar_t* apiPath, const wchar_t* version,
                                  const wchar_t* nivid, const wchar_t* channelId, int eventMode, int appId) {
    WinPlatform platform;
    return beaconry::send_report(platform, as_utf16(host), as_utf16(apiPath), as_utf16(version), as_utf16(nivid),
                                 as_utf16(channelId), eventMode, appId);
}

extern "C" int __cdecl SendSemInstallReport(const wchar_t* host, const wchar_t* apiPath, const wchar_t* version,
                                            const wchar_t* nivid, const wchar_t* uid, const wchar_t* ouid,
                                            const wchar_t* bdid, int aid, int https) {
    WinPlatform platform;
    return beaconry::send_sem_install_report(platform, as_utf16(host), as_utf16(apiPath), as_utf16(version),
                                             as_utf16(nivid), as_utf16(uid), as_utf16(ouid), as_utf16(bdid), aid,
                                             https);
}
