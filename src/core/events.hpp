// Back-end events and the deploy events through which every long operation
// reports to the page. Every event is a broadcast to every listening page.
//
// Code that reports takes the sink from the call's context
// (platform/context.hpp): the shell's sink forwards to the pages, a test's
// records.
//
// Threads: events may be emitted from any thread; the sink decides where they
// are delivered (the shell's sink posts them to the GTK main loop).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/command.hpp"
#include "core/json.hpp"

namespace halvane {

// Receives every back-end event. The shell's forwards to the pages; tests'
// record.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const OJson& payload) = 0;
};

// A sink that drops every event (shared; never null).
const std::shared_ptr<EventSink>& null_event_sink();

// Emits one event; a sink that fails loses the event, never the caller.
void emit_event(EventSink& sink, std::string_view event, const OJson& payload);

// Emits a record (members in declaration order).
template <Record R>
void emit_event(EventSink& sink, std::string_view event, const R& payload) {
    emit_event(sink, event, encode(payload));
}

// Payload of "deploy:log". The two i18n members are left out when unset.
struct DeployLogEvent {
    std::string line;
    std::optional<std::string> i18n_key;
    std::optional<Json> i18n_params;  // object, members in sorted order

    static constexpr auto fields() {
        return std::tuple{field("line", &DeployLogEvent::line),
                          field_omitted_when_empty("i18n_key", &DeployLogEvent::i18n_key),
                          field_omitted_when_empty("i18n_params", &DeployLogEvent::i18n_params)};
    }
};

// Payload of "deploy:progress".
struct DeployProgressEvent {
    uint32_t step = 0;
    double percent = 0;
    double speed_kbps = 0;

    static constexpr auto fields() {
        return std::tuple{field("step", &DeployProgressEvent::step), field("percent", &DeployProgressEvent::percent),
                          field("speed_kbps", &DeployProgressEvent::speed_kbps)};
    }
};

// Payload of "deploy:error".
struct DeployErrorEvent {
    uint32_t step = 0;
    std::string message;

    static constexpr auto fields() {
        return std::tuple{field("step", &DeployErrorEvent::step), field("message", &DeployErrorEvent::message)};
    }
};

// A keyed progress line, with optional parameters (a JSON object).
void emit_deploy_log(EventSink& sink, std::string_view line, std::string_view key,
                     std::optional<Json> params = std::nullopt);

// A key-less line, sent exactly as given.
void emit_deploy_line(EventSink& sink, std::string_view line);

void emit_deploy_progress(EventSink& sink, const DeployProgressEvent& ev);
void emit_deploy_error(EventSink& sink, const DeployErrorEvent& ev);

using SteadyInstant = std::chrono::steady_clock::time_point;

// Count-based progress (archive entries), throttled to one event per 100 ms
// of `clock` through the caller-owned last-emit instant.
void emit_extract_progress(EventSink& sink, const Clock& clock, uint32_t step, uint64_t done, uint64_t total,
                           SteadyInstant& last_emit);

// The percentage helpers report: 0 for a zero total, otherwise capped at 100.
double progress_percent(uint64_t done, uint64_t total);

// A byte source over an open archive file that counts what is read and
// emits throttled "deploy:progress" events for the step. The sink and the
// clock must outlive the reader.
class ProgressReader {
public:
    // Takes ownership of file.
    ProgressReader(EventSink& sink, const Clock& clock, std::FILE* file, uint64_t total, uint32_t step);
    ~ProgressReader();
    ProgressReader(const ProgressReader&) = delete;
    ProgressReader& operator=(const ProgressReader&) = delete;

    // Bytes placed in the buffer (0 at end of file), or -1 on a read error
    // (errno set); a failed read neither counts nor emits.
    long read(void* buffer, size_t size);

    uint64_t bytes_read() const { return bytes_read_; }
    std::FILE* file() const { return file_; }

private:
    EventSink& sink_;
    const Clock& clock_;
    SteadyInstant last_emit_;
    std::FILE* file_;
    uint64_t bytes_read_ = 0;
    uint64_t total_;
    uint32_t step_;
};

}  // namespace halvane
