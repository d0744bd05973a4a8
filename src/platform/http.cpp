/*
 * Sends HTTP and HTTPS requests through libcurl, or through a Transport given by the caller, and
 * turns response bodies into UTF-8 text. A client is built first; stream() then runs one request
 * as a loop of hops, handing the final head and the body chunks to the caller's functions, and
 * fetch() sits on top of it to gather a bounded body. The libcurl callbacks and the loop talk
 * through one Hop object: a callback records why it stopped the transfer, and the loop reads that
 * before the result code. Address checks share one parser, and text decoding works separately on a
 * finished body.
 */
#include "platform/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/fileio.hpp"

namespace halvane::http {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string lower(std::string_view s) {
    return ascii_lower(s);
}
bool iequals(std::string_view a, std::string_view b) {
    return iequals_ascii(a, b);
}

// Carriage returns and line feeds count as blanks, so the empty line that ends a response head
// trims to nothing; on_header_line relies on that.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// libcurl's global setup must come before any handle is made; the once flag lets several threads
// build their first client at the same time.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A parsed address.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string port;
};

// Owns one libcurl URL handle. curl_url_get allocates each part it returns, so part() copies the
// text and frees the original with curl_free; a part that the address lacks gives nullopt.
struct CurlUrl {
    CURLU* h = curl_url();
    ~CurlUrl() { curl_url_cleanup(h); }
    std::optional<std::string> part(CURLUPart p, unsigned flags = 0) const {
        char* v = nullptr;
        if (curl_url_get(h, p, &v, flags) != CURLUE_OK || v == nullptr) return std::nullopt;
        std::string s(v);
        curl_free(v);
        return s;
    }
};

// Looks for CR, LF and NUL only. A line break inside a header value would begin a new header line,
// and a NUL would cut the text short where it is passed on as a C string.
bool has_control(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Scheme and host come back in lower case and the port is always filled in from the scheme when
// the address names none, so an https address without a port and one with ":443" compare equal in
// leaves_origin.
std::expected<UrlParts, std::string> parse_url(std::string_view url) {
    // This has to precede c_str(): the library's parser would stop at a NUL and approve only the
    // part before it.
    if (has_control(url)) return std::unexpected("invalid URL: it contains a line break or NUL");
    CurlUrl u;
    std::string text(url);
    if (auto rc = curl_url_set(u.h, CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return std::unexpected(fmt::format("invalid URL: {}", curl_url_strerror(rc)));
    UrlParts p;
    p.scheme = lower(u.part(CURLUPART_SCHEME).value_or(""));
    if (p.scheme != "http" && p.scheme != "https")
        return std::unexpected(fmt::format("URL scheme is not allowed: {}", p.scheme));
    p.host = lower(u.part(CURLUPART_HOST).value_or(""));
    if (p.host.empty()) return std::unexpected("invalid URL: no host");
    p.port = u.part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
    return p;
}

// Resolves a Location value against the address it came from.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    // Setting a URL on a handle that already holds one resolves it as a relative reference: "c"
    // against a base path of /a/b gives /a/c, while a full address replaces the base.
    // CURLU_URLENCODE lets a target with raw spaces through by encoding them.
    CurlUrl u;
    if (curl_url_set(u.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.h, CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK) return std::nullopt;
    return u.part(CURLUPART_URL);
}

// Other 3xx codes, such as 300 and 304, are handed to the caller as final responses.
bool is_redirect_status(long s) {
    return s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
}

// Used for methods and header names. Empty text fails, and so do spaces and colons, so a name
// cannot contain the separator that follows it on the wire.
bool valid_token(std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    });
}

// Empty text means that no extra authorities were asked for and libcurl keeps its default ones. An
// extra file that cannot be read is an error rather than a silent return to the defaults.
std::expected<std::string, std::string> read_ca_bundle(const std::optional<std::string>& extra) {
    if (!extra || extra->empty()) return std::string();
    auto pem = read_file(*extra);
    if (!pem) return std::unexpected(fmt::format("cannot read the extra CA file {}: {}", *extra, pem.error().text));
    // The extra authorities come on top of the system's own.
    std::string bundle = *pem;
    // The bundle replaces libcurl's default file when it is set, so that file's content is
    // appended here. The line break between them keeps two PEM blocks apart when the first file
    // lacks a final newline. If no default file is named or readable, the bundle holds the extra
    // authorities alone.
    const auto* info = curl_version_info(CURLVERSION_NOW);
    if (info != nullptr && info->cainfo != nullptr) {
        if (auto sys = read_file(info->cainfo)) bundle += "\n" + *sys;
    }
    return bundle;
}

std::string timeout_text(std::chrono::milliseconds limit) {
    return fmt::format("operation timed out (time limit of {} ms)", limit.count());
}

}  // namespace

// When a header is repeated, the last value wins.
std::optional<std::string> ResponseHead::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& h : headers)
        if (iequals(h.name, name)) found = h.value;
    return found;
}

// Either `easy` or `transport` is set: build() makes the libcurl handle, over() stores the
// transport and leaves `easy` null. The single handle serves every request of the client, so two
// network transfers on one client must not overlap.
struct Client::Impl {
    ClientOptions options;
    std::string ca_bundle;  // empty: the system's authorities only
    CURL* easy = nullptr;
    std::unique_ptr<Transport> transport;  // set: requests go there, not to the network

    ~Impl() {
        if (easy) curl_easy_cleanup(easy);
    }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the class because destroying the unique_ptr needs the complete
// Impl. A moved-from client has no Impl and must not be used for requests.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

const ClientOptions& Client::options() const {
    return impl_->options;
}

// The CA file is read once, here; later changes to it do not reach a client already built. Bad
// options therefore show up at build time, not at the first request.
std::expected<Client, std::string> Client::build(ClientOptions options) {
    global_init();
    if (options.user_agent && has_control(*options.user_agent))
        return std::unexpected("invalid user agent: it contains a line break or NUL");
    auto bundle = read_ca_bundle(options.extra_ca_file);
    if (!bundle) return std::unexpected(bundle.error());
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->ca_bundle = std::move(*bundle);
    impl->easy = curl_easy_init();
    if (impl->easy == nullptr) return std::unexpected("cannot create an HTTP client");
    return Client(std::move(impl));
}

Client Client::over(ClientOptions options, std::unique_ptr<Transport> transport) {
    global_init();  // addresses are still checked with the library's parser
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->transport = std::move(transport);
    return Client(std::move(impl));
}

namespace {

// State of one hop (one request/response exchange) of a transfer.
struct Hop {
    // Both point at the arguments of stream(), which outlive the hop. The functions they point at
    // may be empty: then every head is accepted and the body is discarded.
    const HeadFn* on_head = nullptr;
    const ChunkFn* on_chunk = nullptr;
    CURL* easy = nullptr;
    std::string url;
    bool follow = true;
    bool redirect_allowed = true;  // below the redirect limit
    unsigned redirects = 0;

    // Headers of the head being received; moved into the ResponseHead once its closing empty line
    // arrives.
    std::vector<Header> headers;
    // Outcomes set by the callbacks.
    bool head_delivered = false;
    // At most one of these outcomes is set per hop. They are needed because every deliberate stop
    // looks like a write error in libcurl's result code.
    bool stopped_at_head = false;
    bool stopped_by_chunk = false;
    bool too_many_redirects = false;
    std::optional<std::string> redirect_to;
    ResponseHead head;
};

// libcurl calls this once per line of a response head, the status line and the closing empty line
// included. Returning `len` goes on; returning 0 for a line aborts the transfer.
size_t on_header_line(char* data, size_t size, size_t n, void* user) {
    auto* hop = static_cast<Hop*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    // A status line starts a new head, so headers gathered from an interim response (a 103 before
    // the 200, say) are dropped.
    if (line.starts_with("HTTP/")) {
        hop->headers.clear();
        return len;
    }
    std::string_view t = trim(line);
    if (!t.empty()) {
        // Splits at the first colon only, so a value may contain colons itself. A line without one
        // is ignored.
        auto colon = t.find(':');
        if (colon != std::string_view::npos)
            hop->headers.push_back({std::string(trim(t.substr(0, colon))), std::string(trim(t.substr(colon + 1)))});
        return len;
    }
    // End of one response head.
    long status = 0;
    curl_easy_getinfo(hop->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return len;  // an interim response; the real one follows

    ResponseHead head;
    head.status = status;
    head.headers = std::move(hop->headers);
    head.url = hop->url;
    head.redirects = hop->redirects;
    hop->headers.clear();

    if (hop->follow && is_redirect_status(status)) {
        // A redirect status with no Location, or an empty one, falls through and is delivered as
        // the final response.
        if (auto loc = head.header("location"); loc && !loc->empty()) {
            auto target = resolve_location(hop->url, *loc);
            // parse_url also limits targets to http and https, so a redirect cannot lead to
            // another scheme.
            if (target && parse_url(*target)) {
                if (!hop->redirect_allowed) {
                    hop->too_many_redirects = true;
                    return 0;
                }
                hop->redirect_to = *target;
                return 0;  // the redirect's own body is not wanted
            }
            // An unusable target: this response is the final one.
        }
    }

    // With a Transfer-Encoding the length header does not describe the body, so content_length
    // stays unset.
    if (!head.header("transfer-encoding")) {
        if (auto cl = head.header("content-length")) {
            errno = 0;
            char* end = nullptr;
            unsigned long long v = std::strtoull(cl->c_str(), &end, 10);
            // The whole value must be one number in range: "10, 10" stops at the comma and
            // overflow sets errno, and both leave the length unset. The minus sign needs its own
            // test because strtoull accepts "-1" and wraps it to a huge value.
            if (errno == 0 && end != cl->c_str() && *end == '\0' && (*cl)[0] != '-') head.content_length = v;
        }
    }
    // Stored before the callback runs, so stream() can still return the head when the callback
    // answers Stop.
    hop->head = head;
    hop->head_delivered = true;
    if (hop->on_head && *hop->on_head && (*hop->on_head)(hop->head) == Next::Stop) {
        hop->stopped_at_head = true;
        return 0;
    }
    return len;
}

// The view given to the chunk function points into libcurl's buffer and is valid only during the
// call; a caller that wants the bytes must copy them.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* hop = static_cast<Hop*>(user);
    size_t len = size * n;
    if (!hop->head_delivered) return len;  // never expected: the head comes first
    if (hop->on_chunk && *hop->on_chunk && !(*hop->on_chunk)(std::string_view(data, len))) {
        hop->stopped_by_chunk = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return len;
}

// A change of scheme alone counts, so going from http to https on the same host also loses the
// credentials. Both sides must come from parse_url, which evens out letter case and default ports.
bool leaves_origin(const UrlParts& a, const UrlParts& b) {
    return a.scheme != b.scheme || a.host != b.host || a.port != b.port;
}

}  // namespace

// Each turn of the loop is one request and response. Redirects are followed here instead of inside
// libcurl so that every target passes parse_url, credentials can be dropped on the way, and the
// time limit covers all hops together.
std::expected<ResponseHead, Error> Client::stream(const Request& request, const HeadFn& on_head,
                                                  const ChunkFn& on_chunk) {
    const auto& opt = impl_->options;
    const auto started = SteadyClock::now();
    // One deadline for the whole chain: with a limit of 10000 ms and a first hop that took 4000,
    // the second gets at most 6000.
    std::optional<SteadyClock::time_point> deadline;
    if (opt.total_timeout) deadline = started + *opt.total_timeout;

    auto no_response = [](std::string text) { return std::unexpected(Error{ErrorKind::NoResponse, std::move(text)}); };

    std::string method = request.method;
    // Upper case is what the comparisons below expect, so "get" is handled as GET. A transport
    // still receives the request as the caller wrote it.
    for (auto& c : method)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!valid_token(method)) return no_response("invalid HTTP method");
    for (const auto& h : request.headers) {
        if (!valid_token(h.name)) return no_response(fmt::format("invalid header name: \"{}\"", h.name));
        if (has_control(h.value))
            return no_response(fmt::format("invalid value of header {}: it contains a line break or NUL", h.name));
    }

    std::string url = request.url;
    auto parts = parse_url(url);
    if (!parts) return no_response(parts.error());
    // Placed after the checks, so a transport sees only requests that the network path would
    // accept too. It gets the options and has to apply time and redirect limits itself; none of
    // the code below runs.
    if (impl_->transport) return impl_->transport->stream(opt, request, on_head, on_chunk);

    // Working copies, since a redirect may strip headers or drop the body for the hops that
    // follow.
    std::vector<Header> headers = request.headers;
    std::optional<std::string> body = request.body;
    unsigned redirects = 0;
    char errbuf[CURL_ERROR_SIZE];

    for (;;) {
        CURL* easy = impl_->easy;
        // Clears every option of the previous hop or request, such as its body or NOBODY, but
        // keeps open connections for reuse.
        curl_easy_reset(easy);

        long remaining_ms = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - SteadyClock::now());
            // libcurl reads a timeout of 0 as no limit, so an exhausted deadline must fail here.
            // Less than a whole millisecond left is rounded down to 0 and fails too.
            if (left.count() <= 0) return no_response(timeout_text(*opt.total_timeout));
            remaining_ms = static_cast<long>(left.count());
        }
        // The same trap: a connect timeout of 0 would select libcurl's long default instead of
        // failing at once.
        if (opt.connect_timeout && opt.connect_timeout->count() <= 0)
            return no_response(fmt::format("connection timed out (time limit of {} ms)", opt.connect_timeout->count()));

        Hop hop;
        hop.on_head = &on_head;
        hop.on_chunk = &on_chunk;
        hop.easy = easy;
        hop.url = url;
        hop.follow = opt.follow_redirects;
        // With max_redirects at 2, the hops with `redirects` 0 and 1 may redirect further; a
        // redirect answered to the third hop is the error.
        hop.redirect_allowed = redirects < opt.max_redirects;
        hop.redirects = redirects;

        // Emptied for each hop, because libcurl may leave it untouched and old text would then end
        // up in a new error message.
        errbuf[0] = '\0';
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        // Keeps libcurl from using signals for its timeouts, which would not work in a program
        // with several threads.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
        // Without this, a proxy's answer to CONNECT would reach on_header_line and be taken for
        // the server's own response head.
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
        if (!impl_->ca_bundle.empty()) {
            // NOCOPY makes libcurl read the bundle in place. It lives in Impl beside the handle
            // and is not changed after build(), so the pointer stays good for the transfer.
            curl_blob blob{impl_->ca_bundle.data(), impl_->ca_bundle.size(), CURL_BLOB_NOCOPY};
            curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        }
        // Proxies come from the environment; loopback is always direct.
        if (is_loopback_host(parts->host)) curl_easy_setopt(easy, CURLOPT_PROXY, "");
        if (remaining_ms > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, remaining_ms);
        if (opt.connect_timeout)
            curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout->count()));
        if (opt.user_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, opt.user_agent->c_str());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);

        if (method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            // HEAD needs NOBODY and not just a different method name, or libcurl would wait for a
            // body that never comes.
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
        } else {
            // Changes only the method's name on the wire. The POSTFIELDS below still make libcurl
            // send the body, so a PUT with a body goes out as PUT.
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        // A body given with GET or HEAD is not sent. The size is set explicitly because the body
        // may contain NULs, and libcurl does not copy the data, so `body` must stay unchanged
        // until the transfer ends.
        if (body && method != "GET" && method != "HEAD") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        }

        curl_slist* list = nullptr;
        bool has_accept =
            std::any_of(headers.begin(), headers.end(), [](const Header& h) { return iequals(h.name, "accept"); });
        if (!has_accept) list = curl_slist_append(list, "Accept: */*");
        for (const auto& h : headers) {
            // libcurl takes "Name:" with nothing after it as an order to remove that header;
            // "Name;" is its form for sending one with an empty value.
            std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
            list = curl_slist_append(list, line.c_str());
        }
        // A body goes out with only the content type the caller names: none
        // unless given (libcurl would otherwise claim a form).
        if (body && std::none_of(headers.begin(), headers.end(),
                                 [](const Header& h) { return iequals(h.name, "content-type"); }))
            list = curl_slist_append(list, "Content-Type:");
        // Removes the "Expect: 100-continue" that libcurl may add for larger bodies, and with it
        // the pause for an interim answer.
        list = curl_slist_append(list, "Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

        CURLcode rc = curl_easy_perform(easy);
        // libcurl keeps the pointer to the list rather than a copy, so it can be freed only after
        // the transfer.
        curl_slist_free_all(list);

        // The outcomes set by the callbacks are tested before `rc`, which reports an error for
        // each of them as well.
        if (hop.too_many_redirects)
            return no_response(fmt::format("too many redirects (at most {} are followed)", opt.max_redirects));
        if (hop.redirect_to) {
            auto next_parts = parse_url(*hop.redirect_to);
            if (!next_parts) return no_response(next_parts.error());
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            // A 303 turns everything but HEAD into a GET without a body; 301 and 302 do so only
            // for POST. A PUT answered with 302 is therefore repeated as PUT with its body, and
            // 307 and 308 change nothing.
            if (status == 303 && method != "HEAD") method = "GET", body.reset();
            if ((status == 301 || status == 302) && method == "POST") method = "GET", body.reset();
            // The headers are removed from the working copy, so they stay gone even if a later
            // redirect returns to the first origin.
            if (leaves_origin(*parts, *next_parts)) {
                std::erase_if(headers, [](const Header& h) {
                    return iequals(h.name, "authorization") || iequals(h.name, "cookie") ||
                           iequals(h.name, "proxy-authorization");
                });
            }
            url = *hop.redirect_to;
            parts = std::move(next_parts);
            ++redirects;
            continue;
        }
        // Stopping at the head is a success for the caller, while stopping in the body is reported
        // as ErrorKind::Stopped with no text.
        if (hop.stopped_at_head) return hop.head;
        if (hop.stopped_by_chunk) return std::unexpected(Error{ErrorKind::Stopped, ""});
        if (rc == CURLE_OK) {
            if (!hop.head_delivered) return no_response("the server sent no response head");
            return hop.head;
        }
        std::string text;
        // libcurl uses the same code for connect and total timeouts; the elapsed time tells them
        // apart. With 5 s to connect and 60 s in total, a failure after 5 s keeps libcurl's own
        // text.
        if (rc == CURLE_OPERATION_TIMEDOUT && opt.total_timeout && SteadyClock::now() - started >= *opt.total_timeout)
            text = timeout_text(*opt.total_timeout) + (errbuf[0] ? fmt::format(": {}", errbuf) : "");
        else
            text = errbuf[0] ? fmt::format("{}: {}", curl_easy_strerror(rc), errbuf) : curl_easy_strerror(rc);
        // The kind tells the caller how far the exchange got: Body means that a head had already
        // been delivered, and perhaps part of the body.
        return std::unexpected(Error{hop.head_delivered ? ErrorKind::Body : ErrorKind::NoResponse, std::move(text)});
    }
}

// Without a read_body function only a successful status has its body read; any other response
// comes back with its head and an empty body, and not as an error.
std::expected<Response, Error> Client::fetch(const Request& request,
                                             const std::function<bool(const ResponseHead&)>& read_body) {
    Response out;
    bool over = false;
    const size_t cap = impl_->options.max_body_bytes;
    auto head = stream(
        request,
        [&](const ResponseHead& h) {
            bool read = read_body ? read_body(h) : h.success();
            return read ? Next::Read : Next::Stop;
        },
        [&](std::string_view chunk) {
            // Tested before appending, so the stored body never exceeds the cap and one of exactly
            // that size passes. With a cap of 10 and 8 bytes held, a chunk of 3 is refused.
            if (out.body.size() + chunk.size() > cap) {
                over = true;
                return false;
            }
            out.body.append(chunk);
            return true;
        });
    if (!head) {
        // stream() reports this stop only as Stopped with empty text, so the flag is what turns it
        // into the size error.
        if (over)
            return std::unexpected(
                Error{ErrorKind::Body, fmt::format("response body is larger than the limit of {} bytes", cap)});
        return std::unexpected(head.error());
    }
    out.head = std::move(*head);
    return out;
}

// The views refer to string literals and stay valid for good. Codes without an entry, such as 306,
// give nullopt.
std::optional<std::string_view> reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return std::nullopt;
    }
}

// At least three digits: 200 gives "200 OK", 299 gives "299 <unknown status code>".
std::string status_text(long status) {
    return fmt::format("{:03} {}", status, reason_phrase(status).value_or("<unknown status code>"));
}

// The returned text is the error; nullopt means that the address is acceptable. The parser is the
// one stream() uses, so both agree.
std::optional<std::string> check_url(std::string_view url) {
    auto p = parse_url(url);
    if (!p) return p.error();
    return std::nullopt;
}

// Decides from the text alone and looks no name up, so a host name that merely resolves to a
// loopback address gives false. stream() uses the answer to bypass proxies.
bool is_loopback_host(std::string_view host_in) {
    std::string host = lower(host_in);
    // An IPv6 host in a URL is written in brackets, which inet_pton does not accept.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.ends_with(".")) host.pop_back();
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    in_addr v4{};
    // In host order the top byte is the first number of the address: 0x7F000001 >> 24 is 127. The
    // whole 127 block counts, and any other dotted address is settled as false here.
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    // Cuts a zone such as "%lo", which inet_pton would refuse.
    if (auto pct = host.find('%'); pct != std::string::npos) host.resize(pct);
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        // An IPv4 address mapped into IPv6 sits in the last four bytes, so byte 12 is its first
        // number.
        if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
    }
    return false;
}

namespace {

// Writes one to four bytes by the size of the code point: 0x20AC becomes E2 82 AC. Nothing is
// checked, so callers must pass a valid code point and no surrogate.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Broken input never fails: a surrogate without its partner and an odd last byte each become
// U+FFFD.
std::string decode_utf16(std::string_view in, bool big_endian) {
    std::string out;
    out.reserve(in.size());
    auto unit = [&](size_t i) -> uint32_t {
        auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    size_t i = 0;
    for (; i + 1 < in.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The second unit takes bytes i + 2 and i + 3, so both must exist before it is read.
            if (i + 3 < in.size()) {
                uint32_t v = unit(i + 2);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600. The extra step of 2 skips the second half; without a match only the
                    // first unit is replaced and the next one is read afresh.
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            append_utf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    if (i < in.size()) append_utf8(out, 0xFFFD);
    return out;
}

// Gives nullopt only when the converter does not know the charset; undecodable bytes are replaced
// one at a time.
std::optional<std::string> decode_iconv(std::string_view in, const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::string buf(16384, '\0');
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = buf.data();
        size_t room = buf.size();
        size_t r = iconv(cd, &src, &left, &dst, &room);
        // iconv may have converted part of the input before it reports an error, so the output is
        // kept before the result is examined.
        out.append(buf.data(), buf.size() - room);
        if (r == static_cast<size_t>(-1)) {
            // The output buffer was full; `src` and `left` already point past what was converted,
            // and the next turn starts with an empty buffer.
            if (errno == E2BIG) continue;
            // An undecodable byte (or a cut sequence at the end).
            out += "\xEF\xBF\xBD";
            ++src;
            --left;
            // Puts the converter back into its initial state, so that a bad sequence does not
            // affect how the following bytes are read.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

// Takes the first charset parameter after the media type, without quotes and in lower case:
// text/html; Charset="UTF-8" gives "utf-8". Empty text means that none was named.
std::string charset_of(std::string_view content_type) {
    size_t pos = 0;
    while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
        ++pos;
        auto end = content_type.find(';', pos);
        std::string_view param = trim(content_type.substr(pos, end == std::string_view::npos ? end : end - pos));
        auto eq = param.find('=');
        if (eq != std::string_view::npos && iequals(trim(param.substr(0, eq)), "charset")) {
            std::string_view v = trim(param.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return lower(v);
        }
    }
    return "";
}

}  // namespace

// A byte order mark beats the declared charset and is left out of the result. Then the label
// decides, and a missing or unknown one means UTF-8 with invalid sequences replaced, so decoding
// has no failure result.
std::string decode_text(std::string_view body, std::string_view content_type) {
    if (body.starts_with("\xEF\xBB\xBF")) return to_lossy_utf8(body.substr(3));
    if (body.starts_with("\xFF\xFE")) return decode_utf16(body.substr(2), false);
    if (body.starts_with("\xFE\xFF")) return decode_utf16(body.substr(2), true);
    std::string cs = charset_of(content_type);
    if (cs.empty() || cs == "utf-8" || cs == "utf8" || cs == "unicode-1-1-utf-8") return to_lossy_utf8(body);
    // Plain "utf-16" without a byte order mark is read as little-endian.
    if (cs == "utf-16le" || cs == "utf-16") return decode_utf16(body, false);
    if (cs == "utf-16be") return decode_utf16(body, true);
    // Web browsers read these labels as windows-1252.
    if (cs == "iso-8859-1" || cs == "latin1" || cs == "us-ascii" || cs == "ascii" || cs == "l1") cs = "WINDOWS-1252";
    // "//" asks the converter for its own options ("//IGNORE"), which no
    // charset label holds: the body is read as UTF-8 then.
    if (cs.find('/') != std::string::npos) return to_lossy_utf8(body);
    if (auto s = decode_iconv(body, cs)) return is_valid_utf8(*s) ? std::move(*s) : to_lossy_utf8(*s);
    return to_lossy_utf8(body);
}

}  // namespace halvane::http
