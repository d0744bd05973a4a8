// The one way to declare a page command.
//
// A command is four things written once, in one commands/ file:
//
//   struct GreetArgs {                          // the argument record
//       std::string name;
//       static constexpr auto fields() { return std::tuple{field("name", &GreetArgs::name)}; }
//   };
//   Result<std::string> greet(const GreetArgs& a) { ... }   // the handler
//   table.add("greet", Mode::Sync, greet);                   // name, mode, handler
//
// A handler that needs the clock, the event sink or another shared service
// takes the call's context first: `(const Context& ctx, const GreetArgs& a)`
// or `(const Context& ctx)`. The dispatcher hands every call the one context
// it was built with (platform/context.hpp); handlers pass it on to services.
//
// The argument record's fields are decoded from the call's JSON object in
// declaration order; the first bad one ends the call with its argument error
// text and the handler never runs. A field of type std::optional<T> is
// optional (missing or null gives nullopt); every other field is required.
// The handler answers `Result<T>` = std::expected<T, Error>; T is encoded from
// its own field list (records), or is a plain wire value, or void (null).
// Result members keep their declaration order on the wire.
//
// The table describes itself as JSON (CommandTable::describe()); the page's
// typed command module (ui/src/api/) is checked against that description.
//
// Threads: a CommandTable is filled once at start-up and read-only afterwards,
// so any thread may describe it or run its handlers.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace halvane {

// What a call may use besides its arguments (platform/context.hpp).
struct Context;

// ---- errors -----------------------------------------------------------------

// What kind of failure a command answered. The page sees only the text; the
// code is for callers in C++ (tests, tools, logs).
enum class ErrorCode {
    Failed,         // the operation failed; the text says why
    Argument,       // an argument could not be decoded
    NotConfigured,  // a setting the command needs has no value
    Network,        // no answer, or a bad answer, from a server
    Digest,         // a checksum did not match
    Process,        // a child program could not run or failed
    Io,             // a file or folder could not be read or written
    Cancelled,      // the user or the system stopped the operation
    InUse,          // another program holds what the operation needs (a port)
    Internal,       // a fault in this program
};

std::string_view error_code_name(ErrorCode code);

struct Error {
    ErrorCode code = ErrorCode::Failed;
    std::string text;  // exactly what the page receives

    Error() = default;
    Error(ErrorCode c, std::string t) : code(c), text(std::move(t)) {}
    // A plain text is a failure of kind Failed.
    Error(std::string t) : text(std::move(t)) {}  // NOLINT(google-explicit-constructor)
    Error(const char* t) : text(t) {}             // NOLINT(google-explicit-constructor)
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text, ErrorCode code = ErrorCode::Failed) {
    return std::unexpected(Error{code, std::move(text)});
}

// Turns a service's std::expected<T, std::string> into a command result.
template <class T>
Result<T> with_code(std::expected<T, std::string> r, ErrorCode code) {
    if (!r) return fail(std::move(r.error()), code);
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*r);
}

// ---- records ------------------------------------------------------------------

// One member of a record: its key on the wire and the C++ member.
template <class R, class T>
struct Field {
    std::string_view key;
    T R::*member;
    bool omit_when_empty = false;  // results only: an empty optional is left out
    bool defaulted = false;        // arguments only: may be left out, never null
};

template <class R, class T>
constexpr Field<R, T> field(std::string_view key, T R::*member) {
    return {key, member, false, false};
}

// An argument member that may be left out (the member then keeps the value
// the record's initialiser gives it) but, when sent, must decode: null is
// refused like any other value of the wrong type.
template <class R, class T>
constexpr Field<R, T> field_or_default(std::string_view key, T R::*member) {
    return {key, member, false, true};
}

// A result member that is left out of the object when it holds no value
// (instead of being sent as null).
template <class R, class T>
constexpr Field<R, std::optional<T>> field_omitted_when_empty(std::string_view key, std::optional<T> R::*member) {
    return {key, member, true};
}

// A record is a struct with `static constexpr auto fields()` returning a
// tuple of Field. A record that may travel inside an argument (a nested
// record) may name itself for the error texts:
// `static constexpr std::string_view record_name = "BrowseOptions";`.
template <class T>
concept Record = requires {
    T::fields();
};

// An enumeration travels as one of a fixed set of texts, declared beside the
// enum by a function found through argument-dependent lookup:
//   constexpr auto wire_texts(SortField) {
//       return std::array{std::pair{SortField::Downloads, std::string_view("downloads")}, ...};
//   }
template <class E>
concept WireEnum = std::is_enum_v<E> && requires(E e) {
    wire_texts(e);
};

// The text of an enumerator (empty for a value without one).
template <WireEnum E>
constexpr std::string_view wire_text(E value) {
    for (const auto& [v, text] : wire_texts(E{}))
        if (v == value) return text;
    return {};
}

// The enumerator of a text (exactly as declared).
template <WireEnum E>
constexpr std::optional<E> from_wire_text(std::string_view text) {
    for (const auto& [v, t] : wire_texts(E{}))
        if (t == text) return v;
    return std::nullopt;
}

// The argument record of a command that takes no arguments.
struct NoArgs {
    static constexpr auto fields() { return std::tuple<>{}; }
};

// Marker type for an argument that must be a JSON object.
struct JsonObject {
    Json value;
};

// Describes a JSON value the way the argument errors name it
// ("string \"abc\"", "integer `5`", "map", ...).
std::string describe_json_value(const Json& v);

// ---- wire types ---------------------------------------------------------------

namespace wire {

// A decoding failure's reason ("invalid type: ..., expected a string").
using Reason = std::string;

template <class T>
struct Type;  // decode, encode and describe for every wire type

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A string holding NUL is refused (no command takes binary text).
std::expected<std::string, Reason> decode_string(const Json& v);
std::expected<bool, Reason> decode_bool(const Json& v);
std::expected<int64_t, Reason> decode_signed(const Json& v, const char* name, int64_t min, int64_t max);
std::expected<uint64_t, Reason> decode_unsigned(const Json& v, const char* name, uint64_t max);
std::expected<double, Reason> decode_double(const Json& v);

template <>
struct Type<std::string> {
    static OJson describe() { return "string"; }
    static std::expected<std::string, Reason> decode(const Json& v) { return decode_string(v); }
    static OJson encode(const std::string& v) { return v; }
};
template <>
struct Type<bool> {
    static OJson describe() { return "bool"; }
    static std::expected<bool, Reason> decode(const Json& v) { return decode_bool(v); }
    static OJson encode(bool v) { return v; }
};
template <>
struct Type<double> {
    static OJson describe() { return "f64"; }
    static std::expected<double, Reason> decode(const Json& v) { return decode_double(v); }
    static OJson encode(double v) { return v; }
};

template <class Int, const char* Name>
struct IntType {
    static OJson describe() { return Name; }
    static std::expected<Int, Reason> decode(const Json& v) {
        if constexpr (std::is_signed_v<Int>) {
            auto r = decode_signed(v, Name, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max());
            if (!r) return std::unexpected(r.error());
            return static_cast<Int>(*r);
        } else {
            auto r = decode_unsigned(v, Name, std::numeric_limits<Int>::max());
            if (!r) return std::unexpected(r.error());
            return static_cast<Int>(*r);
        }
    }
    static OJson encode(Int v) { return v; }
};
inline constexpr char kU16[] = "u16";
inline constexpr char kU32[] = "u32";
inline constexpr char kU64[] = "u64";
inline constexpr char kI32[] = "i32";
inline constexpr char kI64[] = "i64";
template <>
struct Type<uint16_t> : IntType<uint16_t, kU16> {};
template <>
struct Type<uint32_t> : IntType<uint32_t, kU32> {};
template <>
struct Type<uint64_t> : IntType<uint64_t, kU64> {};
template <>
struct Type<int32_t> : IntType<int32_t, kI32> {};
template <>
struct Type<int64_t> : IntType<int64_t, kI64> {};

template <>
struct Type<JsonObject> {
    static OJson describe() { return "object"; }
    static std::expected<JsonObject, Reason> decode(const Json& v);
    static OJson encode(const JsonObject& v) { return OJson(v.value); }
};
// Any JSON value, as a document (members sorted).
template <>
struct Type<Json> {
    static OJson describe() { return "json"; }
    static std::expected<Json, Reason> decode(const Json& v) { return v; }
    static OJson encode(const Json& v) { return OJson(v); }
};
// Any JSON value whose member order is kept.
template <>
struct Type<OJson> {
    static OJson describe() { return "json"; }
    static OJson encode(const OJson& v) { return v; }
};

Reason sequence_reason(const Json& v);
// "invalid type: X, expected struct Name" (or "expected a map" for a record without a name).
Reason record_reason(const Json& v, std::string_view record_name);
Reason missing_field_reason(std::string_view key);
// For a text that is not one of `texts`, or a value that is not a text.
Reason variant_reason(const Json& v, const std::vector<std::string_view>& texts);

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <WireEnum E>
struct Type<E> {
    static OJson describe() {
        OJson texts = OJson::array();
        for (const auto& [v, text] : wire_texts(E{})) texts.push_back(text);
        return OJson{{"enum", std::move(texts)}};
    }
    static std::expected<E, Reason> decode(const Json& v) {
        if (v.is_string()) {
            if (auto e = from_wire_text<E>(v.get_ref<const std::string&>())) return *e;
        }
        std::vector<std::string_view> texts;
        for (const auto& [e, text] : wire_texts(E{})) texts.push_back(text);
        return std::unexpected(variant_reason(v, texts));
    }
    static OJson encode(E v) { return std::string(wire_text(v)); }
};

template <class T>
struct Type<std::vector<T>> {
    static OJson describe() { return OJson{{"array", Type<T>::describe()}}; }
    static std::expected<std::vector<T>, Reason> decode(const Json& v) {
        if (!v.is_array()) return std::unexpected(sequence_reason(v));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto d = Type<T>::decode(e);
            if (!d) return std::unexpected(d.error());
            out.push_back(std::move(*d));
        }
        return out;
    }
    static OJson encode(const std::vector<T>& v) {
        OJson a = OJson::array();
        for (const auto& e : v) a.push_back(Type<T>::encode(e));
        return a;
    }
};

// In a result: the value or null.
template <class T>
struct Type<std::optional<T>> {
    static OJson describe() { return OJson{{"nullable", Type<T>::describe()}}; }
    static OJson encode(const std::optional<T>& v) { return v ? Type<T>::encode(*v) : OJson(nullptr); }
};

template <Record R>
struct Type<R> {
    // As a result: members that are always sent, optional ones as nullable.
    static OJson describe() {
        OJson fields = OJson::array();
        std::apply([&](const auto&... f) { (fields.push_back(describe_field(f)), ...); }, R::fields());
        return OJson{{"fields", std::move(fields)}};
    }
    static OJson encode(const R& r) {
        OJson o = OJson::object();
        std::apply([&](const auto&... f) { (encode_field(o, r, f), ...); }, R::fields());
        return o;
    }
    // As a nested argument: an object whose members are decoded in
    // declaration order like a command's arguments (other keys ignored); the
    // first bad member ends the decoding with its reason.
    static std::expected<R, Reason> decode(const Json& v) {
        if (!v.is_object()) return std::unexpected(record_reason(v, name()));
        R out{};
        Reason error;
        bool ok = std::apply([&](const auto&... f) { return (decode_member(v, out, f, error) && ...); }, R::fields());
        if (!ok) return std::unexpected(std::move(error));
        return out;
    }

private:
    static constexpr std::string_view name() {
        if constexpr (requires { R::record_name; })
            return R::record_name;
        else
            return {};
    }
    template <class T>
    static bool decode_member(const Json& v, R& out, const Field<R, T>& f, Reason& error) {
        auto it = v.find(f.key);
        const bool absent = it == v.end();
        if constexpr (is_optional<T>::value) {
            if (absent || it->is_null()) {
                out.*(f.member) = std::nullopt;
                return true;
            }
            auto d = Type<typename T::value_type>::decode(*it);
            if (!d) {
                error = std::move(d.error());
                return false;
            }
            out.*(f.member) = std::move(*d);
        } else {
            if (absent) {
                if (f.defaulted) return true;
                error = missing_field_reason(f.key);
                return false;
            }
            auto d = Type<T>::decode(*it);
            if (!d) {
                error = std::move(d.error());
                return false;
            }
            out.*(f.member) = std::move(*d);
        }
        return true;
    }
    template <class T>
    static OJson describe_field(const Field<R, T>& f) {
        OJson d = OJson::object();
        d["key"] = f.key;
        d["type"] = Type<T>::describe();
        d["required"] = !f.omit_when_empty;
        return d;
    }
    template <class T>
    static void encode_field(OJson& o, const R& r, const Field<R, T>& f) {
        const T& v = r.*(f.member);
        if constexpr (is_optional<T>::value) {
            if (f.omit_when_empty && !v) return;
        }
        o[std::string(f.key)] = Type<T>::encode(v);
    }
};

}  // namespace wire

// Encodes any wire value (records in declaration order).
template <class T>
OJson encode(const T& v) {
    return wire::Type<T>::encode(v);
}

// ---- argument records -----------------------------------------------------------

namespace detail {

// Where a field's value is (nullptr: absent or null for an optional field),
// or the argument error text.
std::expected<const Json*, std::string> lookup_argument(std::string_view command, const Json* body,
                                                        std::string_view key, bool optional);
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// Where a field that may be left out but not sent as null is (nullptr:
// absent), or the argument error text.
std::expected<const Json*, std::string> lookup_defaulted_argument(std::string_view command, const Json* body,
                                                                  std::string_view key);

template <class R, class T>
bool decode_field(std::string_view command, const Json* body, R& out, const Field<R, T>& f, std::string& error) {
    constexpr bool optional = wire::is_optional<T>::value;
    auto where = !optional && f.defaulted ? lookup_defaulted_argument(command, body, f.key)
                                          : lookup_argument(command, body, f.key, optional);
    if (!where) {
        error = std::move(where.error());
        return false;
    }
    if (!optional && *where == nullptr) return true;  // a defaulted field left out
    if constexpr (optional) {
        if (*where == nullptr) {
            out.*(f.member) = std::nullopt;
            return true;
        }
        auto v = wire::Type<typename T::value_type>::decode(**where);
        if (!v) {
            error = argument_error(command, f.key, v.error());
            return false;
        }
        out.*(f.member) = std::move(*v);
    } else {
        auto v = wire::Type<T>::decode(**where);
        if (!v) {
            error = argument_error(command, f.key, v.error());
            return false;
        }
        out.*(f.member) = std::move(*v);
    }
    return true;
}

template <class R, class T>
OJson describe_argument(const Field<R, T>& f);

// An argument's type: nested records and their lists are described with
// argument fields ({key, type, required[, default]}).
template <class T>
OJson describe_argument_type() {
    if constexpr (Record<T>) {
        OJson fields = OJson::array();
        std::apply([&](const auto&... f) { (fields.push_back(describe_argument(f)), ...); }, T::fields());
        return OJson{{"fields", std::move(fields)}};
    } else if constexpr (wire::is_vector<T>::value) {
        return OJson{{"array", describe_argument_type<typename T::value_type>()}};
    } else {
        return wire::Type<T>::describe();
    }
}

// {key, type, required}: an optional field may be left out or sent as null;
// a defaulted one ("default": true) may be left out but not sent as null.
template <class R, class T>
OJson describe_argument(const Field<R, T>& f) {
    constexpr bool optional = wire::is_optional<T>::value;
    OJson d = OJson::object();
    d["key"] = f.key;
    if constexpr (optional)
        d["type"] = describe_argument_type<typename T::value_type>();
    else
        d["type"] = describe_argument_type<T>();
    d["required"] = !optional && !f.defaulted;
    if (!optional && f.defaulted) d["default"] = true;
    return d;
}

}  // namespace detail

// Decodes a command's argument record from its call body (nullptr counts as
// no arguments), field by field in declaration order.
template <Record A>
Result<A> decode_args(std::string_view command, const Json* body) {
    A out{};
    std::string error;
    bool ok = std::apply([&](const auto&... f) { return (detail::decode_field(command, body, out, f, error) && ...); },
                         A::fields());
    if (!ok) return fail(std::move(error), ErrorCode::Argument);
    return out;
}

template <Record A>
OJson describe_args() {
    OJson fields = OJson::array();
    std::apply([&](const auto&... f) { (fields.push_back(detail::describe_argument(f)), ...); }, A::fields());
    return fields;
}

// ---- the table ------------------------------------------------------------------

enum class Mode {
    Sync,      // one at a time on a serial thread of the dispatcher, in the order received
    Async,     // a task on the worker pool
    Blocking,  // a task on the blocking pool
};

// Which serial thread runs a sync command; each answers its commands one at
// a time in the order received.
enum class Lane {
    Quick,     // the commands that read or write memory and small files
    Programs,  // commands that start a program and wait for it (each within a
               // time limit): the quick commands, among them the settings read
               // and the cancel that the window's own controls use, never wait
               // behind one
    Memory,    // commands that only read values held in memory (no file, no
               // system call that may wait, no lock held by slow work): run on
               // the caller's thread and answered before invoke() returns, so
               // the page's answer needs no crossing of threads
};

std::string_view mode_name(Mode mode);

// A handler after type erasure: decodes, runs, encodes.
using ErasedHandler = std::function<Result<OJson>(const Context& ctx, std::string_view command, const Json& body)>;

struct CommandSpec {
    std::string name;
    Mode mode;
    ErasedHandler run;
    OJson args;    // the argument fields: [{key, type, required}]
    OJson result;  // the result's type
    Lane lane = Lane::Quick;
};

namespace detail {

template <class F>
struct HandlerTraits : HandlerTraits<decltype(&F::operator())> {};
template <class C, class Ret, class... P>
struct HandlerTraits<Ret (C::*)(P...) const> : HandlerTraits<Ret (*)(P...)> {};
template <class C, class Ret, class... P>
struct HandlerTraits<Ret (C::*)(P...)> : HandlerTraits<Ret (*)(P...)> {};
template <class Ret, class... P>
struct HandlerTraits<Ret (&)(P...)> : HandlerTraits<Ret (*)(P...)> {};
template <class Ret, class... P>
struct HandlerTraits<Ret(P...)> : HandlerTraits<Ret (*)(P...)> {};
template <class Ret>
struct HandlerTraits<Ret (*)()> {
    using Args = NoArgs;
    using Return = Ret;
    static constexpr bool takes_context = false;
    static constexpr bool takes_args = false;
};
template <class Ret, class A>
struct HandlerTraits<Ret (*)(A)> {
    static constexpr bool takes_context = std::is_same_v<std::remove_cvref_t<A>, Context>;
    using Args = std::conditional_t<takes_context, NoArgs, std::remove_cvref_t<A>>;
    using Return = Ret;
    static constexpr bool takes_args = !takes_context;
};
template <class Ret, class C, class A>
struct HandlerTraits<Ret (*)(C, A)> {
    static_assert(std::is_same_v<C, const Context&>, "a handler's first parameter is `const Context&`");
    using Args = std::remove_cvref_t<A>;
    using Return = Ret;
    static constexpr bool takes_context = true;
    static constexpr bool takes_args = true;
};

template <class T>
struct ResultValue;
template <class T>
struct ResultValue<std::expected<T, Error>> {
    using type = T;
};

template <class T>
OJson describe_result() {
    if constexpr (std::is_void_v<T>)
        return "null";
    else
        return wire::Type<T>::describe();
}

}  // namespace detail

// The table of every command, filled by each command family from its own module.
class CommandTable {
public:
    // Declares a command. `handler` takes the argument record (or nothing),
    // optionally after `const Context&`, and returns Result<T>. A sync
    // command that starts a program runs in Lane::Programs, one that only
    // reads memory may be marked Lane::Memory.
    template <class H>
    void add(std::string name, Mode mode, H handler, Lane lane = Lane::Quick) {
        using Traits = detail::HandlerTraits<std::remove_pointer_t<std::decay_t<H>>>;
        using A = typename Traits::Args;
        using T = typename detail::ResultValue<typename Traits::Return>::type;
        static_assert(Record<A>, "the argument record needs a static fields()");
        ErasedHandler run = [handler = std::move(handler)](const Context& ctx, std::string_view command,
                                                           const Json& body) -> Result<OJson> {
            auto args = decode_args<A>(command, &body);
            if (!args) return std::unexpected(std::move(args.error()));
            Result<T> r = [&] {
                if constexpr (Traits::takes_context && Traits::takes_args)
                    return handler(ctx, *args);
                else if constexpr (Traits::takes_context)
                    return handler(ctx);
                else if constexpr (Traits::takes_args)
                    return handler(*args);
                else {
                    (void)ctx;
                    return handler();
                }
            }();
            if (!r) return std::unexpected(std::move(r.error()));
            if constexpr (std::is_void_v<T>)
                return OJson(nullptr);
            else if constexpr (std::is_same_v<T, std::string>)
                return OJson(std::move(*r));  // the text moves into the answer
            else
                return encode(*r);
        };
        insert(
            CommandSpec{std::move(name), mode, std::move(run), describe_args<A>(), detail::describe_result<T>(), lane});
    }

    const CommandSpec* find(std::string_view name) const;
    std::vector<std::string> names() const;
    size_t size() const { return specs_.size(); }

    // Every command in registration order: [{name, mode, args, result}].
    OJson describe() const;

private:
    void insert(CommandSpec spec);
    std::vector<CommandSpec> specs_;
};

// Fills the table with every command family; defined in commands/all.cpp.
void register_all_commands(CommandTable& table);

// Every event the back end sends the pages, with its payload's type:
// [{name, payload}]; defined in commands/all.cpp. The page's typed event
// module is checked against it.
OJson describe_all_events();

}  // namespace halvane
