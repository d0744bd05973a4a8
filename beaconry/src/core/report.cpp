/*
 * Turns the caller's UTF-16 texts into one of two HTTP requests: a signed JSON body sent by POST,
 * or a query string sent by GET. Both reports log their arguments, refuse null ones, convert texts
 * into fixed-size UTF-8 buffers and pad the version, and a failure on the way returns before
 * anything is sent. send_report then has the Platform hash the build_sig_input text, puts part of
 * the digest into the body and calls post; send_sem_install_report builds its path with
 * Utf16Builder and calls get.
 */
#include "core/report.hpp"

#include "core/text.hpp"

namespace beaconry {
namespace {

// Arguments travel through C varargs, so their types must match the format exactly: int for %d,
// unsigned long for %lu. The line lives on this call's stack, so a Platform that keeps it has to
// copy it.
template <typename... Args>
void log_line(Platform& platform, const char* format, Args... args) {
    char line[kLogLineSize];
    format_log_line(line, format, args...);
    platform.log(line);
}

// The names must hold no percent sign, because post and get splice them into a format string.
const char* step_name(Step step) {
    switch (step) {
        case Step::open_session:
            return "WinHttpOpen";
        case Step::connect:
            return "WinHttpConnect";
        case Step::open_request:
            return "WinHttpOpenRequest";
        case Step::send:
            return "WinHttpSendRequest";
        case Step::receive:
            return "WinHttpReceiveResponse";
        case Step::none:
            break;
    }
    return "";
}

// Appends text to out at *length; false when it does not fit.
bool append_text(char* out, std::size_t capacity, std::size_t* length, const char* text) {
    for (; *text; ++text) {
        // One byte stays free for the NUL: with capacity 4, three characters fit and a fourth is
        // refused. A refusal leaves what was copied without a new NUL, so the buffer must not be
        // read as a text afterwards.
        if (*length + 1 > capacity - 1) return false;
        out[(*length)++] = *text;
    }
    out[*length] = '\0';
    return true;
}

bool append_int(char* out, std::size_t capacity, std::size_t* length, int value) {
    char digits[16];
    std::size_t n = 0;
    // Unsigned subtraction gives the magnitude even of INT_MIN, whose negation does not fit an
    // int.
    unsigned int magnitude = value < 0 ? 0U - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
    do {
        // Digits come out lowest first and are turned round below: -305 is stored as 5, 0, 3 and
        // copied out as "-305". The do loop gives zero its one digit.
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    char text[18];
    std::size_t k = 0;
    if (value < 0) text[k++] = '-';
    while (n > 0) text[k++] = digits[--n];
    text[k] = '\0';
    return append_text(out, capacity, length, text);
}

// Returns 0 for any HTTP status, 500 included; -1 means that the exchange failed. The UTF-16 path
// goes to the Platform, its UTF-8 copy into the log lines.
int post(Platform& platform, const char16_t* host, const char16_t* api_path, const char* api_path_utf8,
         const char* body, int body_length) {
    log_line(platform, "[beaconry] send_http_post: host=%ls apiPath=%s bodyLen=%d", host, api_path_utf8, body_length);
    log_line(platform, "[beaconry] send_http_post: body=%s", body);

    Request request{};
    request.method = Method::post;
    request.host = host;
    request.port = kHttpPort;
    request.secure = false;
    request.path = api_path;
    request.user_agent = kUserAgent;
    request.extra_headers = "Content-Type: application/json\r\n";
    request.body = body;
    request.body_length = static_cast<std::size_t>(body_length);
    request.timeouts = kTimeouts;

    const Response response = platform.exchange(request);
    int result = 0;
    if (response.failed != Step::none) {
        char format[96] = "[beaconry] ";
        // Must equal the length of the prefix above, since append_text writes from there. The
        // longest format is 11 + 22 (WinHttpReceiveResponse) + 15 = 48 characters, so the results
        // of append_text can be ignored; longer texts must stay within 95.
        std::size_t length = 11;
        append_text(format, sizeof format, &length, step_name(response.failed));
        append_text(format, sizeof format, &length, " FAILED err=%lu");
        log_line(platform, format, response.error);
        result = -1;
    } else {
        log_line(platform, "[beaconry] HTTP response status=%lu for %s", response.status, api_path_utf8);
    }
    log_line(platform, "[beaconry] send_http_post: ret=%d for %s", result, api_path_utf8);
    return result;
}

// Chooses port and TLS together from https, so that 443 goes with TLS and 80 without. The path
// already carries the whole query.
int get(Platform& platform, const char16_t* host, const char16_t* path, const char* path_utf8, bool https) {
    log_line(platform, "[beaconry] send_http_get: host=%ls path=%s https=%d", host, path_utf8, https ? 1 : 0);

    Request request{};
    request.method = Method::get;
    request.host = host;
    request.port = https ? kHttpsPort : kHttpPort;
    request.secure = https;
    request.path = path;
    request.user_agent = kUserAgent;
    request.extra_headers = nullptr;
    request.body = nullptr;
    request.body_length = 0;
    request.timeouts = kTimeouts;

    const Response response = platform.exchange(request);
    int result = 0;
    if (response.failed != Step::none) {
        char format[96] = "[beaconry] send_http_get ";
        // Again the prefix length; the longest format here is 25 + 22 + 15 = 62 characters.
        std::size_t length = 25;
        append_text(format, sizeof format, &length, step_name(response.failed));
        append_text(format, sizeof format, &length, " FAILED err=%lu");
        log_line(platform, format, response.error);
        result = -1;
    } else {
        log_line(platform, "[beaconry] send_http_get HTTP status=%lu for %s", response.status, path_utf8);
    }
    log_line(platform, "[beaconry] send_http_get: ret=%d for %s", result, path_utf8);
    return result;
}

// Converts one text parameter into its buffer; logs the refusal when it does not fit.
bool convert(Platform& platform, const char16_t* text, char* out, std::size_t capacity, const char* name,
             const char* abort_suffix) {
    // The limit counts UTF-8 bytes, not characters: 22 characters of three bytes each (66) are
    // refused by a 64-byte buffer, which holds 63 and the NUL.
    if (utf16_to_utf8(text, out, capacity) >= 0) return true;
    log_line(platform, "[beaconry] ERROR: %s is too long (limit %d bytes of UTF-8), aborting%s", name,
             static_cast<int>(capacity - 1), abort_suffix);
    return false;
}

}  // namespace

bool build_sig_input(const char* version, int app_id, const char* nivid, int event_mode, char* sig_input,
                     std::size_t capacity) {
    std::size_t length = 0;
    sig_input[0] = '\0';
    return append_text(sig_input, capacity, &length, version) && append_int(sig_input, capacity, &length, app_id) &&
           append_text(sig_input, capacity, &length, nivid) && append_int(sig_input, capacity, &length, event_mode);
}

int send_report(Platform& platform, const char16_t* host, const char16_t* api_path, const char16_t* version,
                const char16_t* nivid, const char16_t* channel_id, int event_mode, int app_id) {
    log_line(platform, "[beaconry] SendReport called: eventMode=%d appId=%d", event_mode, app_id);
    // Logging comes before the null check because format_log_line accepts null texts; the log then
    // shows which argument was missing.
    log_line(platform, "[beaconry]   host=%ls", host);
    log_line(platform, "[beaconry]   apiPath=%ls", api_path);
    log_line(platform, "[beaconry]   version=%ls", version);
    log_line(platform, "[beaconry]   nivid=%ls", nivid);
    log_line(platform, "[beaconry]   channelId=%ls", channel_id);

    if (!host || !api_path || !version || !nivid || !channel_id) {
        log_line(platform, "[beaconry] ERROR: null parameter, aborting");
        return -1;
    }

    char api_path_utf8[kApiPathSize];
    char version_utf8[kVersionSize];
    char nivid_utf8[kNividSize];
    char channel_utf8[kChannelIdSize];
    // The first text that does not fit ends the chain, so one refusal is logged. host is not
    // converted, as the Platform takes UTF-16.
    if (!convert(platform, api_path, api_path_utf8, sizeof api_path_utf8, "apiPath", "") ||
        !convert(platform, version, version_utf8, sizeof version_utf8, "version", "") ||
        !convert(platform, nivid, nivid_utf8, sizeof nivid_utf8, "nivid", "") ||
        !convert(platform, channel_id, channel_utf8, sizeof channel_utf8, "channelId", "")) {
        return -1;
    }

    // channelId goes into the JSON as a bare number, so it must consist of digits. It stays a text
    // throughout and cannot overflow an integer type. The empty case comes first because
    // all_digits refuses an empty text.
    const char* channel = channel_utf8;
    if (channel[0] == '\0') {
        log_line(platform, "[beaconry] WARNING: channelId is empty, defaulting to 0");
        channel = "0";
    } else if (!all_digits(channel)) {
        log_line(platform, "[beaconry] ERROR: channelId is not a decimal number, aborting");
        return -1;
    }
    // A JSON number has no leading zeros; "007" is sent as 7.
    while (channel[0] == '0' && channel[1] != '\0') ++channel;

    char normalised[kVersionSize];
    if (normalise_version(version_utf8, normalised, sizeof normalised) < 0) {
        log_line(platform, "[beaconry] ERROR: version is too long once padded to four parts (limit %d bytes), aborting",
                 static_cast<int>(kVersionSize - 1));
        return -1;
    }

    char sig_input[kSigInputSize];
    // At most 63 + 11 + 63 + 11 = 148 characters, well under the 511 that fit. nivid is signed
    // before JSON escaping, and channelId is not part of the signature.
    if (!build_sig_input(normalised, app_id, nivid_utf8, event_mode, sig_input, sizeof sig_input)) {
        log_line(platform, "[beaconry] ERROR: MD5 computation failed");
        return -2;
    }
    log_line(platform, "[beaconry] sigInput=%s", sig_input);

    unsigned char digest[16];
    std::size_t sig_length = 0;
    while (sig_input[sig_length]) ++sig_length;
    if (!platform.md5(reinterpret_cast<const unsigned char*>(sig_input), sig_length, digest)) {
        log_line(platform, "[beaconry] ERROR: MD5 computation failed");
        return -2;
    }
    char md5_hex[33];
    to_hex(digest, sizeof digest, md5_hex);
    char sig_k[17];
    // Hex digits 8 to 23 are digest bytes 4 to 11.
    for (int i = 0; i < 16; ++i) sig_k[i] = md5_hex[8 + i];
    sig_k[16] = '\0';
    log_line(platform, "[beaconry] md5=%s", md5_hex);
    log_line(platform, "[beaconry] sigK=%s", sig_k);

    char version_json[kBodySize];
    char nivid_json[kBodySize];
    char body[kBodySize];
    std::size_t body_length = 0;
    // Escaping can stretch one byte to six, so a 63-byte version or nivid needs up to 378. With 31
    // for the channel, 22 for two integers, 16 for the signature and 37 of fixed text, the body
    // reaches at most 862 of 1,023 bytes.
    const bool built = json_escape(normalised, version_json, sizeof version_json) >= 0 &&
                       json_escape(nivid_utf8, nivid_json, sizeof nivid_json) >= 0 &&
                       append_text(body, sizeof body, &body_length, "{\"v\":\"") &&
                       append_text(body, sizeof body, &body_length, version_json) &&
                       append_text(body, sizeof body, &body_length, "\",\"a\":") &&
                       append_int(body, sizeof body, &body_length, app_id) &&
                       append_text(body, sizeof body, &body_length, ",\"u\":") &&
                       append_text(body, sizeof body, &body_length, channel) &&
                       append_text(body, sizeof body, &body_length, ",\"p\":\"") &&
                       append_text(body, sizeof body, &body_length, nivid_json) &&
                       append_text(body, sizeof body, &body_length, "\",\"m\":") &&
                       append_int(body, sizeof body, &body_length, event_mode) &&
                       append_text(body, sizeof body, &body_length, ",\"k\":\"") &&
                       append_text(body, sizeof body, &body_length, sig_k) &&
                       append_text(body, sizeof body, &body_length, "\"}");
    if (!built) {
        // Cannot happen with inputs inside their buffers; kept so that a change
        // of sizes can never send a cut body.
        log_line(platform, "[beaconry] ERROR: JSON body does not fit, aborting");
        return -1;
    }
    log_line(platform, "[beaconry] JSON(%d): %s", static_cast<int>(body_length), body);

    const int result = post(platform, host, api_path, api_path_utf8, body, static_cast<int>(body_length));
    log_line(platform, "[beaconry] SendReport returning %d", result);
    return result;
}

// Carries its values in the query of a GET and computes no digest, so its failures all return -1.
// uid, ouid and bdid only have to fit their buffers; their content is not checked.
int send_sem_install_report(Platform& platform, const char16_t* host, const char16_t* api_path, const char16_t* version,
                            const char16_t* nivid, const char16_t* uid, const char16_t* ouid, const char16_t* bdid,
                            int aid, int https) {
    log_line(platform, "[beaconry] SendSemInstallReport called: aid=%d https=%d", aid, https);
    log_line(platform, "[beaconry]   host=%ls", host);
    log_line(platform, "[beaconry]   apiPath=%ls", api_path);
    log_line(platform, "[beaconry]   version=%ls", version);
    log_line(platform, "[beaconry]   nivid=%ls", nivid);
    log_line(platform, "[beaconry]   uid=%ls", uid);
    log_line(platform, "[beaconry]   ouid=%ls", ouid);
    log_line(platform, "[beaconry]   bdid=%ls", bdid);

    if (!host || !api_path || !version || !nivid || !uid || !ouid || !bdid) {
        log_line(platform, "[beaconry] ERROR: null parameter, aborting SEM report");
        return -1;
    }

    const char* suffix = " SEM report";
    char version_utf8[kVersionSize];
    char nivid_utf8[kNividSize];
    char uid_utf8[kIdSize];
    char ouid_utf8[kIdSize];
    char bdid_utf8[kIdSize];
    if (!convert(platform, version, version_utf8, sizeof version_utf8, "version", suffix) ||
        !convert(platform, nivid, nivid_utf8, sizeof nivid_utf8, "nivid", suffix) ||
        !convert(platform, uid, uid_utf8, sizeof uid_utf8, "uid", suffix) ||
        !convert(platform, ouid, ouid_utf8, sizeof ouid_utf8, "ouid", suffix) ||
        !convert(platform, bdid, bdid_utf8, sizeof bdid_utf8, "bdid", suffix)) {
        return -1;
    }
    char normalised[kVersionSize];
    if (normalise_version(version_utf8, normalised, sizeof normalised) < 0) {
        log_line(
            platform,
            "[beaconry] ERROR: version is too long once padded to four parts (limit %d bytes), aborting SEM report",
            static_cast<int>(kVersionSize - 1));
        return -1;
    }

    char16_t path[kInstallPathSize];
    Utf16Builder builder(path, kInstallPathSize);
    builder.append(api_path);
    builder.append_ascii("?aid=");
    builder.append_int(aid);
    builder.append_ascii("&ver=");
    builder.append_percent_encoded(normalised);
    builder.append_ascii("&nivid=");
    builder.append_percent_encoded(nivid_utf8);
    builder.append_ascii("&uid=");
    builder.append_percent_encoded(uid_utf8);
    builder.append_ascii("&ouid=");
    builder.append_percent_encoded(ouid_utf8);
    builder.append_ascii("&bdid=");
    builder.append_percent_encoded(bdid_utf8);
    if (builder.overflowed()) {
        log_line(platform,
                 "[beaconry] ERROR: install report path is too long (limit %d UTF-16 units), aborting SEM report",
                 static_cast<int>(kInstallPathSize - 1));
        return -1;
    }

    // The UTF-8 copy only feeds the log lines, which are cut anyway.
    char path_utf8[kInstallPathSize];
    // Non-ASCII characters in apiPath can take more bytes than UTF-16 units, so this may return
    // -1; the buffer still holds a terminated prefix.
    utf16_to_utf8(path, path_utf8, sizeof path_utf8);
    log_line(platform, "[beaconry] SEM GET: %s", path_utf8);
    return get(platform, host, path, path_utf8, https != 0);
}

}  // namespace beaconry
