// A typed value store that plays the part of the Windows registry: one JSON
// file per hive (current user, local machine), written atomically. Key paths
// use backslashes and compare case-insensitively, as on Windows.
//
// Threads: any thread; writes of one hive file take turns under its lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/paths.hpp"

namespace halvane::platform {

enum class Hive { CurrentUser, LocalMachine };

enum class RegType { String, ExpandString, MultiString, Dword, Binary };

struct RegValue {
    RegType type = RegType::String;
    std::string text;                // String, ExpandString; raw bytes for Binary
    std::vector<std::string> multi;  // MultiString
    uint32_t dword = 0;              // Dword

    static RegValue string(std::string s) { return {RegType::String, std::move(s), {}, 0}; }
    static RegValue expand_string(std::string s) { return {RegType::ExpandString, std::move(s), {}, 0}; }
    static RegValue dword_value(uint32_t v) { return {RegType::Dword, {}, {}, v}; }
    static RegValue binary(std::string bytes) { return {RegType::Binary, std::move(bytes), {}, 0}; }
    static RegValue multi_string(std::vector<std::string> v) { return {RegType::MultiString, {}, std::move(v), 0}; }

    // The value as text for the three string types; nullopt otherwise.
    std::optional<std::string> as_text() const;
};

class Registry {
public:
    explicit Registry(std::filesystem::path file) : file_(std::move(file)) {}

    // The store of a hive: paths.registry_file / paths.machine_registry_file
    // when set, else <config_home>/com.quollen.korvex/registry.json for the
    // current user and /etc/com.quollen.korvex/registry.json for the machine.
    static std::optional<Registry> open(const Paths& paths, Hive hive);

    // Whether the key exists. Error when the store cannot be read.
    std::expected<bool, std::string> key_exists(const std::string& key) const;

    // nullopt when the key or value is missing.
    std::expected<std::optional<RegValue>, std::string> get(const std::string& key, const std::string& name) const;

    // Whether a value of that name is stored at all, even one that get()
    // cannot decode. Error when the store cannot be read.
    std::expected<bool, std::string> value_exists(const std::string& key, const std::string& name) const;

    // Creates the key when missing. Never overwrites a store it cannot parse.
    std::expected<void, std::string> create_key(const std::string& key);
    std::expected<void, std::string> set(const std::string& key, const std::string& name, const RegValue& value);
    // Succeeds when the value was already missing.
    std::expected<void, std::string> remove(const std::string& key, const std::string& name);

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace halvane::platform
