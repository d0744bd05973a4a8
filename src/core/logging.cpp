/*
 * Sends log records from named loggers to standard output and a size-limited file. Every logger
 * made here writes to one shared distributing sink, so init and shutdown change the targets by
 * swapping the sinks behind it, without touching the loggers. The mutex in State guards the logger
 * map and the set-up flag, while each output sink has its own lock for writing.
 */
#include "core/logging.hpp"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

namespace halvane::log {

namespace {

// Critical has no name of its own and is written as ERROR through the default case.
const char* level_text(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARN";
        default:
            return "ERROR";
    }
}

// Passes pointer and length, so neither the name nor the payload needs a terminating null.
std::string line_of(const spdlog::details::log_msg& msg) {
    return format_line(msg.time, msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                       std::string_view(msg.payload.data(), msg.payload.size()));
}

// base_sink holds its mutex while it calls sink_it_ and flush_, so lines from several threads do
// not mix.
class StdoutSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string line = line_of(msg);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stdout);
        // Redirected output is block-buffered; every record goes out whole at once.
        std::fflush(stdout);
    }
    void flush_() override { std::fflush(stdout); }
};

// Writes logs.log; a record that would take a non-empty file past the limit
// deletes the file and begins a new one with that record.
class SizeLimitedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // A file already at the limit is removed before opening: with a limit of 5,000,000, one of
    // 5,000,000 bytes goes and one of 4,999,999 is continued. An error from creating the folder is
    // not reported; it shows up as a failed open.
    SizeLimitedFileSink(std::filesystem::path path, uint64_t limit) : path_(std::move(path)), limit_(limit) {
        std::error_code ec;
        std::filesystem::create_directories(path_.parent_path(), ec);
        auto size = std::filesystem::file_size(path_, ec);
        if (!ec && size >= limit_) std::filesystem::remove(path_, ec);
        open();
    }
    ~SizeLimitedFileSink() override {
        if (file_) std::fclose(file_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Without an open file, records are dropped silently and logging callers see no error.
        if (!file_) return;
        std::string line = line_of(msg);
        line.push_back('\n');
        // With a limit of 5,000,000 and 4,999,950 bytes written, a 50-byte line still fits and a
        // 51-byte line starts a new file. The size_ > 0 test lets a single line longer than the
        // limit go into an empty file.
        if (size_ > 0 && size_ + line.size() > limit_) {
            std::fclose(file_);
            file_ = nullptr;
            std::error_code ec;
            std::filesystem::remove(path_, ec);
            open();
            // A failed reopen loses this record and the later ones, as nothing here tries again.
            if (!file_) return;
        }
        std::fwrite(line.data(), 1, line.size(), file_);
        std::fflush(file_);
        size_ += line.size();
    }
    void flush_() override {
        if (file_) std::fflush(file_);
    }

private:
    void open() {
        // "e": close-on-exec, so no child program inherits the log file.
        file_ = std::fopen(path_.c_str(), "abe");
        size_ = 0;
        if (file_) {
            // Append mode continues an existing file, so the count starts from the size on disk;
            // if that cannot be read, it starts from 0.
            std::error_code ec;
            auto s = std::filesystem::file_size(path_, ec);
            size_ = ec ? 0 : s;
        }
    }

    std::filesystem::path path_;
    uint64_t limit_;
    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
};

struct State {
    std::mutex mu;
    // Shared by all loggers and never replaced, only given other sinks; this is what lets existing
    // loggers follow a later init.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    bool initialised = false;
};

State& state() {
    static State* s = new State();  // never destroyed: loggers may be used during exit
    return *s;
}

}  // namespace

// Uses local time. tm_year counts from 1900 and tm_mon from 0, hence the additions.
std::string format_line(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                        std::string_view target, std::string_view message) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    localtime_r(&t, &tm);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, level_text(level), target, message);
}

// Matches by prefix, so "gtk_window" is limited to warnings as well as "gtk".
spdlog::level::level_enum level_for_target(std::string_view target) {
    static constexpr std::string_view kWarnOnly[] = {"http_client", "http_connection", "gtk", "webkit"};
    for (auto prefix : kWarnOnly)
        if (target.substr(0, prefix.size()) == prefix) return spdlog::level::warn;
    return spdlog::level::info;
}

void init(const Options& options) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    std::vector<spdlog::sink_ptr> sinks;
    if (options.to_stdout) sinks.push_back(std::make_shared<StdoutSink>());
    if (options.log_dir)
        sinks.push_back(std::make_shared<SizeLimitedFileSink>(*options.log_dir / "logs.log", options.max_file_bytes));
    // Replaces the whole set, including the fallback standard output sink that get_ptr may have
    // installed.
    s.dist->set_sinks(std::move(sinks));
    s.initialised = true;
}

void shutdown() {
    auto& s = state();
    std::lock_guard lock(s.mu);
    // Flush comes first, because after the swap the old sinks can no longer be reached from here.
    s.dist->flush();
    s.dist->set_sinks({});
    s.initialised = false;
}

std::shared_ptr<spdlog::logger> get_ptr(const std::string& target) {
    auto& s = state();
    std::lock_guard lock(s.mu);
    auto it = s.loggers.find(target);
    if (it != s.loggers.end()) return it->second;
    // A logger created before init gets standard output, so early records are not lost.
    if (!s.initialised) {
        s.dist->set_sinks({std::make_shared<StdoutSink>()});
        s.initialised = true;
    }
    auto logger = std::make_shared<spdlog::logger>(target, s.dist);
    logger->set_level(level_for_target(target));
    s.loggers.emplace(target, logger);
    return logger;
}

// The reference outlives the temporary pointer because the map keeps its own, entries are never
// erased and State is never destroyed.
spdlog::logger& get(const std::string& target) {
    return *get_ptr(target);
}

}  // namespace halvane::log
