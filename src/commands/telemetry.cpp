/*
 * Hands the page's calls on to the services for the API-key check, event reports, the GA4 relay
 * and the local analytics queue. The handlers keep nothing between calls; queued events belong to
 * analytics_store, and the page decides when to append, read and clear. Failures of the services
 * that use the network carry the Network code and those of the queue carry Io.
 */
#include "commands/telemetry.hpp"

#include "core/argument_checks.hpp"
#include "services/analytics_store.hpp"
#include "services/api_key.hpp"
#include "services/beaconry.hpp"
#include "services/ga4.hpp"

namespace halvane::telemetry {

namespace {

struct VerifyApiKeyArgs {
    std::string base_url;
    // May be a secret; decode_string leaves the value out of its NUL refusal for this reason, and
    // new messages should do the same.
    std::string api_key;
    std::string model_id;
    static constexpr auto fields() {
        return std::tuple{field("baseUrl", &VerifyApiKeyArgs::base_url), field("apiKey", &VerifyApiKeyArgs::api_key),
                          field("modelId", &VerifyApiKeyArgs::model_id)};
    }
};
// a, u and m are signed, so they can hold negative numbers, unlike the unsigned a and u of the
// version query.
struct BeaconryArgs {
    std::string endpoint;
    std::string v;
    int32_t a = 0;
    int32_t u = 0;
    std::string p;
    int32_t m = 0;
    static constexpr auto fields() {
        return std::tuple{field("endpoint", &BeaconryArgs::endpoint),
                          field("v", &BeaconryArgs::v),
                          field("a", &BeaconryArgs::a),
                          field("u", &BeaconryArgs::u),
                          field("p", &BeaconryArgs::p),
                          field("m", &BeaconryArgs::m)};
    }
};
struct Ga4Args {
    std::string measurement_id;
    std::string api_secret;
    // Arrives as one text and goes to the service without being parsed here.
    std::string payload;
    static constexpr auto fields() {
        return std::tuple{field("measurementId", &Ga4Args::measurement_id), field("apiSecret", &Ga4Args::api_secret),
                          field("payload", &Ga4Args::payload)};
    }
};
// 262144 bytes. A batch of exactly this size is accepted and one byte more is refused; bytes are
// counted, not characters, so text outside ASCII reaches the limit with fewer characters.
constexpr size_t kMaxAppendBytes = 256 * 1024;

struct AppendArgs {
    std::string lines;
    static constexpr auto fields() { return std::tuple{field("lines", &AppendArgs::lines)}; }
};

}  // namespace

void register_commands(CommandTable& table) {
    table.add("verify_api_key", Mode::Async, [](const Context& ctx, const VerifyApiKeyArgs& a) -> Result<std::string> {
        return with_code(api_key::verify_api_key(ctx, a.base_url, a.api_key, a.model_id), ErrorCode::Network);
    });
    table.add("send_beaconry", Mode::Async, [](const Context& ctx, const BeaconryArgs& a) -> Result<int32_t> {
        // Copied member by member, so a field added to the report keeps its default until it is
        // copied here too. The endpoint is not part of the report and is passed separately.
        beaconry::Report r;
        r.v = a.v;
        r.a = a.a;
        r.u = a.u;
        r.p = a.p;
        r.m = a.m;
        return with_code(beaconry::send_beaconry(ctx, a.endpoint, r), ErrorCode::Network);
    });
    // Any number the service returns counts as success; only an error from the service makes the
    // command fail.
    table.add("send_ga4_event", Mode::Async, [](const Context& ctx, const Ga4Args& a) -> Result<uint16_t> {
        return with_code(ga4::send_ga4_event(ctx, a.measurement_id, a.api_secret, a.payload), ErrorCode::Network);
    });
    table.add("analytics_store_append", Mode::Sync, [](const Context& ctx, const AppendArgs& a) -> Result<void> {
        // One batch of events; the page sends at most a few kilobytes.
        if (auto r = refuse_longer_than("analytics_store_append", "lines", a.lines, kMaxAppendBytes)) return *r;
        // Reached only by a batch within the limit, so a refused one leaves the queue as it was.
        return with_code(analytics_store::append(ctx.paths, a.lines), ErrorCode::Io);
    });
    table.add("analytics_store_read_pending", Mode::Sync, [](const Context& ctx) -> Result<std::string> {
        return with_code(analytics_store::read_pending(ctx.paths), ErrorCode::Io);
    });
    table.add("analytics_store_clear", Mode::Sync, [](const Context& ctx) -> Result<void> {
        return with_code(analytics_store::clear(ctx.paths), ErrorCode::Io);
    });
}

}  // namespace halvane::telemetry
