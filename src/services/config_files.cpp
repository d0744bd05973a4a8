/*
 * Reads and writes the JSON files below ~/.korvex: korvex.json with the gateway and provider
 * settings, install_config.json with the install path, and the agent's models.json, which is only
 * read. Lookups check the type at each level before descending, so a damaged file leads to a
 * default, an empty answer or an error text and not to an exception. Writes go through an atomic
 * replacement under a per-file lock. Changes to korvex.json should use edit_gateway_config, which
 * holds that lock from the read to the write.
 */
#include "services/config_files.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "services/stored_secrets.hpp"

namespace halvane::config {

namespace fs = std::filesystem;

namespace {

// The error code form makes an unreadable or missing path count as no folder where the other form
// could throw.
bool is_existing_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

fs::path gateway_config_path(const fs::path& root) {
    return root / "korvex.json";
}

// Reads and parses korvex.json; `missing` is set when the file does not exist.
std::expected<Json, std::string> read_config_file(const fs::path& path, bool* missing) {
    auto text = read_text_file(path);
    if (!text) {
        // Set only when the read fails. After a parse error the caller's value stays as it was,
        // which lets edit_gateway_config tell an absent file from a damaged one.
        if (missing) *missing = text.error().not_found();
        return std::unexpected(fmt::format("Failed to read {}: {}", path.string(), text.error().text));
    }
    auto doc = parse_json_strict(*text);
    if (!doc) return std::unexpected(fmt::format("Failed to parse {}: {}", path.string(), doc.error()));
    return doc;
}

// Takes no lock itself: both callers already hold the one for korvex.json.
std::expected<void, std::string> write_config_file(const fs::path& root, const Json& doc) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return std::unexpected(fmt::format("Failed to create config directory: {}", os_error_text(ec)));
    std::string text;
    // The text is complete before the file is touched, so a document that cannot be serialised
    // leaves the old file in place.
    try {
        text = to_stored_form(doc);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("Failed to serialize config: {}", json_error_text(e)));
    }
    fs::path path = gateway_config_path(root);
    // Readable by the owner alone, because this file can hold the gateway token and provider keys.
    if (auto w = write_file_atomic(path, text, 0600); !w)
        return std::unexpected(fmt::format("Failed to write {}: {}", path.string(), w.error()));
    return {};
}

// A key made up only of white space counts as not configured, the same as a missing one or one
// that is not a string.
bool provider_configured(const Json& provider) {
    if (!provider.is_object()) return false;
    auto it = provider.find("apiKey");
    if (it == provider.end() || !it->is_string()) return false;
    return !trim_unicode_whitespace(it->get<std::string>()).empty();
}

// Asks on_providers about models.providers in korvex.json first, then about the top-level
// providers in models.json. The second file is consulted whenever the first is unreadable, lacks
// the section or gives no match. The callback is handed nothing but JSON objects, and read errors
// surface as no result.
template <class F>
std::optional<ConfiguredModel> search_sources(const fs::path& root, F&& on_providers) {
    auto path = gateway_config_path(root);
    if (auto doc = read_config_file(path, nullptr); doc && doc->is_object()) {
        auto models = doc->find("models");
        if (models != doc->end() && models->is_object()) {
            auto providers = models->find("providers");
            if (providers != models->end() && providers->is_object())
                if (auto r = on_providers(*providers)) return r;
        }
    }
    fs::path models_json = root / "agents" / "main" / "agent" / "models.json";
    auto text = read_text_file(models_json);
    if (!text) return std::nullopt;
    auto doc = parse_json_strict(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto providers = doc->find("providers");
    if (providers != doc->end() && providers->is_object()) return on_providers(*providers);
    return std::nullopt;
}

}  // namespace

std::string trim_unicode_whitespace(const std::string& s) {
    return std::string(trim_unicode_space(s));
}

std::expected<fs::path, std::string> korvex_config_dir(const Paths& paths) {
    const auto& home = paths.home;
    if (!home) return std::unexpected("Failed to get HOME directory");
    return fs::path(*home) / ".korvex";
}

// Any failure, from a missing home to a value of the wrong type, gives nothing. The stored text is
// returned unchecked: the rules in save_install_path apply when saving, so a file edited by hand
// can hold something else and callers that act on the path must check it themselves.
std::optional<std::string> read_install_path(const Paths& paths) {
    auto root = korvex_config_dir(paths);
    if (!root) return std::nullopt;
    auto text = read_text_file(*root / "install_config.json");
    if (!text) return std::nullopt;
    auto doc = parse_json_strict(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto it = doc->find("install_path");
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::expected<void, std::string> save_install_path(const Paths& paths, const std::string& install_path) {
    // Only an absolute path of sane length is kept: a later cleanup may act on it.
    if (install_path.find('\0') != std::string::npos)
        return std::unexpected(std::string("Invalid install path: contains a NUL character"));
    if (install_path.empty() || !fs::path(install_path).is_absolute())
        return std::unexpected("Invalid install path: not an absolute path: " + install_path);
    if (install_path.size() > kMaxInstallPathBytes)
        return std::unexpected(fmt::format("Invalid install path: longer than {} bytes", kMaxInstallPathBytes));
    auto root = korvex_config_dir(paths);
    if (!root) return std::unexpected(root.error());
    std::error_code ec;
    fs::create_directories(*root, ec);
    if (ec) return std::unexpected(fmt::format("Failed to create config directory: {}", os_error_text(ec)));
    // Built from scratch, so the path becomes the file's only member and others already there are
    // dropped.
    Json doc = Json::object();
    doc["install_path"] = install_path;
    std::string text;
    try {
        text = to_stored_form(doc);
    } catch (const std::exception& e) {
        return std::unexpected(fmt::format("Serialization failed: {}", json_error_text(e)));
    }
    fs::path path = *root / "install_config.json";
    // Covers the write alone, as nothing from the old file is carried over.
    std::lock_guard lock(file_lock(path));
    if (auto w = write_file_atomic(path, text, 0644); !w)
        return std::unexpected(fmt::format("Failed to write config: {}", w.error()));
    return {};
}

// The saved install path comes first. If its tools folder does not exist, for example after the
// install was moved, the default below the home folder is tried.
std::optional<fs::path> find_tools_dir(const Paths& paths) {
    if (auto install = read_install_path(paths)) {
        fs::path tools = fs::path(*install) / "tools";
        if (is_existing_dir(tools)) return tools;
    }
    const auto& home = paths.home;
    if (!home) return std::nullopt;
    fs::path fallback = fs::path(*home) / "vnqkorvex" / "tools";
    if (is_existing_dir(fallback)) return fallback;
    return std::nullopt;
}

std::expected<Json, std::string> read_gateway_config(const Paths& paths) {
    auto root = korvex_config_dir(paths);
    if (!root) return std::unexpected(root.error());
    return read_config_file(gateway_config_path(*root), nullptr);
}

// Replaces the whole document. A change another thread made after `doc` was read would be lost,
// which is why partial changes belong in edit_gateway_config.
std::expected<void, std::string> write_gateway_config(const Paths& paths, const Json& doc) {
    auto root = korvex_config_dir(paths);
    if (!root) return std::unexpected(root.error());
    std::lock_guard lock(file_lock(gateway_config_path(*root)));
    return write_config_file(*root, doc);
}

// Read, edit and write happen under one lock, so two edits in this process cannot overwrite each
// other's result. If the callback returns an error nothing is written, even if it has already
// altered the document in memory.
std::expected<void, std::string> edit_gateway_config(
    const Paths& paths, const std::function<std::expected<void, std::string>(Json&)>& edit) {
    auto root = korvex_config_dir(paths);
    if (!root) return std::unexpected(root.error());
    fs::path path = gateway_config_path(*root);
    std::lock_guard lock(file_lock(path));
    bool missing = false;
    Json doc;
    if (auto read = read_config_file(path, &missing)) {
        doc = std::move(*read);
    } else if (missing) {
        // Only an absent file starts as an empty object. An unreadable or malformed one is an
        // error, since writing then would replace settings the user may still be able to repair.
        doc = Json::object();
    } else {
        return std::unexpected(read.error());
    }
    if (auto r = edit(doc); !r) return r;
    return write_config_file(*root, doc);
}

// Answers with a usable number in all cases, so callers need no error path. A port of 70000, the
// text "8080" or a fraction gives the default; casting 70000 to 16 bits would have given 4464.
uint16_t read_gateway_port(const Paths& paths) {
    auto doc = read_gateway_config(paths);
    if (!doc || !doc->is_object()) return kDefaultGatewayPort;
    auto gw = doc->find("gateway");
    if (gw == doc->end() || !gw->is_object()) return kDefaultGatewayPort;
    auto port = gw->find("port");
    if (port == gw->end()) return kDefaultGatewayPort;
    // A port above 65535 is as unusable as any other invalid value: reducing
    // it would aim probes and the kill by port at an unrelated program.
    if (port->is_number_unsigned() && port->get<uint64_t>() <= 65535)
        return static_cast<uint16_t>(port->get<uint64_t>());
    // is_number_integer is true for unsigned values too, so those are excluded: a large one was
    // already turned down above, and reading it as int64_t could make it negative. Parsed negative
    // numbers arrive here and fail the range check.
    if (port->is_number_integer() && !port->is_number_unsigned()) {
        int64_t v = port->get<int64_t>();
        if (v >= 0 && v <= 65535) return static_cast<uint16_t>(v);
    }
    return kDefaultGatewayPort;
}

// Changes just gateway.port; the other members of gateway and of the document are written back
// with it.
std::expected<void, std::string> update_gateway_port(const Paths& paths, uint16_t port) {
    return edit_gateway_config(paths, [&](Json& doc) -> std::expected<void, std::string> {
        if (!doc.is_object()) return std::unexpected("Invalid config: korvex.json does not hold a JSON object");
        auto gw = doc.find("gateway");
        // A null gateway is treated as absent and replaced by an object. Any other type that is
        // not an object is reported, because overwriting it would discard what the user put there.
        if (gw == doc.end() || gw->is_null()) {
            doc["gateway"] = Json::object();
        } else if (!gw->is_object()) {
            return std::unexpected("Invalid config: gateway in korvex.json is not a JSON object");
        }
        // Stored as an unsigned number, the form read_gateway_port tests for first.
        doc["gateway"]["port"] = static_cast<uint64_t>(port);
        return {};
    });
}

std::expected<std::string, std::string> get_gateway_token(const Paths& paths) {
    auto doc = read_gateway_config(paths);
    if (!doc) return std::unexpected(doc.error());
    // Points into `doc` and moves down one key per turn, so no subtree is copied. Each level must
    // be an object before find is used on it; a gap at any level gives the same error.
    const Json* cur = &*doc;
    for (const char* key : {"gateway", "auth", "token"}) {
        if (!cur->is_object()) return std::unexpected("Gateway token not found in config");
        auto it = cur->find(key);
        if (it == cur->end()) return std::unexpected("Gateway token not found in config");
        cur = &*it;
    }
    if (!cur->is_string()) return std::unexpected("Gateway token not found in config");
    return cur->get<std::string>();
}

// Returns the first provider with a non-blank key, even if its address or model is missing; those
// fields then keep their initial values.
std::optional<ConfiguredModel> first_configured_provider(const Json& providers) {
    if (!providers.is_object()) return std::nullopt;
    for (auto it = providers.begin(); it != providers.end(); ++it) {  // keys in byte order
        const Json& p = it.value();
        if (!provider_configured(p)) continue;
        ConfiguredModel m;
        // The const index needs the member to exist, which provider_configured has just
        // established. The key is returned as stored, including white space that the check
        // ignored.
        m.apiKey = p["apiKey"].get<std::string>();
        if (auto b = p.find("baseUrl"); b != p.end() && b->is_string()) m.baseUrl = b->get<std::string>();
        if (auto ms = p.find("models"); ms != p.end() && ms->is_array() && !ms->empty()) {
            // Only the first model is considered. If it has no string id, modelId stays unset and
            // later entries are not tried.
            const Json& first = (*ms)[0];
            if (first.is_object())
                if (auto id = first.find("id"); id != first.end() && id->is_string())
                    m.modelId = id->get<std::string>();
        }
        return m;
    }
    return std::nullopt;
}

// Two levels of answer: an error means the home folder is unknown, while an empty optional means
// that neither file has a configured provider.
std::expected<std::optional<ConfiguredModel>, std::string> get_configured_model(const Paths& paths) {
    auto root = korvex_config_dir(paths);
    if (!root) return std::unexpected(root.error());
    return search_sources(*root, [](const Json& providers) { return first_configured_provider(providers); });
}

// Uses the same sources and the same key test as get_configured_model, so the two agree on whether
// something is configured. The empty ConfiguredModel is just a marker for a match, which avoids
// copying the key.
std::expected<bool, std::string> is_ai_auth_configured(const Paths& paths) {
    auto root = korvex_config_dir(paths);
    if (!root) return std::unexpected(root.error());
    auto found = search_sources(*root, [](const Json& providers) -> std::optional<ConfiguredModel> {
        for (const auto& p : providers)
            if (provider_configured(p)) return ConfiguredModel{};
        return std::nullopt;
    });
    return found.has_value();
}

namespace {

// Compares the end of the name without case and without trailing "s": "apiKeys" becomes "apikey"
// and matches "key". The test is broad, so "maxTokens" matches too, though a numeric value under
// it is not collected.
bool secret_member_name(std::string_view name) {
    std::string lower = ascii_lower(name);
    while (lower.ends_with('s')) lower.pop_back();
    for (const char* end : {"key", "token", "secret", "password"})
        if (lower.ends_with(end)) return true;
    return false;
}

// Walks the document recursively. Array elements inherit the verdict on the array's name, so the
// strings under "keys" are all taken; object members are judged by their own names, whatever the
// enclosing object is called. Strings shorter than kMinStoredSecretBytes are left out.
void collect_secrets(const Json& value, bool secret, std::vector<std::string>& out) {
    if (value.is_string()) {
        if (secret && value.get_ref<const std::string&>().size() >= kMinStoredSecretBytes)
            out.push_back(value.get<std::string>());
    } else if (value.is_array()) {
        for (const auto& v : value) collect_secrets(v, secret, out);
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            collect_secrets(it.value(), secret_member_name(it.key()), out);
    }
}

}  // namespace

// Gathers from both files, korvex.json first, and skips one that cannot be read or parsed, so the
// list may be partial. A value found twice appears twice.
std::vector<std::string> stored_secrets(const Paths& paths) {
    std::vector<std::string> out;
    auto root = korvex_config_dir(paths);
    if (!root) return out;
    for (const fs::path& file : {gateway_config_path(*root), *root / "agents" / "main" / "agent" / "models.json"}) {
        auto text = read_text_file(file);
        if (!text) continue;
        if (auto doc = parse_json_strict(*text)) collect_secrets(*doc, false, out);
    }
    return out;
}

}  // namespace halvane::config
