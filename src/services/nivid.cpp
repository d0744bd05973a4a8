/*
 * Supplies two values tied to the machine, each by its own path. generate_nivid answers from a
 * cache file when that holds a well-formed identifier; otherwise it finds a shared library in one
 * of two folders, calls its export for 16 bytes, turns them into hexadecimal text and stores that
 * for the next call. read_union_id reads a registry value and falls back to a fixed default
 * whenever it is absent or unusable, so it cannot report failure.
 */
#include "services/nivid.hpp"

#include <array>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/registry.hpp"

namespace halvane::nivid {

namespace fs = std::filesystem;

namespace {

auto& nivid_log() {
    return log::get("korvex_app_lib::commands::nivid");
}
auto& channel_log() {
    return log::get("korvex_app_lib::commands::channel");
}

// Used when the NIVID_LIBRARY_DIR setting gives none.
constexpr const char* kDefaultLibraryDir = "/usr/lib/com.quollen.korvex";

constexpr const char* kExport = "NIVIDGetIdentify";

using IdentifyFn = int32_t (*)(unsigned char*);

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::expected<void, std::string> write_cache(const Paths& paths, const std::string& id) {
    auto path = cache_path(paths);
    if (!path) return std::unexpected("Failed to determine cache path");
    std::error_code ec;
    // A folder that already exists is no error here.
    fs::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("Failed to create directory: {}", os_error_text(ec)));
    if (auto w = write_file_atomic(*path, id, 0644); !w)
        return std::unexpected(fmt::format("Failed to write file: {}", w.error()));
    return {};
}

}  // namespace

std::optional<fs::path> cache_path(const Paths& paths) {
    const auto& profile = paths.profile;
    if (!profile) return std::nullopt;
    return fs::path(*profile) / ".korvex" / "nivid";
}

std::optional<std::string> get_cached_nivid(const Paths& paths) {
    auto path = cache_path(paths);
    if (!path) return std::nullopt;
    auto text = read_text_file(*path);
    if (!text) return std::nullopt;
    std::string_view t = trim_unicode_space(*text);
    // The length is tested after trimming, so a final newline does no harm; 32 digits are the 16
    // bytes that the library delivers. Malformed content counts as no cache, and generate_nivid
    // then replaces it.
    if (t.size() != 32) return std::nullopt;
    for (char c : t)
        if (!is_hex(c)) return std::nullopt;
    return std::string(t);
}

std::string encode_hex(const unsigned char* bytes, size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // High half first: the byte 0x3F becomes "3F". The bytes must be unsigned, since a
        // negative value would index outside the digit table.
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return out;
}

LibrarySearch LibrarySearch::real(const Settings& settings) {
    LibrarySearch s;
    // A failure is stored, not reported, because it matters only when the cache cannot answer.
    if (auto dir = platform::program_dir())
        s.exe_dir = *dir;
    else
        s.exe_dir = std::unexpected(std::string("the program's own path cannot be read"));
    s.fallback_dir = settings.get("NIVID_LIBRARY_DIR").value_or(kDefaultLibraryDir);
    return s;
}

std::expected<std::string, std::string> generate_nivid(const Paths& paths, const LibrarySearch& search) {
    // Checked before the search, so a cached identifier is enough even where the library or the
    // program's folder cannot be found.
    if (auto cached = get_cached_nivid(paths)) return *cached;

    if (!search.exe_dir) return std::unexpected(fmt::format("Failed to get exe path: {}", search.exe_dir.error()));
    // An empty folder would leave a bare file name, which would be looked up in the working
    // folder.
    if (search.exe_dir->empty()) return std::unexpected("Failed to get exe directory");
    const fs::path first = *search.exe_dir / platform::kNividLibraryName;
    const fs::path second = search.fallback_dir / platform::kNividLibraryName;
    std::error_code ec;
    fs::path chosen;
    if (fs::exists(first, ec))
        chosen = first;
    else if (fs::exists(second, ec))
        chosen = second;
    else
        return std::unexpected(fmt::format("{} not found, searched: {}, {}", platform::kNividLibraryName,
                                           first.string(), second.string()));

    std::string id;
    {
        // The library must stay loaded while its function is called, so the symbol is used only
        // inside this block; the identifier leaves it as a string of its own.
        auto lib = platform::DynamicLibrary::open(chosen);
        if (!lib)
            return std::unexpected(
                fmt::format("Failed to load {} ({}): {}", platform::kNividLibraryName, chosen.string(), lib.error()));
        auto sym = lib->symbol(kExport);
        if (!sym) return std::unexpected(fmt::format("Failed to get {} symbol: {}", kExport, sym.error()));
        // The export is given no length, so this size is part of the agreement with it and must
        // not shrink.
        std::array<unsigned char, 16> buf{};
        int32_t rc = reinterpret_cast<IdentifyFn>(*sym)(buf.data());
        // Only negative codes are failures; zero and positive ones are accepted.
        if (rc < 0) return std::unexpected(fmt::format("{} 返回错误码: {}", kExport, rc));
        id = encode_hex(buf.data(), buf.size());
    }  // the library is released here

    // A failed write only costs the next call a new computation, so the identifier is still
    // returned.
    if (auto w = write_cache(paths, id); !w) nivid_log().warn("[nivid] 写入缓存失败: {}", w.error());
    return id;
}

std::expected<std::string, std::string> generate_nivid(const Context& ctx) {
    return generate_nivid(ctx.paths, LibrarySearch::real(ctx.settings));
}

uint32_t read_union_id(const Paths& paths) {
    const std::string key = "SOFTWARE\\Quollen\\Halvane";
    auto fallback = [] {
        channel_log().debug("[channel] 使用生产默认 union_id={}", kDefaultUnionId);
        return kDefaultUnionId;
    };
    auto reg = platform::Registry::open(paths, platform::Hive::LocalMachine);
    // A store that cannot be opened is treated like a missing key.
    auto exists = reg ? reg->key_exists(key) : std::expected<bool, std::string>(false);
    if (!exists || !*exists) {
        channel_log().debug("[channel] 注册表路径不存在: {}", key);
        return fallback();
    }
    auto value = reg->get(key, "union_id");
    if (!value || !*value) return fallback();
    auto text = (*value)->as_text();
    if (!text) return fallback();
    while (!text->empty() && text->back() == '\0') text->pop_back();

    std::string_view t(*text);
    bool negative = false;
    // std::from_chars accepts a minus but no plus, so one sign of either kind is taken off by
    // hand: "+80" reads as 80.
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    // A second sign must be refused here: in "--5" std::from_chars would read "-5", and the
    // negation below would turn it into 5.
    if (t.empty() || t.front() == '+' || t.front() == '-') return fallback();
    int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be digits: "80x" stops early and a number beyond int64_t sets an error,
    // so both give the default.
    if (ec != std::errc() || end != t.data() + t.size()) return fallback();
    if (negative) v = -v;
    // 1 and 65535 pass; 0, 65536 and every negative number give the default.
    if (v < INT32_MIN || v > INT32_MAX || v < 1 || v > 65535) return fallback();
    channel_log().debug("[channel] 从注册表读取 union_id={}", v);
    return static_cast<uint32_t>(v);
}

}  // namespace halvane::nivid
