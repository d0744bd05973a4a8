#include "commands/telemetry.hpp"

#include "commands/analytics_store.hpp"
#include "commands/api_key.hpp"
#include "commands/beaconry.hpp"
#include "commands/ga4.hpp"

namespace halvane::telemetry {

namespace {

template <class T>
Outcome answer(std::expected<T, std::string> r) {
    if (!r) return fail(std::move(r.error()));
    if constexpr (std::is_void_v<T>) return ok_null();
    else return OJson(std::move(*r));
}

}  // namespace

void register_commands(CommandTable& table) {
    table.add("verify_api_key", Mode::Async, [](const Args& a) -> Outcome {
        auto base_url = a.get<std::string>("baseUrl");
        auto api_key = a.get<std::string>("apiKey");
        auto model_id = a.get<std::string>("modelId");
        return answer(api_key::verify_api_key(base_url, api_key, model_id));
    });
    table.add("send_beaconry", Mode::Async, [](const Args& a) -> Outcome {
        auto endpoint = a.get<std::string>("endpoint");
        beaconry::Report r;
        r.v = a.get<std::string>("v");
        r.a = a.get<int32_t>("a");
        r.u = a.get<int32_t>("u");
        r.p = a.get<std::string>("p");
        r.m = a.get<int32_t>("m");
        return answer(beaconry::send_beaconry(endpoint, r));
    });
    table.add("send_ga4_event", Mode::Async, [](const Args& a) -> Outcome {
        auto measurement_id = a.get<std::string>("measurementId");
        auto api_secret = a.get<std::string>("apiSecret");
        auto payload = a.get<std::string>("payload");
        return answer(ga4::send_ga4_event(measurement_id, api_secret, payload));
    });
    table.add("analytics_store_append", Mode::Sync,
              [](const Args& a) -> Outcome { return answer(analytics_store::append(a.get<std::string>("lines"))); });
    table.add("analytics_store_read_pending", Mode::Sync,
              [](const Args&) -> Outcome { return answer(analytics_store::read_pending()); });
    table.add("analytics_store_clear", Mode::Sync,
              [](const Args&) -> Outcome { return answer(analytics_store::clear()); });
}

}  // namespace halvane::telemetry
