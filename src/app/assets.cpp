/*
 * Looks up packed assets by path, unpacks them and works out which one answers a request. A
 * request goes through AssetTable::serve, which cleans the path and tries several candidates; each
 * goes through get, which finds the entry by binary search and decompresses it. The content type
 * is then chosen from the candidate that was found. Nothing is cached, and the table is only read.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "platform/fileio.hpp"

namespace halvane::app {

// Decompresses through a 4 KB buffer until the decoder stops asking for room. Empty input counts
// as truncated and gives nothing.
std::optional<std::string> brotli_decompress(const uint8_t* data, size_t size) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    out.reserve(size);
    std::array<uint8_t, 4096> buf{};
    size_t avail_in = size;
    const uint8_t* next_in = data;
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
        size_t avail_out = buf.size();
        uint8_t* next_out = buf.data();
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // avail_out is the space left over, so the difference is what this call produced.
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
        // Input exhausted before the stream ended: truncated.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) break;
    }
    BrotliDecoderDestroyInstance(st);
    // Bytes left after the end of the stream count as damage too.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the sign, so "%4" at the end and "%zz" are copied unchanged;
        // "%41" becomes 4 * 16 + 1 = 65, "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    // Checked only after decoding, as one character may be spread over several escapes.
    return is_valid_utf8(out) ? out : to_lossy_utf8(out);
}

std::string mime_type_for(std::string_view path, std::string_view bytes) {
    static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
    if (bytes.starts_with(kPng)) return "image/png";
    auto ext_pos = path.rfind('.');
    auto slash = path.rfind('/');
    std::string ext;
    // The dot must come after the last slash: "/v1.2/readme" has no extension and gets the default
    // type.
    if (ext_pos != std::string_view::npos && (slash == std::string_view::npos || ext_pos > slash)) {
        ext = ascii_lower(path.substr(ext_pos + 1));
    }
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},   {"htm", "text/html"},         {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},     {"svg", "image/svg+xml"},     {"json", "application/json"}, {"png", "image/png"},
        {"jpg", "image/jpeg"},   {"jpeg", "image/jpeg"},       {"gif", "image/gif"},         {"webp", "image/webp"},
        {"ico", "image/x-icon"}, {"woff", "font/woff"},        {"woff2", "font/woff2"},      {"ttf", "font/ttf"},
        {"txt", "text/plain"},   {"wasm", "application/wasm"},
    };
    for (auto [e, type] : kTypes)
        if (ext == e) return std::string(type);
    return "application/octet-stream";
}

// Binary search, so entries out of order could be missed. The pointer refers to the table's own
// data.
const AssetEntry* AssetTable::find(std::string_view path) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                               [](const AssetEntry& e, std::string_view p) { return e.path < p; });
    if (it == entries_.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
    const AssetEntry* e = find(path);
    if (!e) return std::nullopt;
    return brotli_decompress(e->data, e->size);
}

// "/docs/?x=1" becomes "docs", then "/docs", "/docs.html", "/docs/index.html" and "/index.html"
// are tried. The query is cut before decoding, so an escaped "?" stays part of the name.
std::optional<ServedAsset> AssetTable::serve(std::string_view request_path) const {
    // Drop a query or fragment that a caller may have left on the path.
    if (auto q = request_path.find_first_of("?#"); q != std::string_view::npos)
        request_path = request_path.substr(0, q);
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = percent_decode(request_path);
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";
    std::string base = "/" + path;
    // A candidate whose stream is damaged is passed over like a missing one.
    for (const std::string& candidate : {base, base + ".html", base + "/index.html", std::string("/index.html")}) {
        if (auto bytes = get(candidate)) {
            std::string type = mime_type_for(candidate, *bytes);
            return ServedAsset{candidate, std::move(*bytes), std::move(type)};
        }
    }
    return std::nullopt;
}

}  // namespace halvane::app
