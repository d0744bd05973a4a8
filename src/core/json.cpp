#include "core/json.hpp"

#include <optional>
#include <set>
#include <vector>

namespace halvane {

std::string json_error_text(const std::exception& e) {
    std::string msg = e.what();
    if (msg.rfind("[json.exception.", 0) == 0) {
        auto close = msg.find("] ");
        if (close != std::string::npos) msg.erase(0, close + 2);
    }
    return msg;
}

namespace {
bool has_bom(std::string_view text) {
    return text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
           static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF;
}

// Finds the first array or object opened deeper than kMaxJsonDepth. Parsing
// itself copes with any depth, but copying, comparing and writing a document
// recurse, so outside input is held to a depth no real document reaches.
std::optional<std::string> too_deep(std::string_view text) {
    size_t depth = 0, line = 1, column = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        ++column;
        if (c == '\n') {
            ++line;
            column = 0;
        }
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > kMaxJsonDepth)
                    return "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels at line " +
                           std::to_string(line) + ", column " + std::to_string(column);
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}
}  // namespace

namespace {
// The one reader of outside input (page messages, command and
// framework-operation arguments, files, answers of servers and programs):
// every public parse below comes here, so the byte-order mark, range, depth
// and duplicate rules hold for all of them.
template <class J>
std::expected<J, std::string> parse_outside(std::string_view text, bool refuse_duplicates) {
    if (has_bom(text)) return std::unexpected("expected value at line 1 column 1 (byte-order mark)");
    if (auto deep = too_deep(text)) return std::unexpected(*deep);
    std::vector<std::set<std::string>> seen;
    std::string duplicate;
    auto cb = [&](int /*depth*/, typename J::parse_event_t ev, J& parsed) {
        switch (ev) {
            case J::parse_event_t::object_start:
                seen.emplace_back();
                break;
            case J::parse_event_t::object_end:
                if (!seen.empty()) seen.pop_back();
                break;
            case J::parse_event_t::key: {
                auto key = parsed.template get<std::string>();
                if (!seen.empty() && !seen.back().insert(key).second && duplicate.empty()) duplicate = key;
                break;
            }
            default:
                break;
        }
        return true;
    };
    try {
        // parse_error for bad text, out_of_range for a number beyond double range.
        J doc = refuse_duplicates ? J::parse(text, cb, true, false) : J::parse(text, nullptr, true, false);
        if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
        return doc;
    } catch (const typename J::exception& e) {
        return std::unexpected(json_error_text(e));
    }
}
}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text) {
    return parse_outside<Json>(text, false);
}

std::expected<OJson, std::string> parse_json_strict_ordered(std::string_view text) {
    return parse_outside<OJson>(text, false);
}

std::expected<Json, std::string> parse_json_no_duplicates(std::string_view text) {
    return parse_outside<Json>(text, true);
}

std::string to_stored_form(const Json& doc) {
    return doc.dump(2, ' ', false, Json::error_handler_t::strict);
}

std::string to_stored_form(const OJson& doc) {
    return doc.dump(2, ' ', false, OJson::error_handler_t::strict);
}

std::string to_compact(const OJson& doc) {
    return doc.dump(-1, ' ', false, OJson::error_handler_t::replace);
}

}  // namespace halvane
