/*
 * Keeps typed registry values in a JSON file for each hive. The document's "keys" object maps a
 * key name to an object, whose members map value names to a "type" and "data" pair. Each operation
 * loads the file afresh; the changing ones hold the file's lock while they load, edit and save the
 * whole document. Names are compared without regard to ASCII case, and the spelling stored first
 * is kept.
 */
#include "platform/registry.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"

namespace halvane::platform {

namespace {

std::string lower(std::string_view s) {
    return ascii_lower(s);
}

// These names are the stored form, and decode() compares against the same strings. Changing one on
// either side makes values already in the file unreadable.
const char* type_name(RegType t) {
    switch (t) {
        case RegType::String:
            return "REG_SZ";
        case RegType::ExpandString:
            return "REG_EXPAND_SZ";
        case RegType::MultiString:
            return "REG_MULTI_SZ";
        case RegType::Dword:
            return "REG_DWORD";
        case RegType::Binary:
            return "REG_BINARY";
    }
    return "REG_SZ";
}

// The loop variable is unsigned so that bytes from 0x80 up give an index of 8 to 15 and not a
// negative one. The byte 0x0A becomes "0a".
std::string to_hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(d[c >> 4]);
        out.push_back(d[c & 15]);
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes from their stored hex form; nothing for anything that is not hex.
std::optional<std::string> from_hex(const std::string& hex) {
    // Two digits make a byte, so an odd length cannot be valid. "4F" gives 4 * 16 + 15 = 79, and
    // upper and lower case are both accepted.
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    return out;
}

// Binary data goes in as hex because a JSON string must be valid UTF-8, which raw bytes need not
// be.
Json encode(const RegValue& v) {
    Json j;
    j["type"] = type_name(v.type);
    switch (v.type) {
        case RegType::String:
        case RegType::ExpandString:
            j["data"] = v.text;
            break;
        case RegType::MultiString:
            j["data"] = v.multi;
            break;
        case RegType::Dword:
            j["data"] = v.dword;
            break;
        case RegType::Binary:
            j["data"] = to_hex(v.text);
            break;
    }
    return j;
}

// Gives nothing for an unknown type or for data of the wrong JSON kind. Registry::get() then
// reports such a value as absent, while value_exists(), which looks only at the name, still
// reports it as present.
std::optional<RegValue> decode(const Json& j) {
    if (!j.is_object() || !j.contains("type") || !j["type"].is_string() || !j.contains("data")) return std::nullopt;
    std::string t = j["type"].get<std::string>();
    const Json& d = j["data"];
    if ((t == "REG_SZ" || t == "REG_EXPAND_SZ") && d.is_string())
        return RegValue{t == "REG_SZ" ? RegType::String : RegType::ExpandString, d.get<std::string>(), {}, 0};
    if (t == "REG_MULTI_SZ" && d.is_array()) {
        RegValue v{RegType::MultiString, {}, {}, 0};
        // Elements that are not strings are skipped; the rest of the list is kept.
        for (const auto& e : d)
            if (e.is_string()) v.multi.push_back(e.get<std::string>());
        return v;
    }
    if (t == "REG_DWORD" && d.is_number_unsigned()) return RegValue::dword_value(d.get<uint32_t>());
    if (t == "REG_BINARY" && d.is_string()) {
        auto bytes = from_hex(d.get<std::string>());
        if (!bytes) return std::nullopt;
        return RegValue::binary(*bytes);
    }
    return std::nullopt;
}

// Loads the store; a missing file is an empty store.
std::expected<Json, std::string> load(const std::filesystem::path& file) {
    auto text = read_text_file(file);
    if (!text) {
        // This object has no "keys" yet. The callers' doc["keys"] adds a null member, which
        // iterates as empty and turns into an object at the first assignment.
        if (text.error().not_found()) return Json::object();
        // Failures other than a missing file must stay errors: a writer that took an unreadable
        // store for an empty one would save over its contents.
        return std::unexpected(text.error().text);
    }
    auto doc = parse_json_strict(*text);
    if (!doc) return std::unexpected("registry store " + file.string() + " is damaged: " + doc.error());
    if (!doc->is_object()) return std::unexpected("registry store " + file.string() + " is damaged");
    if (!doc->contains("keys") || !(*doc)["keys"].is_object()) (*doc)["keys"] = Json::object();
    return doc;
}

std::expected<void, std::string> save(const std::filesystem::path& file, const Json& doc) {
    std::error_code ec;
    // Folders that already exist are not an error here. The file itself is written with mode 0600,
    // for its owner only.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return std::unexpected(os_error_text(ec));
    return write_file_atomic(file, to_stored_form(doc), 0600);
}

// Finds the stored spelling of a key or value name, case-insensitively.
std::optional<std::string> find_name(const Json& obj, const std::string& name) {
    // Returning the stored spelling lets callers index the object with it: a lookup of "software"
    // finds "Software". If several names differ only in case, the first in iteration order wins.
    std::string want = lower(name);
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (lower(it.key()) == want) return it.key();
    return std::nullopt;
}

}  // namespace

// Dword and binary values have no text form here. A list {"a", "b"} becomes "a\nb", and an empty
// list gives an empty string, not nullopt.
std::optional<std::string> RegValue::as_text() const {
    switch (type) {
        case RegType::String:
        case RegType::ExpandString:
            return text;
        case RegType::MultiString: {
            std::string out;
            for (size_t i = 0; i < multi.size(); ++i) {
                if (i) out.push_back('\n');
                out += multi[i];
            }
            return out;
        }
        default:
            return std::nullopt;
    }
}

std::optional<Registry> Registry::open(const Paths& paths, Hive hive) {
    // A file named in paths takes precedence for either hive. Otherwise the machine hive lies
    // under /etc and the user's under config_home; nullopt is returned only when the user hive has
    // neither.
    const auto& file = hive == Hive::CurrentUser ? paths.registry_file : paths.machine_registry_file;
    if (file) return Registry(*file);
    if (hive == Hive::LocalMachine) return Registry(std::filesystem::path("/etc") / kAppIdentifier / "registry.json");
    const auto& cfg = paths.config_home;
    if (!cfg) return std::nullopt;
    return Registry(*cfg / kAppIdentifier / "registry.json");
}

std::expected<bool, std::string> Registry::key_exists(const std::string& key) const {
    auto doc = load(file_);
    if (!doc) return std::unexpected(doc.error());
    return find_name((*doc)["keys"], key).has_value();
}

// The two layers mean different things: an error says that the store could not be loaded, an empty
// optional that the key or value is missing or cannot be decoded.
std::expected<std::optional<RegValue>, std::string> Registry::get(const std::string& key,
                                                                  const std::string& name) const {
    auto doc = load(file_);
    if (!doc) return std::unexpected(doc.error());
    const Json& keys = (*doc)["keys"];
    auto k = find_name(keys, key);
    if (!k || !keys[*k].is_object()) return std::optional<RegValue>{};
    auto n = find_name(keys[*k], name);
    if (!n) return std::optional<RegValue>{};
    return decode(keys[*k][*n]);
}

std::expected<bool, std::string> Registry::value_exists(const std::string& key, const std::string& name) const {
    auto doc = load(file_);
    if (!doc) return std::unexpected(doc.error());
    const Json& keys = (*doc)["keys"];
    auto k = find_name(keys, key);
    if (!k || !keys[*k].is_object()) return false;
    return find_name(keys[*k], name).has_value();
}

std::expected<void, std::string> Registry::create_key(const std::string& key) {
    // The lock is taken before load() and held until save() is done. Otherwise two writers could
    // start from the same document, and the later save would drop the other's change.
    std::lock_guard lock(file_lock(file_));
    auto doc = load(file_);
    if (!doc) return std::unexpected(doc.error());
    Json& keys = (*doc)["keys"];
    // A key present under any casing counts as existing, and nothing is written.
    if (find_name(keys, key)) return {};
    keys[key] = Json::object();
    return save(file_, *doc);
}

std::expected<void, std::string> Registry::set(const std::string& key, const std::string& name, const RegValue& value) {
    std::lock_guard lock(file_lock(file_));
    auto doc = load(file_);
    if (!doc) return std::unexpected(doc.error());
    Json& keys = (*doc)["keys"];
    // An existing entry is updated under its stored spelling; the caller's spelling is used only
    // for a new one. Without this, "Foo" and "foo" would become two entries.
    std::string k = find_name(keys, key).value_or(key);
    // An entry that is not an object cannot take named values, so it is replaced by an empty one.
    if (!keys.contains(k) || !keys[k].is_object()) keys[k] = Json::object();
    std::string n = find_name(keys[k], name).value_or(name);
    keys[k][n] = encode(value);
    return save(file_, *doc);
}

// Removing what is not there succeeds without a write. The key stays even when its last value is
// removed.
std::expected<void, std::string> Registry::remove(const std::string& key, const std::string& name) {
    std::lock_guard lock(file_lock(file_));
    auto doc = load(file_);
    if (!doc) return std::unexpected(doc.error());
    Json& keys = (*doc)["keys"];
    auto k = find_name(keys, key);
    if (!k || !keys[*k].is_object()) return {};
    auto n = find_name(keys[*k], name);
    if (!n) return {};
    keys[*k].erase(*n);
    return save(file_, *doc);
}

}  // namespace halvane::platform
