#include "core/command.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace halvane {

std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
        case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
        case Json::value_t::number_float: {
            double d = v.get<double>();
            std::string s = fmt::format("{}", d);
            if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
            return fmt::format("floating point `{}`", s);
        }
        case Json::value_t::string: return fmt::format("string {}", Json(v.get<std::string>()).dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unknown";
    }
}

const Json* Args::lookup(std::string_view key, bool optional) const {
    if (body_ == nullptr) {
        throw ArgError{fmt::format("invalid args `{}` for command `{}`: command {} expected a value for key {} but the "
                                   "IPC call used a bytes payload",
                                   key, command_, command_, key)};
    }
    if (body_->is_object()) {
        auto it = body_->find(std::string(key));
        if (it != body_->end()) {
            if (it->is_null() && optional) return nullptr;
            return &*it;
        }
    }
    if (optional) return nullptr;
    throw ArgError{fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command_,
                               command_, key)};
}

void Args::wrong(std::string_view key, std::string reason) const {
    throw ArgError{fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason)};
}

namespace {

template <class T>
T decode(const Json& v, const std::function<void(std::string)>& wrong);

template <class Int>
Int decode_int(const Json& v, const char* expected, const std::function<void(std::string)>& wrong) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
            wrong(fmt::format("invalid value: integer `{}`, expected {}", u, expected));
        return static_cast<Int>(u);
    }
    if (v.is_number_integer()) {
        int64_t i = v.get<int64_t>();
        if constexpr (std::is_signed_v<Int>) {
            if (i < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
                i > static_cast<int64_t>(std::numeric_limits<Int>::max()))
                wrong(fmt::format("invalid value: integer `{}`, expected {}", i, expected));
        } else {
            if (i < 0 || static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
                wrong(fmt::format("invalid value: integer `{}`, expected {}", i, expected));
        }
        return static_cast<Int>(i);
    }
    wrong(fmt::format("invalid type: {}, expected {}", describe_json_value(v), expected));
    return Int{};
}

template <>
std::string decode<std::string>(const Json& v, const std::function<void(std::string)>& wrong) {
    if (!v.is_string()) wrong(fmt::format("invalid type: {}, expected a string", describe_json_value(v)));
    return v.get<std::string>();
}
template <>
bool decode<bool>(const Json& v, const std::function<void(std::string)>& wrong) {
    if (!v.is_boolean()) wrong(fmt::format("invalid type: {}, expected a boolean", describe_json_value(v)));
    return v.get<bool>();
}
template <>
uint16_t decode<uint16_t>(const Json& v, const std::function<void(std::string)>& wrong) {
    return decode_int<uint16_t>(v, "u16", wrong);
}
template <>
uint32_t decode<uint32_t>(const Json& v, const std::function<void(std::string)>& wrong) {
    return decode_int<uint32_t>(v, "u32", wrong);
}
template <>
uint64_t decode<uint64_t>(const Json& v, const std::function<void(std::string)>& wrong) {
    return decode_int<uint64_t>(v, "u64", wrong);
}
template <>
int32_t decode<int32_t>(const Json& v, const std::function<void(std::string)>& wrong) {
    return decode_int<int32_t>(v, "i32", wrong);
}
template <>
std::vector<std::string> decode<std::vector<std::string>>(const Json& v,
                                                          const std::function<void(std::string)>& wrong) {
    if (!v.is_array()) wrong(fmt::format("invalid type: {}, expected a sequence", describe_json_value(v)));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        if (!e.is_string()) wrong(fmt::format("invalid type: {}, expected a string", describe_json_value(e)));
        out.push_back(e.get<std::string>());
    }
    return out;
}
template <>
JsonObject decode<JsonObject>(const Json& v, const std::function<void(std::string)>& wrong) {
    if (!v.is_object()) wrong(fmt::format("invalid type: {}, expected a map", describe_json_value(v)));
    return JsonObject{v};
}
template <>
Json decode<Json>(const Json& v, const std::function<void(std::string)>&) {
    return v;
}

}  // namespace

template <class T>
T Args::get(std::string_view key) const {
    const Json* v = lookup(key, false);
    std::function<void(std::string)> w = [&](std::string r) { wrong(key, std::move(r)); };
    return decode<T>(*v, w);
}

template <class T>
std::optional<T> Args::opt(std::string_view key) const {
    const Json* v = lookup(key, true);
    if (v == nullptr) return std::nullopt;
    std::function<void(std::string)> w = [&](std::string r) { wrong(key, std::move(r)); };
    return decode<T>(*v, w);
}

#define HALVANE_ARG_TYPE(T)                                      \
    template T Args::get<T>(std::string_view) const;             \
    template std::optional<T> Args::opt<T>(std::string_view) const;
HALVANE_ARG_TYPE(std::string)
HALVANE_ARG_TYPE(bool)
HALVANE_ARG_TYPE(uint16_t)
HALVANE_ARG_TYPE(uint32_t)
HALVANE_ARG_TYPE(uint64_t)
HALVANE_ARG_TYPE(int32_t)
HALVANE_ARG_TYPE(std::vector<std::string>)
HALVANE_ARG_TYPE(JsonObject)
HALVANE_ARG_TYPE(Json)
#undef HALVANE_ARG_TYPE

void CommandTable::add(std::string name, Mode mode, Handler handler) {
    if (find(name) != nullptr) throw std::logic_error("command registered twice: " + name);
    specs_.push_back(CommandSpec{std::move(name), mode, std::move(handler)});
}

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

}  // namespace halvane
