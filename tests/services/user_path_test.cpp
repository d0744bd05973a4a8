/*
 * Checks how a folder gets onto the user's PATH and what changes with it: a value in a registry
 * store kept in a file, the program's own PATH, and a managed line in the shell start-up files.
 * Adding a folder compares it with the stored entries, appends it when it is missing, and only
 * then considers the program's PATH. The stored value separates entries with semicolons and the
 * process PATH with colons, so some folders are refused and some stored entries never reach a
 * shell. The tests read back the store and the files, or run a real shell in a sandbox home.
 */
#include "services/user_path.hpp"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/program_path.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/user_path.hpp"
#include "support/sandbox.hpp"

namespace halvane::test {
namespace {

namespace fs = std::filesystem;
using platform::RegType;
using platform::RegValue;

class UserPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx.events = sink;
        sb.set_env("PATH", "/usr/bin:/bin");
    }

    // Opened anew on each use, so a test sees what is in the store now and not an earlier state.
    // The result is dereferenced unchecked, so the tests that damage the store read the file
    // itself afterwards.
    platform::Registry reg() { return *platform::Registry::open(test::paths(), platform::Hive::CurrentUser); }
    void store(const RegValue& v) { ASSERT_TRUE(reg().set("Environment", "Path", v)); }
    std::optional<RegValue> stored() { return *reg().get("Environment", "Path"); }

    Sandbox sb;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    Context ctx = test::context();
};

TEST(UserPathCompare, EntryAndFolderForms) {
    EXPECT_EQ(user_path::normalize_entry("  C:\\Tools\\\\ "), "c:\\tools");
    // Blanks at both ends go, including U+00A0 and U+3000, then separators at the end, and
    // capitals become small. A lone / keeps its slash, or the root would turn into an empty entry.
    EXPECT_EQ(user_path::normalize_entry("\u00a0/Opt/Node/\u3000"), "/opt/node");
    EXPECT_EQ(user_path::normalize_entry("/"), "/");
    EXPECT_EQ(user_path::normalize_folder(" C:\\Tools\\"), " c:\\tools");  // not trimmed
    // Lower case can be longer than the original: the single code point U+0130 becomes i followed
    // by U+0307.
    EXPECT_EQ(user_path::unicode_lower("ÄÖÜ ΑΒΓ Straße İ"), "äöü αβγ straße i\u0307");
    // The literal is split because \xffB would be read as a single hex escape, B being a hex
    // digit.
    EXPECT_EQ(user_path::unicode_lower("a\xff"
                                       "B"),
              "a\xff"
              "b");  // invalid bytes kept

    struct Case {
        const char* entry;
        // True when the entry counts as another folder than c:\bin and is kept. Blank entries
        // don't, nor does \\, which is empty once its separators are stripped.
        bool stays;
    } cases[] = {{"C:\\BIN\\", false}, {"  c:\\bin  ", false}, {"", false},       {"   ", false},
                 {"\\\\", false},      {"C:\\bin2", true},     {"/usr/bin", true}};
    for (const auto& c : cases) EXPECT_EQ(user_path::path_entry_differs("c:\\bin", c.entry), c.stays) << c.entry;
}

// Semicolons at the end are stripped before one is added, so C:\a;;C:\b;; becomes C:\a;;C:\b;D:\n
// with its inner gap kept, and ;; alone becomes ;D:\n. Whole entries are compared, so
// /opt/node/sub doesn't stand for /opt/node, and a leading blank in the new folder makes it a
// different one. A value that didn't exist is created as an expandable string.
TEST_F(UserPathTest, AddKeepsStoredEntriesAndType) {
    struct Case {
        std::optional<RegValue> before;
        const char* dir;
        bool added;
        const char* after;
        RegType type;
    } cases[] = {
        {RegValue::string("C:\\a;;C:\\b;;"), "D:\\n", true, "C:\\a;;C:\\b;D:\\n", RegType::String},
        {RegValue::expand_string(";;"), "D:\\n", true, ";D:\\n", RegType::ExpandString},
        {std::nullopt, "/opt/n", true, "/opt/n", RegType::ExpandString},
        {RegValue::expand_string("%HOME%\\bin;C:\\Tools\\;D:\\x"), "c:\\tools", false, "%HOME%\\bin;C:\\Tools\\;D:\\x",
         RegType::ExpandString},
        {RegValue::string("  /opt/Node/ ;/x"), "/opt/node", false, "  /opt/Node/ ;/x", RegType::String},
        {RegValue::string("/opt/node"), " /opt/node", true, "/opt/node; /opt/node", RegType::String},
        {RegValue::string("/opt/node/sub"), "/opt/node", true, "/opt/node/sub;/opt/node", RegType::String},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        // Starts each case without a value. Removing one that isn't there has to succeed, as in
        // the first round.
        ASSERT_TRUE(reg().remove("Environment", "Path"));
        if (c.before) store(*c.before);
        sink->clear();
        auto r = user_path::add_to_user_path(ctx, c.dir);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.added);
        auto v = stored();
        ASSERT_TRUE(v);
        EXPECT_EQ(v->text, c.after);
        EXPECT_EQ(v->type, c.type);
        auto keys = sink->log_keys();
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys[0], c.added ? "install.path_added" : "install.path_already_exists");
        auto ev = sink->named("deploy:log")[0].payload;
        EXPECT_EQ(ev["i18n_params"]["dir"], c.dir);
    }
}

// The program's PATH gets the folder; the environment is never written (other
// threads read it), and children and program look-ups see the new value.
TEST_F(UserPathTest, ProgramPathGetsTheFolderOnlyWhenAddedAndMissing) {
    // Already in the store: the program's PATH stays as it was.
    store(RegValue::string("/opt/a"));
    ASSERT_TRUE(user_path::add_to_user_path(ctx, "/opt/a"));
    EXPECT_EQ(program_path::get(), "/usr/bin:/bin");
    // Added: prepended with the process separator.
    ASSERT_TRUE(user_path::add_to_user_path(ctx, "/opt/b"));
    EXPECT_EQ(program_path::get(), "/opt/b:/usr/bin:/bin");
    EXPECT_STREQ(std::getenv("PATH"), "/usr/bin:/bin");
    platform::SpawnOptions o;
    o.argv = {"sh", "-c", "printf %s \"$PATH\""};
    auto child = platform::run_capture(o);
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->out, "/opt/b:/usr/bin:/bin");
    // A folder added is where programs are found.
    fs::path bin = sb.root() / "bin";
    sb.write(bin / "only-here", "#!/bin/sh\necho found\n");
    fs::permissions(bin / "only-here", fs::perms::owner_all);
    // Drops /opt/b from the store, which is why the text checked further down lists only /opt/a,
    // bin and /opt/d.
    store(RegValue::string("/opt/a"));
    ASSERT_TRUE(user_path::add_to_user_path(ctx, bin.string()));
    o.argv = {"only-here"};
    auto found = platform::run_capture(o);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->out, "found\n");
    // A substring test: /OPT/D/bin already holds /opt/d, case-insensitively.
    sb.set_env("PATH", "/OPT/D/bin:/usr/bin");
    auto added = user_path::add_to_user_path(ctx, "/opt/d");
    // Two separate checks: the store compares whole entries and gets /opt/d, while the program's
    // PATH is left alone because of the substring match.
    ASSERT_TRUE(added && *added);
    EXPECT_EQ(program_path::get(), "/OPT/D/bin:/usr/bin");
    EXPECT_EQ(stored()->text, "/opt/a;" + bin.string() + ";/opt/d");
    // An empty process PATH gets no trailing separator (the current folder).
    sb.set_env("PATH", std::nullopt);
    ASSERT_TRUE(user_path::add_to_user_path(ctx, "/opt/c"));
    EXPECT_EQ(program_path::get(), "/opt/c");
    EXPECT_EQ(std::getenv("PATH"), nullptr);
}

TEST_F(UserPathTest, UnreadableValueOrStoreIsNeverOverwritten) {
    store(RegValue::dword_value(7));
    auto r = user_path::add_to_user_path(ctx, "/opt/n");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to read registry PATH: ")) << r.error();
    EXPECT_EQ(stored()->type, RegType::Dword);
    // The plain question answers no when the value can't be read, while adding reports an error.
    EXPECT_FALSE(user_path::is_dir_in_user_path(test::paths(), "/opt/n"));

    // A damaged value entry in an otherwise sound store.
    fs::path file = reg().file();
    // The type says text but the data is a number. The store still opens, so the failure comes
    // from reading the value and has another message than a file that can't be parsed.
    sb.write(file, R"({"keys":{"Environment":{"Path":{"type":"REG_SZ","data":5}}}})");
    r = user_path::add_to_user_path(ctx, "/opt/n");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to read registry PATH: ")) << r.error();
    EXPECT_EQ(Sandbox::read(file), R"({"keys":{"Environment":{"Path":{"type":"REG_SZ","data":5}}}})");

    // A store that cannot be parsed.
    sb.write(file, "{not json");
    r = user_path::add_to_user_path(ctx, "/opt/n");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to open registry HKCU\\Environment: ")) << r.error();
    EXPECT_EQ(Sandbox::read(file), "{not json");
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(UserPathTest, EnsurePathEnvChecksAndCanonicalises) {
    auto r = user_path::ensure_path_env(ctx, (sb.root() / "missing").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Directory not found: " + (sb.root() / "missing").string());
    EXPECT_FALSE(stored());
    // Folders that would be cut short or split into several entries are refused, even when they exist.
    fs::create_directories(sb.root() / "a;b");
    fs::create_directories(sb.root() / "c:d");
    fs::create_directories(sb.root() / "rel");
    // A semicolon splits an entry in the stored value, a colon in the process PATH, and a relative
    // folder depends on the current directory. The last one holds a NUL, so its length of 3 is
    // given to keep the literal from ending there; C functions would see only the existing folder
    // rel.
    for (const std::string& dir : {(sb.root() / "a;b").string(), (sb.root() / "c:d").string(), std::string("rel"),
                                   (sb.root() / "rel").string() + std::string("\0/x", 3)}) {
        auto refused = user_path::ensure_path_env(ctx, dir);
        ASSERT_FALSE(refused) << dir;
        EXPECT_TRUE(refused.error().starts_with("Invalid directory: ")) << refused.error();
    }
    EXPECT_FALSE(stored());

    fs::create_directories(sb.root() / "real" / "bin");
    fs::create_symlink(sb.root() / "real", sb.root() / "alias");
    // The link and the final dot are resolved first, so real/bin is what gets stored and one
    // folder can't enter under two spellings.
    r = user_path::ensure_path_env(ctx, (sb.root() / "alias" / "bin" / ".").string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    std::string canon = fs::canonical(sb.root() / "real" / "bin").string();
    EXPECT_EQ(stored()->text, canon);
    EXPECT_TRUE(user_path::is_dir_in_user_path(test::paths(), canon + "/"));
    EXPECT_FALSE(user_path::is_dir_in_user_path(test::paths(), sb.root() / "real"));
    r = user_path::ensure_path_env(ctx, canon);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
}

// A new login shell finds the folder once, however often it is added, and
// stored entries can never run anything in the shell.
TEST_F(UserPathTest, LoginShellSeesTheUserPathOnce) {
    fs::path tool = sb.root() / "tool dir";
    sb.write(tool / "korvex-probe", "#!/bin/sh\necho probe-ok\n");
    fs::permissions(tool / "korvex-probe", fs::perms::owner_all);
    sb.write(sb.home() / ".bashrc", "# user's own\nalias ll='ls -l'\n");
    // Of these only %HOME%/mine is expected in the shell's PATH, expanded. The entry with colons
    // must be left out, and the command substitution must not run.
    store(RegValue::expand_string("%HOME%/mine;;$(touch pwned);relative:with:colons"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(user_path::add_to_user_path(ctx, tool.string()));

    for (const char* rc : {".profile", ".bashrc"}) {
        std::string text = Sandbox::read(sb.home() / rc);
        size_t first = text.find("halvane: user PATH");
        ASSERT_NE(first, std::string::npos) << rc;
        EXPECT_EQ(text.find("halvane: user PATH", first + 1), std::string::npos) << rc;
    }
    EXPECT_TRUE(Sandbox::read(sb.home() / ".bashrc").starts_with("# user's own\nalias ll='ls -l'\n"));

    platform::SpawnOptions o;
    o.argv = {"/bin/sh", "-lc", "korvex-probe; printf '%s\\n' \"$PATH\""};
    // A command that did run would create pwned in this folder, where the check below looks.
    o.cwd = sb.root();
    // The tool's folder isn't in the starting PATH, so the probe can only be found through the
    // start-up files.
    o.path_env = "/usr/bin:/bin";
    auto r = platform::run_capture(o);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->success()) << r->err;
    std::string out = r->out;
    EXPECT_TRUE(out.starts_with("probe-ok\n")) << out;
    EXPECT_NE(out.find(":" + sb.home().string() + "/mine"), std::string::npos) << out;  // %HOME% expanded
    size_t at = out.find(tool.string());
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.find(tool.string(), at + 1), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(sb.root() / "pwned"));
    EXPECT_EQ(out.find("colons"), std::string::npos);

    // Sourcing the script again (a nested shell) adds nothing.
    o.argv = {"/bin/sh", "-c", ". \"$1\"; . \"$1\"; printf '%s' \"$PATH\"", "sh",
              platform::login_profile_script(test::paths()).string()};
    r = platform::run_capture(o);
    ASSERT_TRUE(r && r->success());
    // Equal first and last positions mean the folder occurs no more than once.
    EXPECT_EQ(r->out.find(tool.string()), r->out.rfind(tool.string()));
}

// Looks at the account's shell in the user database, not at SHELL, so the answer depends on the
// machine. Without an entry for the user it is false.
bool passwd_shell_is_zsh() {
    struct passwd* pw = ::getpwuid(::getuid());
    return pw && fs::path(pw->pw_shell).filename() == "zsh";
}

bool has_managed_line(const fs::path& file) {
    return Sandbox::read(file).find("halvane: user PATH") != std::string::npos;
}

// Login shells that never read ~/.profile get the line too: bash with a
// ~/.bash_profile, zsh (its own files when it is the user's shell or they exist).
TEST_F(UserPathTest, EveryLoginShellStartUpFileGetsTheLine) {
    struct Case {
        const char* name;
        const char* shell;
        std::vector<const char*> existing;
        std::vector<const char*> with_line;
        std::vector<const char*> absent;
    };
    // An account with zsh gets the zsh files whatever SHELL says, so on such a machine they can't
    // be expected to be absent.
    const bool zsh_user = passwd_shell_is_zsh();
    const Case cases[] = {
        {"bash with .bash_profile",
         "/bin/bash",
         {".bash_profile"},
         {".profile", ".bashrc", ".bash_profile"},
         zsh_user ? std::vector<const char*>{} : std::vector<const char*>{".zshrc", ".zprofile"}},
        {"zsh is the shell", "/usr/bin/zsh", {}, {".profile", ".bashrc", ".zshrc", ".zprofile"}, {".bash_profile"}},
        {"a .zprofile of its own",
         "/bin/sh",
         {".zprofile"},
         {".profile", ".bashrc", ".zprofile"},
         zsh_user ? std::vector<const char*>{".bash_profile"} : std::vector<const char*>{".bash_profile", ".zshrc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round has a home of its own, so files made in one round can't hide a missing line
        // in the next.
        Sandbox box;
        box.set_env("SHELL", std::string(c.shell));
        for (const char* f : c.existing) box.write(box.home() / f, "# user's own\n");
        ASSERT_TRUE(platform::write_user_path(test::paths(), "/opt/tool", RegType::ExpandString));
        for (const char* f : c.with_line) EXPECT_TRUE(has_managed_line(box.home() / f)) << f;
        for (const char* f : c.absent) EXPECT_FALSE(fs::exists(box.home() / f)) << f;
        for (const char* f : c.existing) EXPECT_TRUE(Sandbox::read(box.home() / f).starts_with("# user's own\n")) << f;
    }

    // A bash login shell reading ~/.bash_profile finds the folder.
    Sandbox box;
    box.set_env("SHELL", std::string("/bin/bash"));
    fs::path tool = box.root() / "tool";
    box.write(tool / "korvex-probe", "#!/bin/sh\necho probe-ok\n");
    fs::permissions(tool / "korvex-probe", fs::perms::owner_all);
    // bash reads this file in place of ~/.profile when it exists, so the probe is found only if
    // the line was added here.
    box.write(box.home() / ".bash_profile", "# user's own\n");
    ASSERT_TRUE(platform::write_user_path(test::paths(), tool.string(), RegType::ExpandString));
    platform::SpawnOptions o;
    o.argv = {"bash", "-lc", "korvex-probe"};
    o.cwd = box.root();
    auto r = platform::run_capture(o);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "probe-ok\n") << r->err;
}

// The last exported folder removed: the script and every managed line go,
// and the user's own lines stay.
TEST_F(UserPathTest, EmptyUserPathRemovesTheManagedLines) {
    sb.set_env("SHELL", std::string("/usr/bin/zsh"));
    const char* files[] = {".profile", ".bashrc", ".bash_profile", ".zshrc", ".zprofile"};
    for (const char* f : files) sb.write(sb.home() / f, std::string("# user's own ") + f + "\n");
    ASSERT_TRUE(platform::write_user_path(test::paths(), "/opt/a;/opt/b", RegType::ExpandString));
    for (const char* f : files) ASSERT_TRUE(has_managed_line(sb.home() / f)) << f;
    ASSERT_TRUE(fs::exists(platform::login_profile_script(test::paths())));

    // One entry left: everything stays.
    ASSERT_TRUE(platform::write_user_path(test::paths(), "/opt/b", RegType::ExpandString));
    for (const char* f : files) EXPECT_TRUE(has_managed_line(sb.home() / f)) << f;
    // Nothing a shell would be given: all of it goes.
    ASSERT_TRUE(platform::write_user_path(test::paths(), ";relative:with:colon;", RegType::ExpandString));
    // The value isn't empty, but its one entry holds colons and can't be exported, so it counts
    // like an empty one. The whole text is compared, which shows that removal gives back every
    // byte.
    for (const char* f : files) EXPECT_EQ(Sandbox::read(sb.home() / f), std::string("# user's own ") + f + "\n") << f;
    EXPECT_FALSE(fs::exists(platform::login_profile_script(test::paths())));
    // Files that are not there are not created to say nothing.
    Sandbox bare;
    ASSERT_TRUE(platform::write_user_path(test::paths(), "", RegType::ExpandString));
    for (const char* f : files) EXPECT_FALSE(fs::exists(bare.home() / f)) << f;
}

TEST_F(UserPathTest, DotfileLinksStayLinks) {
    fs::path real = sb.root() / "dotfiles" / "bashrc";
    sb.write(real, "# mine\n");
    fs::create_symlink(real, sb.home() / ".bashrc");
    ASSERT_TRUE(user_path::add_to_user_path(ctx, "/opt/x"));
    // Putting a new file in place of the name would turn the link into a plain copy; the line has
    // to arrive in the file it points to.
    EXPECT_TRUE(fs::is_symlink(sb.home() / ".bashrc"));
    EXPECT_NE(Sandbox::read(real).find("halvane: user PATH"), std::string::npos);
}

}  // namespace
}  // namespace halvane::test
