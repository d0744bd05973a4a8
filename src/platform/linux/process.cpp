/*
 * Runs child processes through posix_spawn, either with output captured over two pipes or detached
 * with its standard streams on /dev/null. Both ways go through start(), which finds the program,
 * builds the environment and returns the pid with the pipes' read ends. run_impl() then polls
 * those ends, reaps the child and applies the limits; run_capture() and run_streaming() differ
 * only in whether they pass line callbacks. A failure to start comes back as an error text, while
 * the child's own exit code or signal is part of a successful result.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <type_traits>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/program_path.hpp"
#include "platform/fileio.hpp"
#include "platform/files.hpp"

extern char** environ;

namespace halvane::platform {

static_assert(std::is_same_v<Pid, pid_t>, "Pid is the system's process id");

namespace {

std::string current_path_value() {
    return program_path::get_or_empty();
}

// Whoever receives this must reap pid with waitpid. Both descriptors are empty when start() was
// called without pipes.
struct Started {
    pid_t pid;
    UniqueFd out;  // the read ends of the child's output pipes (when wanted)
    UniqueFd err;
};

// A pipe whose two ends are close-on-exec.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// The error is the errno value. pipe2 sets close-on-exec in the same step that creates the ends,
// so a program started by another thread at that moment cannot inherit one and keep the pipe open.
std::expected<Pipe, int> make_pipe() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The working folder of a child whose caller named none: the home folder,
// else the root folder.
std::filesystem::path default_child_folder() {
    const char* home = std::getenv("HOME");
    // HOME counts only when it is absolute and an existing folder, because a failing change of
    // folder in the child would make the whole spawn fail.
    struct stat st {};
    if (home && home[0] == '/' && ::stat(home, &st) == 0 && S_ISDIR(st.st_mode)) return home;
    return "/";
}

// Starts the child with stdin on /dev/null and the two pipes (when wanted).
std::expected<Started, std::string> start(const SpawnOptions& opts, bool pipes, bool detached) {
    if (opts.argv.empty()) return std::unexpected(os_error_text(EINVAL));
    // The same order of choice as in build_child_env(), so the program is searched for along the
    // PATH that the child will see.
    std::string path_value = opts.path_env ? *opts.path_env : current_path_value();
    std::string program = opts.argv[0];
    // posix_spawn does no PATH search, so a bare name has to be resolved here. A name with a slash
    // is used as it stands, and a relative one is resolved after the child has changed its folder.
    // The child still sees the caller's spelling in argv[0].
    if (program.find('/') == std::string::npos) {
        auto found = find_program(program, path_value);
        if (!found) return std::unexpected(os_error_text(ENOENT));
        program = found->string();
    }

    Pipe out_pipe, err_pipe;
    if (pipes) {
        auto out = make_pipe();
        if (!out) return std::unexpected(os_error_text(out.error()));
        auto err = make_pipe();
        if (!err) return std::unexpected(os_error_text(err.error()));
        out_pipe = std::move(*out);
        err_pipe = std::move(*err);
    }

    // The child carries out these actions in the order they are added. The write ends must be
    // copied onto 1 and 2 before everything from 3 upwards is closed, and the copies made by dup2
    // lack close-on-exec, so they survive the exec.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (pipes) {
        posix_spawn_file_actions_adddup2(&fa, out_pipe.write.get(), 1);
        posix_spawn_file_actions_adddup2(&fa, err_pipe.write.get(), 2);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    // Never the folder this program was started from: what lies there is
    // nothing a child should find by a relative name.
    const std::filesystem::path cwd = opts.cwd ? *opts.cwd : default_child_folder();
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // The child gets its three standard streams and nothing else: whatever
    // this process holds open (files, sockets, the log, descriptors that a
    // library or another thread opened without close-on-exec) stays here.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals would otherwise be inherited through exec. The child starts with
    // an empty mask and default handling, so a SIGPIPE ignored in this process is not ignored
    // there.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A new session already brings its own process group, so the two flags are alternatives. Group
    // 0 means that the child's pid becomes its group id, which kill(-pid) in run_impl() depends
    // on.
    if (detached) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (opts.own_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    // envp and argv only point into env and opts.argv, so those strings must stay alive and
    // unmoved until posix_spawn has returned. Both pointer lists need the closing null.
    std::vector<std::string> env = build_child_env(opts);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const auto& a : opts.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // The error number is the return value, not errno. It also covers a file action or an exec
    // that fails in the child.
    int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The child holds its own copies of the write ends; ours must go so
    // that the reads see the end of the output when the child exits.
    out_pipe.write.reset();
    err_pipe.write.reset();
    if (rc != 0) return std::unexpected(os_error_text(rc));
    return Started{pid, std::move(out_pipe.read), std::move(err_pipe.read)};
}

// Sets just the field that applies: exit(3) gives exit_code 3, a death by SIGKILL gives
// term_signal 9, and the other field keeps its initial value.
void decode_status(int status, ProcessResult& r) {
    if (WIFEXITED(status)) {
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.term_signal = WTERMSIG(status);
    }
}

// Splits complete lines out of buf and hands them to cb.
void emit_lines(std::string& pending, const LineCallback& cb, bool flush_rest) {
    // run_streaming() passes the address of its callback even when that callback is empty, so this
    // is where it is noticed; the text is dropped so that pending does not grow.
    if (!cb) {
        pending.clear();
        return;
    }
    size_t start = 0;
    for (;;) {
        // With pending "a\r\nb" the callback gets "a", and "b" waits for the next read or for the
        // final flush, so a line split across two reads still arrives whole.
        size_t nl = pending.find('\n', start);
        if (nl == std::string::npos) break;
        std::string line = pending.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        cb(line);
        start = nl + 1;
    }
    pending.erase(0, start);
    if (flush_rest && !pending.empty()) {
        std::string line = std::move(pending);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A moved-from string has unspecified content, so it is cleared explicitly.
        pending.clear();
        cb(line);
    }
}

// Loops until both pipes have ended or the drain time after the child's exit is over. Reading both
// pipes in one loop matters: a child blocked on a full stderr pipe would never finish its stdout.
std::expected<ProcessResult, std::string> run_impl(const SpawnOptions& opts, const LineCallback* on_out,
                                                   const LineCallback* on_err, const RunLimits& limits) {
    auto started = start(opts, true, false);
    if (!started) return std::unexpected(started.error());
    pid_t pid = started->pid;
    UniqueFd out = std::move(started->out), err = std::move(started->err);
    ProcessResult r;
    std::string pend_out, pend_err;
    using clk = std::chrono::steady_clock;
    auto begin = clk::now();
    std::optional<clk::time_point> drain_deadline;
    bool exited = false;
    int status = 0;
    char buf[65536];

    while (out || err) {
        pollfd pfds[2];
        int n = 0;
        int idx_out = -1, idx_err = -1;
        if (out) {
            idx_out = n;
            pfds[n++] = {out.get(), POLLIN, 0};
        }
        if (err) {
            idx_err = n;
            pfds[n++] = {err.get(), POLLIN, 0};
        }
        // The 50 ms limit lets the exit, the timeout and stop_requested be checked even while the
        // child writes nothing.
        int pr = ::poll(pfds, static_cast<nfds_t>(n), 50);
        if (pr < 0 && errno != EINTR) break;
        auto handle = [&](int idx, UniqueFd& fd, std::string& all, std::string& pending, const LineCallback* cb) {
            // A closed pipe may be reported as a hangup without POLLIN. The read then returns 0,
            // the descriptor is reset below, and the next round no longer polls it.
            if (idx < 0 || !(pfds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = ::read(fd.get(), buf, sizeof buf);
            if (got > 0) {
                all.append(buf, static_cast<size_t>(got));
                if (cb) {
                    pending.append(buf, static_cast<size_t>(got));
                    emit_lines(pending, *cb, false);
                }
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                fd.reset();
            }
        };
        if (pr > 0) {
            handle(idx_out, out, r.out, pend_out, on_out);
            handle(idx_err, err, r.err, pend_err, on_err);
        }
        if (!exited) {
            // A process started by the child may hold the write ends open after the child is gone,
            // so the pipes need not end by themselves. From the exit on, reading continues for at
            // most about drain_after_exit.
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) {
                exited = true;
                drain_deadline = clk::now() + limits.drain_after_exit;
            }
        }
        // A requested stop sets timed_out just as an elapsed timeout does, and the flag keeps the
        // kill from being repeated. The loop then goes on, to collect what was already written and
        // to reap the child.
        if (!exited && !r.timed_out &&
            ((limits.timeout && clk::now() - begin >= *limits.timeout) ||
             (limits.stop_requested && limits.stop_requested()))) {
            r.timed_out = true;
            if (opts.own_process_group) ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        if (exited && drain_deadline && clk::now() >= *drain_deadline) break;
    }
    if (!exited) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (r.timed_out && opts.own_process_group) ::kill(-pid, SIGKILL);
    // The last line may lack its newline; it can be handed over only now that no more output is
    // read.
    if (on_out) emit_lines(pend_out, *on_out, true);
    if (on_err) emit_lines(pend_err, *on_err, true);
    decode_status(status, r);
    return r;
}

}  // namespace

// Returns the first match in PATH order. stat follows links, so a link to an executable regular
// file counts, while a folder with execute permission does not. For "/usr/bin::bin:/bin" only
// /usr/bin and /bin are looked into.
std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& path_value) {
    if (name.empty()) return std::nullopt;
    size_t start = 0;
    // start may equal the size, which stands for an empty last entry: "/bin:" gives start 5 with
    // size 5, and that entry is skipped. After the last entry start is size + 1 and the loop ends.
    while (start <= path_value.size()) {
        size_t end = path_value.find(':', start);
        if (end == std::string::npos) end = path_value.size();
        std::string_view dir = std::string_view(path_value).substr(start, end - start);
        // An empty or relative entry names the working folder or a place
        // below it: never searched.
        if (!dir.starts_with('/')) {
            start = end + 1;
            continue;
        }
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// Inherited entries that are to be replaced or removed are left out first and the new values
// appended after, so an old value does not stand beside its replacement. A name in both unset_env
// and env ends up with the value from env.
std::vector<std::string> build_child_env(const SpawnOptions& opts) {
    std::vector<std::string> env;
    auto overridden = [&](std::string_view name) {
        if (name == "PATH") return true;  // the program's PATH or the caller's, below
        for (const auto& [k, v] : opts.env)
            if (k == name) return true;
        for (const auto& k : opts.unset_env)
            if (k == name) return true;
        return false;
    };
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        // Without an '=' eq is npos, and the whole entry counts as the name.
        std::string_view name = entry.substr(0, eq);
        if (overridden(name)) continue;
        env.emplace_back(entry);
    }
    if (opts.path_env)
        env.push_back("PATH=" + *opts.path_env);
    else if (auto path = program_path::get())
        env.push_back("PATH=" + *path);
    for (const auto& [k, v] : opts.env) env.push_back(k + "=" + v);
    return env;
}

std::expected<ProcessResult, std::string> run_capture(const SpawnOptions& opts, const RunLimits& limits) {
    return run_impl(opts, nullptr, nullptr, limits);
}

// The callbacks run on the calling thread, and none is called after the return, so passing their
// addresses is enough. The full output is gathered in the result as well.
std::expected<ProcessResult, std::string> run_streaming(const SpawnOptions& opts, const LineCallback& on_out,
                                                        const LineCallback& on_err, const RunLimits& limits) {
    return run_impl(opts, &on_out, &on_err, limits);
}

// Success says only that the child was started; how it ends later is not reported.
std::expected<pid_t, std::string> spawn_detached(const SpawnOptions& opts) {
    auto started = start(opts, false, true);
    if (!started) return std::unexpected(started.error());
    // Reap the child in the background when it ends while we still run, so
    // it never lingers as a zombie; the child itself is not tracked.
    pid_t pid = started->pid;
    // The pid is captured by value because the thread outlives this call.
    std::thread([pid] {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return pid;
}

std::vector<std::string> environment_names() {
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv = *e;
        names.emplace_back(kv.substr(0, kv.find('=')));
    }
    return names;
}

pid_t current_process_id() {
    return ::getpid();
}

}  // namespace halvane::platform
