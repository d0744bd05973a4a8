#include "services/upgrade.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/events.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"
#include "core/flags.hpp"
#include "platform/http.hpp"
#include "core/logging.hpp"
#include "core/sha256.hpp"
#include "platform/installer.hpp"
#include "platform/paths.hpp"

namespace halvane::upgrade {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

auto& logger() { return log::get("korvex_app_lib::commands::upgrade"); }

using Steady = std::chrono::steady_clock;

class Md5 {
public:
    Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
    ~Md5() { EVP_MD_CTX_free(ctx_); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(std::string_view b) { EVP_DigestUpdate(ctx_, b.data(), b.size()); }
    std::string hex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestFinal_ex(ctx_, out, &n);
        return to_hex(out, n);
    }

private:
    EVP_MD_CTX* ctx_;
};

// The MD5 of a whole file, or nullopt when it cannot be read.
std::optional<std::string> file_md5(const fs::path& path) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    Md5 md5;
    std::string buf(1 << 16, '\0');
    for (;;) {
        ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        md5.update(std::string_view(buf.data(), static_cast<size_t>(n)));
    }
    return md5.hex();
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

fs::path update_dir_path(const Paths& paths) { return platform::private_temp_dir(paths) / "korvex-update"; }

// The last download that passed its digest check inside the update folder:
// the only file install_update will start.
struct Verified {
    fs::path path;  // canonical
    std::string md5;
};
std::mutex g_verified_mu;
std::optional<Verified> g_verified;

bool inside(const fs::path& file, const fs::path& dir) {
    auto rel = file.lexically_relative(dir);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

void remember_verified(const Paths& paths, const fs::path& saved, const std::string& md5) {
    std::error_code ec;
    fs::path file = fs::canonical(saved, ec);
    if (ec) return;
    fs::path dir = fs::canonical(update_dir_path(paths), ec);
    if (ec || !inside(file, dir)) return;
    std::lock_guard lock(g_verified_mu);
    g_verified = Verified{file, md5};
}

// A new file beside the destination; removed unless committed.
class PartFile {
public:
    static std::expected<PartFile, int> create(const fs::path& dest) {
        std::random_device rd;
        for (int tries = 0; tries < 16; ++tries) {
            fs::path p = dest.parent_path() / fmt::format(".{}.part-{:08x}", dest.filename().string(), rd());
            platform::UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (fd) return PartFile(p, std::move(fd));
            if (errno != EEXIST) return std::unexpected(errno);
        }
        return std::unexpected(EEXIST);
    }
    PartFile(PartFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::move(o.fd_)) { o.path_.clear(); }
    PartFile& operator=(PartFile&&) = delete;
    ~PartFile() { discard(); }

    int fd() const { return fd_.get(); }
    // Flushes to disk and closes; errno on failure.
    std::optional<int> close() {
        if (!fd_) return std::nullopt;
        if (::fsync(fd_.get()) != 0) {
            int e = errno;
            fd_.reset();
            return e;
        }
        if (int e = fd_.close(); e != 0) return e;
        return std::nullopt;
    }
    void discard() {
        fd_.reset();
        if (!path_.empty()) {
            std::error_code ec;
            fs::remove(path_, ec);
            path_.clear();
        }
    }
    std::optional<int> commit(const fs::path& dest) {
        if (::rename(path_.c_str(), dest.c_str()) != 0) return errno;
        path_.clear();
        return std::nullopt;
    }

private:
    PartFile(fs::path p, platform::UniqueFd fd) : path_(std::move(p)), fd_(std::move(fd)) {}
    fs::path path_;
    platform::UniqueFd fd_;
};

}  // namespace

std::expected<std::string, UpgradeError> get_temp_dir(const Paths& paths) {
    fs::path dir = update_dir_path(paths);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(UpgradeError::io_text(os_error_text(ec)));
    std::string text = dir.string();
    if (!is_valid_utf8(text)) return std::unexpected(UpgradeError::other("Invalid temp directory path"));
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

uint32_t progress_percent(uint64_t downloaded, uint64_t total) {
    if (total == 0) return 0;
    double p = static_cast<double>(downloaded) / static_cast<double>(total) * 100.0;
    if (p >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(p);
}

std::expected<std::string, UpgradeError> download_update(const Context& ctx, const std::string& url,
                                                         const std::string& save_path,
                                                         const std::string& expected_md5) {
    flags::download_cancelled.store(false);

    http::ClientOptions opts;
    opts.total_timeout = 600s;
    opts.user_agent = std::string(http::kMacChromeUserAgent);
    auto client = ctx.http_client(opts);
    if (!client) return std::unexpected(UpgradeError::network(fmt::format("Failed to create HTTP client: {}", client.error())));

    const fs::path dest(save_path);
    uint64_t total = 0;
    uint64_t received = 0;
    Steady::time_point body_start{};
    Clock::Instant last_progress{};
    std::optional<PartFile> part;
    std::optional<Md5> md5;
    std::optional<UpgradeError> setup_error;
    bool cancelled = false;
    int write_errno = 0;

    http::Request req;
    req.url = url;
    req.headers = {{"Accept", "*/*"}};
    auto head = client->stream(
        req,
        [&](const http::ResponseHead& h) {
            if (!h.success()) return http::Next::Stop;
            total = h.content_length.value_or(0);
            if (dest.has_parent_path()) {
                std::error_code ec;
                fs::create_directories(dest.parent_path(), ec);
                if (ec) {
                    setup_error = UpgradeError::io_text(os_error_text(ec));
                    return http::Next::Stop;
                }
            }
            auto pf = PartFile::create(dest);
            if (!pf) {
                setup_error = UpgradeError::io(pf.error());
                return http::Next::Stop;
            }
            part.emplace(std::move(*pf));
            md5.emplace();
            body_start = Steady::now();
            last_progress = ctx.clock->now();
            return http::Next::Read;
        },
        [&](std::string_view chunk) {
            if (flags::download_cancelled.load()) {
                cancelled = true;
                return false;
            }
            if (!write_all(part->fd(), chunk)) {
                write_errno = errno;
                return false;
            }
            md5->update(chunk);
            received += chunk.size();
            auto now = ctx.clock->now();
            if (now - last_progress >= 100ms) {
                auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - body_start).count();
                double secs = static_cast<double>(ns) / 1'000'000'000.0;
                double kbps = secs > 0 ? static_cast<double>(received) / 1024.0 / secs : 0.0;
                emit_event(*ctx.events, "update-progress",
                           UpdateProgressEvent{received, total, progress_percent(received, total), kbps});
                last_progress = now;
            }
            return true;
        });

    if (!head) {
        const auto& err = head.error();
        if (err.kind == http::ErrorKind::NoResponse)
            return std::unexpected(UpgradeError::network(fmt::format("Connection failed: {}", err.text)));
        if (cancelled || (err.kind == http::ErrorKind::Body && flags::download_cancelled.load())) {
            if (part) part->discard();
            return std::unexpected(UpgradeError::cancelled());
        }
        if (part) part->discard();
        if (err.kind == http::ErrorKind::Stopped) return std::unexpected(UpgradeError::io(write_errno));
        return std::unexpected(UpgradeError::network(fmt::format("Download interrupted: {}", err.text)));
    }
    if (!head->success())
        return std::unexpected(UpgradeError::network(fmt::format("HTTP 错误: {}", http::status_text(head->status))));
    if (setup_error) return std::unexpected(*setup_error);
    if (!part) return std::unexpected(UpgradeError::io(EIO));
    if (auto e = part->close()) return std::unexpected(UpgradeError::io(*e));

    emit_event(*ctx.events, "update-progress", UpdateProgressEvent{received, total, 100, 0.0});

    std::string actual = md5->hex();
    if (!digest_matches(expected_md5, actual)) {
        part->discard();
        return std::unexpected(UpgradeError::md5_mismatch(expected_md5, actual));
    }
    if (auto e = part->commit(dest)) return std::unexpected(UpgradeError::io(*e));
    remember_verified(ctx.paths, dest, actual);
    return save_path;
}

std::vector<uint64_t> parse_version_parts(std::string_view text) {
    std::vector<uint64_t> parts;
    for (;;) {
        size_t dot = text.find('.');
        std::string_view p = text.substr(0, dot);
        if (!p.empty() && p.front() == '+') p.remove_prefix(1);
        uint64_t v = 0;
        bool ok = !p.empty();
        for (char c : p) {
            if (c < '0' || c > '9') {
                ok = false;
                break;
            }
            auto d = static_cast<uint64_t>(c - '0');
            if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) {
                ok = false;
                break;
            }
            v = v * 10 + d;
        }
        parts.push_back(ok ? v : 0);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts;
}

int compare_versions(std::string_view a, std::string_view b) {
    auto pa = parse_version_parts(a);
    auto pb = parse_version_parts(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        uint64_t x = i < pa.size() ? pa[i] : 0;
        uint64_t y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

std::string quote_installer_arg(std::string_view arg) {
    bool wrap = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
    std::string out;
    if (wrap) out.push_back('"');
    size_t run = 0;
    for (char c : arg) {
        if (c == '\\') {
            out.push_back('\\');
            ++run;
        } else if (c == '"') {
            out.append(run, '\\');
            out += "\\\"";
            run = 0;
        } else {
            out.push_back(c);
            run = 0;
        }
    }
    if (wrap) {
        out.append(run, '\\');
        out.push_back('"');
    }
    return out;
}

std::string installer_parameters(const std::vector<std::string>& own_arguments) {
    std::string out = "/S /UPDATE";
    if (own_arguments.empty()) return out;
    out += " /ARGS";
    for (const auto& a : own_arguments) {
        out.push_back(' ');
        out += quote_installer_arg(a);
    }
    return out;
}

Handoff Handoff::real() {
    Handoff h;
    h.own_arguments = platform::program_arguments();
    h.start = [](const fs::path& file, std::string_view params) { return platform::start_installer(file, params); };
    h.exit = [] { platform::exit_process_now(0); };
    return h;
}

std::optional<UpgradeError> install_update(const Context& ctx, const std::string& file_path, const Handoff& handoff) {
    struct stat st{};
    if (file_path.find('\0') != std::string::npos || ::stat(file_path.c_str(), &st) != 0)
        return UpgradeError::package_missing(file_path);

    // Only the file that the last download verified is ever started, and only
    // while its content is still what was verified.
    std::optional<Verified> verified;
    {
        std::lock_guard lock(g_verified_mu);
        verified = g_verified;
    }
    std::error_code ec;
    fs::path file = fs::canonical(file_path, ec);
    bool trusted = !ec && S_ISREG(st.st_mode) && verified && verified->path == file;
    if (trusted) {
        auto md5 = file_md5(file);
        trusted = md5 && *md5 == verified->md5;
    }
    if (!trusted) {
        logger().warn("[upgrade] 拒绝启动未经校验的安装包: {}", file_path);
        return UpgradeError::other(fmt::format("安装包未通过校验，已拒绝启动: {}", file_path));
    }

    emit_event(*ctx.events, "update-before-exit", OJson(nullptr));
    std::string params = installer_parameters(handoff.own_arguments);
    logger().info("[upgrade] 启动安装程序: {} {}", file.string(), params);
    if (auto started = handoff.start(file, params); !started) {
        logger().error("[upgrade] 启动安装程序失败: {}", started.error());
        return UpgradeError::other(fmt::format("启动安装程序失败: {}", started.error()));
    }
    handoff.exit();
    return std::nullopt;
}

}  // namespace halvane::upgrade
