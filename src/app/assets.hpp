// The front-end's build output, compiled into the program as brotli streams,
// and the rules by which the app's URI scheme answers a request.
//
// Threads: the asset table is read-only, callable from any thread; the shell
// serves it on the GTK main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvane::app {

// One packed file: its path ("/index.html", "/assets/x.js") and its
// compressed bytes.
struct AssetEntry {
    std::string_view path;
    const uint8_t* data;
    size_t size;
};

// What a request answers: the plain bytes and their content type.
struct ServedAsset {
    std::string path;  // the asset that was served
    std::string bytes;
    std::string mime_type;
};

class AssetTable {
public:
    // `entries` must be sorted by path (the packer writes them so).
    explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

    // The plain bytes of one asset, or nothing when the path is unknown or
    // its stream does not decompress. Decompresses on every call.
    std::optional<std::string> get(std::string_view path) const;

    // Answers a request path: trailing "/" removed, percent escapes decoded,
    // then the path, path.html, path/index.html and finally index.html are
    // tried in turn. Nothing only when even index.html is missing.
    std::optional<ServedAsset> serve(std::string_view request_path) const;

    std::span<const AssetEntry> entries() const { return entries_; }

private:
    const AssetEntry* find(std::string_view path) const;

    std::span<const AssetEntry> entries_;
};

// The table compiled into the program (generated at build time).
const AssetTable& embedded_assets();

// Decompresses one complete brotli stream; nothing when it is damaged.
std::optional<std::string> brotli_decompress(const uint8_t* data, size_t size);

// The content type of a served file, by its extension (by its signature for
// PNG images).
std::string mime_type_for(std::string_view path, std::string_view bytes);

// Decodes %XX escapes; bytes that are not valid UTF-8 afterwards are replaced.
std::string percent_decode(std::string_view text);

}  // namespace halvane::app
