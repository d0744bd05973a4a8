// Web-analytics relay: one batch of events, already encoded by the page,
// posted to the collect endpoint (setting ANALYTICS_COLLECT_URL). The page
// supplies the measurement id and the API secret on every call.
//
// Threads: any thread; send_ga4_event waits for one HTTP request within its
// client's limits.
#pragma once

#include <string>

#include <cstdint>
#include <expected>

#include "platform/context.hpp"

namespace halvane::ga4 {

// send_ga4_event: the reply's status code. No error text carries the
// measurement id or the API secret; either holding a control character is
// refused before anything is sent.
std::expected<uint16_t, std::string> send_ga4_event(const Context& ctx, const std::string& measurement_id,
                                                    const std::string& api_secret, const std::string& payload);

}  // namespace halvane::ga4
