#include "core/events.hpp"

#include <algorithm>
#include <mutex>

#include "core/clock.hpp"

namespace halvane {

namespace {
std::mutex g_sink_mu;
std::shared_ptr<EventSink> g_sink;

std::shared_ptr<EventSink> current_sink() {
    std::lock_guard lock(g_sink_mu);
    return g_sink;
}

constexpr auto kThrottle = std::chrono::milliseconds(100);
}  // namespace

std::shared_ptr<EventSink> set_event_sink(std::shared_ptr<EventSink> sink) {
    std::lock_guard lock(g_sink_mu);
    std::swap(g_sink, sink);
    return sink;
}

void emit_event(std::string_view event, const OJson& payload) {
    auto sink = current_sink();
    if (!sink) return;
    try {
        sink->emit(event, payload);
    } catch (...) {
        // An event that cannot be delivered is dropped.
    }
}

void emit_deploy_log(std::string_view line, std::string_view key, std::optional<Json> params) {
    DeployLogEvent ev{std::string(line), std::string(key), std::move(params)};
    emit_event("deploy:log", encode(ev));
}

void emit_deploy_line(std::string_view line) {
    DeployLogEvent ev{std::string(line), std::nullopt, std::nullopt};
    emit_event("deploy:log", encode(ev));
}

void emit_deploy_progress(const DeployProgressEvent& ev) { emit_event("deploy:progress", encode(ev)); }

void emit_deploy_error(const DeployErrorEvent& ev) { emit_event("deploy:error", encode(ev)); }

double progress_percent(uint64_t done, uint64_t total) {
    if (total == 0) return 0.0;
    return std::min(100.0, static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

void emit_extract_progress(uint32_t step, uint64_t done, uint64_t total, SteadyInstant& last_emit) {
    double pct = progress_percent(done, total);
    auto now = clock().now();
    if (now - last_emit < kThrottle) return;
    emit_deploy_progress(DeployProgressEvent{step, pct, 0.0});
    last_emit = now;
}

ProgressReader::ProgressReader(std::FILE* file, uint64_t total, uint32_t step)
    : last_emit_(clock().now()), file_(file), total_(total), step_(step) {}

ProgressReader::~ProgressReader() {
    if (file_) std::fclose(file_);
}

long ProgressReader::read(void* buffer, size_t size) {
    size_t n = std::fread(buffer, 1, size, file_);
    if (n == 0 && std::ferror(file_)) return -1;
    bytes_read_ += n;
    auto now = clock().now();
    if (now - last_emit_ >= kThrottle) {
        emit_deploy_progress(DeployProgressEvent{step_, progress_percent(bytes_read_, total_), 0.0});
        last_emit_ = now;
    }
    return static_cast<long>(n);
}

}  // namespace halvane
