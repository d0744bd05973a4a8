/*
 * Decodes registry response bodies into typed records and converts registry counts and owners to
 * plain values. The three body decoders go through decode_body, which parses the text and hands
 * the tree to a reader that copies what it needs. Readers pass the path of the current object
 * down, so a failure deep in the tree can name its member. Such a failure travels as a DecodeError
 * to decode_body and leaves as the error value, so a body is either decoded whole or refused.
 */
#include "services/tessaly/records.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/command.hpp"

namespace halvane::tessaly {

namespace {

// Thrown inside the decoders, caught at the body level.
struct DecodeError {
    std::string text;
};

std::string member_path(std::string_view at, std::string_view key) {
    return at.empty() ? std::string(key) : fmt::format("{}.{}", at, key);
}

[[noreturn]] void wrong_type(std::string_view where, const Json& v, std::string_view expected) {
    throw DecodeError{fmt::format("invalid type at `{}`: {}, expected {}", where, describe_json_value(v), expected)};
}

const Json& require_object(const Json& v, std::string_view where) {
    // Json::find on an array or a string just finds nothing, so without this check a value of the
    // wrong kind would read as an object with every member missing.
    if (!v.is_object()) wrong_type(where.empty() ? "(body)" : where, v, "an object");
    return v;
}

// The member, or nullptr when it is missing or null.
const Json* member(const Json& obj, std::string_view key) {
    auto it = obj.find(std::string(key));
    // A null counts as missing, so a required member set to null is reported as a missing field,
    // not as a wrong type. The pointer leads into obj and lasts only as long as the parsed
    // document.
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> opt_string(const Json& obj, std::string_view key, std::string_view at) {
    const Json* v = member(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) wrong_type(member_path(at, key), *v, "a string");
    return v->get<std::string>();
}

std::string req_string(const Json& obj, std::string_view key, std::string_view at) {
    auto v = opt_string(obj, key, at);
    if (!v) throw DecodeError{fmt::format("missing field `{}`", member_path(at, key))};
    return *v;
}

std::optional<double> opt_number(const Json& obj, std::string_view key, std::string_view at) {
    const Json* v = member(obj, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) wrong_type(member_path(at, key), *v, "a number");
    return v->get<double>();
}

// A JSON integer from 0 to 2^64-1; fractions, exponents and negatives refused.
std::optional<uint64_t> opt_u64(const Json& obj, std::string_view key, std::string_view at) {
    const Json* v = member(obj, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<uint64_t>();
    // is_number_integer also holds for signed values, so a non-negative one stored as signed is
    // still taken; -1 falls through to the refusal, and 5.0, held as a float, never enters.
    if (v->is_number_integer()) {
        int64_t i = v->get<int64_t>();
        if (i >= 0) return static_cast<uint64_t>(i);
    }
    wrong_type(member_path(at, key), *v, "an unsigned 64-bit integer");
}

bool req_bool(const Json& obj, std::string_view key, std::string_view at) {
    const Json* v = member(obj, key);
    if (!v) throw DecodeError{fmt::format("missing field `{}`", member_path(at, key))};
    if (!v->is_boolean()) wrong_type(member_path(at, key), *v, "a boolean");
    return v->get<bool>();
}

const Json& req_array(const Json& obj, std::string_view key, std::string_view at) {
    const Json* v = member(obj, key);
    if (!v) throw DecodeError{fmt::format("missing field `{}`", member_path(at, key))};
    if (!v->is_array()) wrong_type(member_path(at, key), *v, "an array");
    // A reference into the parsed document, not a copy: the caller must finish with it while
    // decode_body still holds the document.
    return *v;
}

DetailStats read_stats(const Json& v, const std::string& at) {
    require_object(v, at);
    return {opt_number(v, "downloads", at), opt_number(v, "stars", at)};
}

DetailSkill read_skill(const Json& v, const std::string& at) {
    require_object(v, at);
    DetailSkill s;
    s.slug = req_string(v, "slug", at);
    s.displayName = opt_string(v, "displayName", at);
    s.summary = opt_string(v, "summary", at);
    if (const Json* st = member(v, "stats")) s.stats = read_stats(*st, member_path(at, "stats"));
    // Read as a float here, so 1.5 passes, while read_summary takes the same member only as an
    // unsigned integer.
    s.updatedAt = opt_number(v, "updatedAt", at);
    return s;
}

DetailVersion read_version(const Json& v, const std::string& at) {
    require_object(v, at);
    return {opt_string(v, "version", at), opt_string(v, "license", at)};
}

DetailOwner read_owner(const Json& v, const std::string& at) {
    require_object(v, at);
    return {opt_string(v, "handle", at), opt_string(v, "displayName", at)};
}

// skill / latestVersion / owner, each optional: shared by the browse items
// and the detail answer.
template <class T>
void read_triple(const Json& v, const std::string& at, T& out) {
    // The caller has already checked that v is an object. An absent part leaves its optional
    // empty, but a part that is present must be sound: a skill without a slug rejects the whole
    // body.
    if (const Json* s = member(v, "skill")) out.skill = read_skill(*s, member_path(at, "skill"));
    if (const Json* l = member(v, "latestVersion"))
        out.latestVersion = read_version(*l, member_path(at, "latestVersion"));
    if (const Json* o = member(v, "owner")) out.owner = read_owner(*o, member_path(at, "owner"));
}

SkillSummary read_summary(const Json& v, const std::string& at) {
    require_object(v, at);
    SkillSummary s;
    s.slug = req_string(v, "slug", at);
    s.displayName = opt_string(v, "displayName", at);
    s.summary = opt_string(v, "summary", at);
    s.version = opt_string(v, "version", at);
    s.score = opt_number(v, "score", at);
    s.updatedAt = opt_u64(v, "updatedAt", at);
    s.downloadCount = opt_u64(v, "downloadCount", at);
    s.author = opt_string(v, "author", at);
    return s;
}

template <class T, class Fn>
std::expected<T, std::string> decode_body(std::string_view body, Fn&& read) {
    auto doc = parse_json_no_duplicates(body);
    if (!doc) return std::unexpected(doc.error());
    try {
        return read(*doc);
    } catch (const DecodeError& e) {
        // Only DecodeError becomes an error value; another exception, such as a failed allocation,
        // passes on to the caller.
        return std::unexpected(e.text);
    }
}

}  // namespace

uint64_t count_from_float(double v) {
    // NaN fails every ordered comparison and would reach the cast, where converting it is
    // undefined, so it is tested by itself.
    if (std::isnan(v) || v <= 0) return 0;
    // 2^64 is exact as a double and the next lower double is 2^64 - 2048, so whatever gets past
    // this line fits the cast, which then cuts 3.9 to 3.
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(v);
}

std::optional<std::string> author_of(const std::optional<DetailOwner>& owner) {
    if (!owner) return std::nullopt;
    if (owner->displayName) return owner->displayName;
    return owner->handle;
}

std::expected<SearchResponse, std::string> decode_search_response(std::string_view body) {
    return decode_body<SearchResponse>(body, [](const Json& doc) {
        require_object(doc, "");
        SearchResponse r;
        const Json& results = req_array(doc, "results", "");
        // The index goes into the path, so a third result without a slug is reported as
        // "results[2].slug". One bad result refuses the page; an empty array is a valid empty
        // page.
        for (size_t i = 0; i < results.size(); ++i)
            r.results.push_back(read_summary(results[i], fmt::format("results[{}]", i)));
        r.nextCursor = opt_string(doc, "nextCursor", "");
        return r;
    });
}

std::expected<ConvexQueryResponse, std::string> decode_query_response(std::string_view body) {
    return decode_body<ConvexQueryResponse>(body, [](const Json& doc) {
        require_object(doc, "");
        ConvexQueryResponse r;
        r.status = req_string(doc, "status", "");
        // The value may be absent, leaving browse_skills to judge the status. When present it is
        // decoded whatever the status says, so a malformed value is reported first.
        if (const Json* v = member(doc, "value")) {
            require_object(*v, "value");
            ConvexBrowseValue value;
            const Json& page = req_array(*v, "page", "value");
            for (size_t i = 0; i < page.size(); ++i) {
                std::string at = fmt::format("value.page[{}]", i);
                require_object(page[i], at);
                ConvexBrowseItem item;
                read_triple(page[i], at, item);
                value.page.push_back(std::move(item));
            }
            value.hasMore = req_bool(*v, "hasMore", "value");
            value.nextCursor = opt_string(*v, "nextCursor", "value");
            r.value = std::move(value);
        }
        return r;
    });
}

std::expected<DetailApiResponse, std::string> decode_detail_response(std::string_view body) {
    return decode_body<DetailApiResponse>(body, [](const Json& doc) {
        require_object(doc, "");
        DetailApiResponse r;
        // With none of the three members present, as in {}, decoding still succeeds and gives an
        // empty record.
        read_triple(doc, "", r);
        return r;
    });
}

}  // namespace halvane::tessaly
