/*
 * Turns JSON argument values into typed values, words the reasons for refusing them, and keeps the
 * table of commands. An argument is looked up by its key in the call's body and then decoded by
 * the wire functions. These return a bare reason without the key or the command, which
 * argument_error can add around it. The table is filled through insert and read through find,
 * names and describe; these methods take no lock, so registration must be over before other
 * threads read.
 */
#include "core/command.hpp"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

namespace halvane {

// There is no default label, so a compiler that checks enum switches can point out a new code
// without a name.
std::string_view error_code_name(ErrorCode code) {
    switch (code) {
        case ErrorCode::Failed:
            return "failed";
        case ErrorCode::Argument:
            return "argument";
        case ErrorCode::NotConfigured:
            return "not_configured";
        case ErrorCode::Network:
            return "network";
        case ErrorCode::Digest:
            return "digest";
        case ErrorCode::Process:
            return "process";
        case ErrorCode::Io:
            return "io";
        case ErrorCode::Cancelled:
            return "cancelled";
        case ErrorCode::InUse:
            return "in_use";
        case ErrorCode::Internal:
            return "internal";
    }
    // Only a value outside the enum gets here, and it reads like the general Failed.
    return "failed";
}

std::string_view mode_name(Mode mode) {
    switch (mode) {
        case Mode::Sync:
            return "sync";
        case Mode::Async:
            return "async";
        case Mode::Blocking:
            return "blocking";
    }
    return "sync";
}

// Describes the offending value inside a reason. Scalars are shown with their value, but arrays
// and objects only by kind, which keeps the message short however large they are.
std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        // The JSON library keeps unsigned and signed integers as separate types, so each is read
        // in its own type to print its full range.
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<uint64_t>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<int64_t>());
        case Json::value_t::number_float: {
            double d = v.get<double>();
            // A whole number may print without a point, such as 3; it becomes 3.0 so that the
            // message does not look like one about an integer. Infinity and NaN stay as printed.
            std::string s = fmt::format("{}", d);
            if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
            return fmt::format("floating point `{}`", s);
        }
        case Json::value_t::string:
            // Dumping adds the quotes and escapes. The replace handler substitutes invalid UTF-8,
            // where the default one would throw in the middle of reporting an error.
            return fmt::format("string {}",
                               Json(v.get<std::string>()).dump(-1, ' ', false, Json::error_handler_t::replace));
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        // Binary and discarded values, the library's remaining types.
        default:
            return "unknown";
    }
}

namespace wire {

std::expected<std::string, Reason> decode_string(const Json& v) {
    if (!v.is_string())
        return std::unexpected(fmt::format("invalid type: {}, expected a string", describe_json_value(v)));
    // No page text or path has a use for NUL, and every C interface would cut
    // the text short at it (a path would name its parent folder). The value
    // is not echoed: it may be a key.
    const auto& text = v.get_ref<const std::string&>();
    if (text.find('\0') != std::string::npos)
        return std::unexpected(
            std::string("invalid value: a string with a NUL character, expected a string without NUL characters"));
    return text;
}

// Strict: 0, 1 and the text "true" are refused, not converted.
std::expected<bool, Reason> decode_bool(const Json& v) {
    if (!v.is_boolean())
        return std::unexpected(fmt::format("invalid type: {}, expected a boolean", describe_json_value(v)));
    return v.get<bool>();
}

// Whole numbers are accepted too, so 3 becomes 3.0; integers beyond 2^53 may be rounded.
std::expected<double, Reason> decode_double(const Json& v) {
    if (!v.is_number()) return std::unexpected(fmt::format("invalid type: {}, expected f64", describe_json_value(v)));
    return v.get<double>();
}

// min and max are the target type's range and name is its name in the message. With -128, 127 and
// "i8", 200 gives "invalid value: integer `200`, expected i8", while 1.0 is refused as an invalid
// type because it is floating point.
std::expected<int64_t, Reason> decode_signed(const Json& v, const char* name, int64_t min, int64_t max) {
    // Must come before the test below, which is also true for unsigned values: 2^63 read as
    // int64_t would turn negative and could pass as a small number.
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(max))
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", u, name));
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) {
        int64_t i = v.get<int64_t>();
        if (i < min || i > max)
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, name));
        return i;
    }
    return std::unexpected(fmt::format("invalid type: {}, expected {}", describe_json_value(v), name));
}

std::expected<uint64_t, Reason> decode_unsigned(const Json& v, const char* name, uint64_t max) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > max) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", u, name));
        return u;
    }
    // Reached by integers stored as signed, negative or not. The sign is tested before the cast,
    // because -1 would become 2^64 - 1.
    if (v.is_number_integer()) {
        int64_t i = v.get<int64_t>();
        if (i < 0 || static_cast<uint64_t>(i) > max)
            return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", i, name));
        return static_cast<uint64_t>(i);
    }
    return std::unexpected(fmt::format("invalid type: {}, expected {}", describe_json_value(v), name));
}

Reason sequence_reason(const Json& v) {
    return fmt::format("invalid type: {}, expected a sequence", describe_json_value(v));
}

// A record without a name is described as a map.
Reason record_reason(const Json& v, std::string_view record_name) {
    if (record_name.empty()) return fmt::format("invalid type: {}, expected a map", describe_json_value(v));
    return fmt::format("invalid type: {}, expected struct {}", describe_json_value(v), record_name);
}

Reason missing_field_reason(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

// Covers both an unknown text and a value that is no text. With the texts a and b, the value "c"
// gives "unknown variant `c`, expected one of `a`, `b`", and 5 gives "invalid type: integer `5`,
// expected one of `a`, `b`".
Reason variant_reason(const Json& v, const std::vector<std::string_view>& texts) {
    std::string expected;
    if (texts.empty()) {
        expected = "there are no variants";
    } else if (texts.size() == 1) {
        expected = fmt::format("expected `{}`", texts[0]);
    } else {
        expected = "expected one of ";
        for (size_t i = 0; i < texts.size(); ++i) expected += fmt::format("{}`{}`", i ? ", " : "", texts[i]);
    }
    if (v.is_string()) return fmt::format("unknown variant `{}`, {}", v.get_ref<const std::string&>(), expected);
    return fmt::format("invalid type: {}, {}", describe_json_value(v), expected);
}

// Checks only that the value is an object; its fields pass through undecoded.
std::expected<JsonObject, Reason> Type<JsonObject>::decode(const Json& v) {
    if (!v.is_object()) return std::unexpected(fmt::format("invalid type: {}, expected a map", describe_json_value(v)));
    return JsonObject{v};
}

}  // namespace wire

namespace detail {

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Returns a pointer into body, which must therefore outlive its use, or nullptr for an optional
// argument that is absent or null. A null for a required argument counts as found and is left to
// the decoder. A missing or non-object body acts like one without keys, so a command with only
// optional arguments can be called without a body.
std::expected<const Json*, std::string> lookup_argument(std::string_view command, const Json* body,
                                                        std::string_view key, bool optional) {
    if (body != nullptr && body->is_object()) {
        auto it = body->find(key);
        if (it != body->end()) {
            if (it->is_null() && optional) return nullptr;
            return &*it;
        }
    }
    if (optional) return nullptr;
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                                       command, command, key));
}

// Unlike lookup_argument, this hands an explicit null back as a value and has no error case;
// nullptr means only that the key is absent. The command name is unused because no message is
// built.
std::expected<const Json*, std::string> lookup_defaulted_argument(std::string_view, const Json* body,
                                                                  std::string_view key) {
    if (body != nullptr && body->is_object()) {
        auto it = body->find(key);
        if (it != body->end()) return &*it;
    }
    return nullptr;
}

}  // namespace detail

void CommandTable::insert(CommandSpec spec) {
    // find returns the first match, so a second command of the same name could not be reached; the
    // clash stops registration instead.
    if (find(spec.name) != nullptr) throw std::logic_error("command registered twice: " + spec.name);
    specs_.push_back(std::move(spec));
}

// The result points into the table, so it must not outlive it; look commands up once registration
// is over.
const CommandSpec* CommandTable::find(std::string_view name) const {
    for (const auto& s : specs_)
        if (s.name.size() == name.size() && s.name == name) return &s;
    return nullptr;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& s : specs_) out.push_back(s.name);
    return out;
}

// Entries follow the registration order, so the output changes when modules register in a
// different order.
OJson CommandTable::describe() const {
    OJson all = OJson::array();
    for (const auto& s : specs_) {
        OJson c = OJson::object();
        c["name"] = s.name;
        c["mode"] = mode_name(s.mode);
        c["args"] = s.args;
        c["result"] = s.result;
        all.push_back(std::move(c));
    }
    return all;
}

}  // namespace halvane
