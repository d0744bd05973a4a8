/*
 * Turns deploy reports into named events with encoded payloads and hands them to an EventSink. The
 * log, progress and error helpers all end in emit_event, which drops an event when the sink
 * throws. Progress is throttled against a last-emit instant, held by the caller for counted
 * entries and by ProgressReader for bytes read from a file.
 */
#include "core/events.hpp"

#include <algorithm>

#include "core/clock.hpp"

namespace halvane {

namespace {
class NullSink final : public EventSink {
public:
    void emit(std::string_view, const OJson&) override {}
};

constexpr auto kThrottle = std::chrono::milliseconds(100);
}  // namespace

const std::shared_ptr<EventSink>& null_event_sink() {
    static const std::shared_ptr<EventSink> sink = std::make_shared<NullSink>();
    return sink;
}

// The payload is encoded before this call, so only exceptions from the sink itself are swallowed
// here.
void emit_event(EventSink& sink, std::string_view event, const OJson& payload) {
    try {
        sink.emit(event, payload);
    } catch (...) {
        // An event that cannot be delivered is dropped.
    }
}

void emit_deploy_log(EventSink& sink, std::string_view line, std::string_view key, std::optional<Json> params) {
    DeployLogEvent ev{std::string(line), std::string(key), std::move(params)};
    emit_event(sink, "deploy:log", encode(ev));
}

// Leaving both optionals unset keeps the i18n members out of the payload.
void emit_deploy_line(EventSink& sink, std::string_view line) {
    DeployLogEvent ev{std::string(line), std::nullopt, std::nullopt};
    emit_event(sink, "deploy:log", encode(ev));
}

void emit_deploy_progress(EventSink& sink, const DeployProgressEvent& ev) {
    emit_event(sink, "deploy:progress", encode(ev));
}

void emit_deploy_error(EventSink& sink, const DeployErrorEvent& ev) {
    emit_event(sink, "deploy:error", encode(ev));
}

// 250 of 1000 gives 25; 1500 of 1000 would give 150 and is capped at 100.
double progress_percent(uint64_t done, uint64_t total) {
    if (total == 0) return 0.0;
    return std::min(100.0, static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

// A throttled call leaves last_emit untouched, so the 100 ms run from the last event sent, not
// from the last call.
void emit_extract_progress(EventSink& sink, const Clock& clock, uint32_t step, uint64_t done, uint64_t total,
                           SteadyInstant& last_emit) {
    double pct = progress_percent(done, total);
    auto now = clock.now();
    if (now - last_emit < kThrottle) return;
    emit_deploy_progress(sink, DeployProgressEvent{step, pct, 0.0});
    last_emit = now;
}

// Starting last_emit_ at the present instant holds back the first event until 100 ms after
// construction.
ProgressReader::ProgressReader(EventSink& sink, const Clock& clock, std::FILE* file, uint64_t total, uint32_t step)
    : sink_(sink), clock_(clock), last_emit_(clock.now()), file_(file), total_(total), step_(step) {}

ProgressReader::~ProgressReader() {
    if (file_) std::fclose(file_);
}

long ProgressReader::read(void* buffer, size_t size) {
    size_t n = std::fread(buffer, 1, size, file_);
    // A read that got some bytes before failing still returns and counts them; the error is
    // reported by a later call that gets none.
    if (n == 0 && std::ferror(file_)) return -1;
    bytes_read_ += n;
    auto now = clock_.now();
    if (now - last_emit_ >= kThrottle) {
        emit_deploy_progress(sink_, DeployProgressEvent{step_, progress_percent(bytes_read_, total_), 0.0});
        last_emit_ = now;
    }
    return static_cast<long>(n);
}

}  // namespace halvane
