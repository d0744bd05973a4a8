/*
 * Redirects the process environment into a temporary folder, builds contexts and paths from it,
 * runs commands and records their events. The environment belongs to the whole process, so a
 * sandbox must exist before context() or paths() is called, and overlapping sandboxes must end in
 * reverse order of creation. Commands run against one shared table, while the context is supplied
 * for each call.
 */
#include "support/sandbox.hpp"

#include "core/dispatcher.hpp"
#include "core/program_path.hpp"
#include "services/program_context.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halvane::test {

namespace fs = std::filesystem;

Sandbox::Sandbox() {
    // Read before TMPDIR is replaced below; a sandbox made inside another one therefore lands in
    // the outer one's tmp folder.
    fs::path base = fs::temp_directory_path();
    std::string tmpl = (base / "halvane-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    home_ = root_ / "home";
    fs::create_directories(home_);
    fs::create_directories(root_ / "tmp");
    set_env("HOME", home_.string());
    set_env("USERPROFILE", std::nullopt);
    set_env("XDG_DATA_HOME", (home_ / ".local/share").string());
    set_env("XDG_CONFIG_HOME", (home_ / ".config").string());
    set_env("XDG_RUNTIME_DIR", (root_ / "run").string());
    set_env("TMPDIR", (root_ / "tmp").string());
    set_env("HALVANE_REGISTRY_FILE", (root_ / "registry-user.json").string());
    set_env("HALVANE_MACHINE_REGISTRY_FILE", (root_ / "registry-machine.json").string());
    // Both spellings are set because programs differ in which one they read.
    set_env("no_proxy", "127.0.0.1,localhost");
    set_env("NO_PROXY", "127.0.0.1,localhost");
    fs::create_directories(root_ / "run");
    program_path::reset();  // nothing a previous test set
}

Sandbox::~Sandbox() {
    // An empty optional marks a variable that did not exist before, so it is removed again, not
    // set to an empty string.
    for (auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    // The loop calls setenv directly and so misses the PATH handling in set_env; the reset has to
    // follow the restore.
    program_path::reset();
    std::error_code ec;
    // Make everything removable first (tests may drop write bits).
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The bits are added before the iterator advances, so a locked folder can then be entered.
        // Links are skipped because permissions() follows them and would change a folder outside
        // the sandbox.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root_, ec);
}

void Sandbox::set_env(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change saves the old value. If HOME is set by the constructor and again by a
    // test, the value from before the sandbox is the one restored.
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
    // A PATH set here is the program's PATH from now on.
    if (name == "PATH") program_path::reset();
}

void Sandbox::write(const fs::path& path, const std::string& content) const {
    fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    f << content;
}

// A file that cannot be opened reads as an empty string, so a test that cares must check for
// existence itself.
std::string Sandbox::read(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

Context context() {
    Context ctx = program_context(nullptr);
    ctx.open = [](const std::string&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no opener in tests"));
    };
    return ctx;
}

Paths paths() {
    // Evaluated anew at each call, so later set_env changes are seen.
    return Paths::from_environment();
}

std::pair<bool, OJson> call_command(std::string_view name, const Json& body) {
    return call_command(name, body, context());
}

std::pair<bool, OJson> call_command(std::string_view name, const Json& body, const Context& ctx) {
    // Built once, on the first call, and deliberately kept until the process ends; every later
    // call shares it.
    static const CommandTable* table = [] {
        auto* t = new CommandTable();
        register_all_commands(*t);
        return t;
    }();
    return call_now(*table, ctx, name, body);
}

RecordingSink::RecordingSink() = default;
RecordingSink::~RecordingSink() = default;

void RecordingSink::emit(std::string_view event, const OJson& payload) {
    std::lock_guard lock(mu_);
    // The name is copied, since the view may not outlive the call.
    events_.push_back(Event{std::string(event), payload});
}

// Returns a copy taken under the lock, so callers can loop over it while other threads still emit.
std::vector<RecordingSink::Event> RecordingSink::events() const {
    std::lock_guard lock(mu_);
    return events_;
}

std::vector<RecordingSink::Event> RecordingSink::named(std::string_view name) const {
    std::vector<Event> out;
    // Locking happens inside events(). Taking mu_ here as well would deadlock, as std::mutex is
    // not recursive.
    for (auto& e : events())
        if (e.name == name) out.push_back(e);
    return out;
}

std::vector<std::string> RecordingSink::log_keys() const {
    std::vector<std::string> out;
    // A missing key still adds an empty entry, so for the same recorded events index i here and in
    // log_lines() means the same one.
    for (auto& e : named("deploy:log")) out.push_back(e.payload.value("i18n_key", std::string()));
    return out;
}

std::vector<std::string> RecordingSink::log_lines() const {
    std::vector<std::string> out;
    for (auto& e : named("deploy:log")) out.push_back(e.payload.value("line", std::string()));
    return out;
}

void RecordingSink::clear() {
    std::lock_guard lock(mu_);
    events_.clear();
}

}  // namespace halvane::test
