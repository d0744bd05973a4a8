// Maker event reports: the signed report `{a, k, m, p, u, v}` posted to the
// event-report server (setting EVENT_REPORT_URL), whose numeric answer goes
// back to the page. The beaconry library signs its reports by the same rule.
//
// Threads: any thread; send_beaconry waits for one HTTP request within its
// client's limits; the rest are pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <expected>

#include "platform/context.hpp"

namespace halvane::beaconry {

struct Report {
    std::string v;  // version text, sent as received
    int32_t a = 0;  // application id
    int32_t u = 0;  // distribution-channel id
    std::string p;  // machine identifier
    int32_t m = 0;  // event code
};

// Answers read into memory beyond this fail as unreadable.
inline constexpr size_t kMaxAnswerBytes = 1u << 20;

// The text the signature is taken over: v, a, p and m concatenated in this
// order, numbers in decimal, no separators (u is not signed).
std::string signature_input(const Report& report);

// The signature `k`: characters 8 to 23 of the lower-case hexadecimal MD5
// digest of signature_input.
std::string compute_sig_k(const Report& report);

// The request body: compact JSON, members sorted by key (a, k, m, p, u, v).
std::string report_body(const Report& report);

// The server's answer: white space trimmed, then a signed 32-bit decimal
// integer ("+" or "-" at most once, then digits only).
std::optional<int32_t> parse_answer(std::string_view text);

// send_beaconry: posts the report to <EVENT_REPORT_URL>/api/<endpoint>.
std::expected<int32_t, std::string> send_beaconry(const Context& ctx, const std::string& endpoint,
                                                  const Report& report);

}  // namespace halvane::beaconry
