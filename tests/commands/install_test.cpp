/*
 * Drives the installation commands in a sandbox, from single path lookups to whole installations
 * that are killed part-way. The fixture gives each test its own command table, event sink and
 * settings. Archives are built on the spot, then passed to silent_install_node or
 * silent_install_korvex, and the results are read from the command's answer, the disk and the
 * "deploy:log" events. A fake npm logs its arguments, folder and environment as JSON lines, which
 * json_lines reads back, and FAKE_NPM variables steer its exit code and output. The test with
 * killed runs starts the commands through run_invoke instead of call, since a kill must not end
 * the test itself.
 */
#include "commands/install.hpp"
#include "services/install.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "core/dispatcher.hpp"
#include "core/program_path.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/user_path.hpp"
#include "services/korvex_sdk/discovery.hpp"
#include "support/archive_builder.hpp"
#include "support/invoke.hpp"
#include "support/sandbox.hpp"

namespace halvane::test {
namespace {

namespace fs = std::filesystem;

// One JSON value for each line that is not empty. A file that does not exist gives an empty list,
// because the stream fails to open and the loop never starts.
std::vector<Json> json_lines(const fs::path& file) {
    std::vector<Json> out;
    std::ifstream f(file);
    std::string line;
    while (std::getline(f, line))
        if (!line.empty()) out.push_back(Json::parse(line));
    return out;
}

// Shared ground for the installation tests: a sandbox, a sink that records events, a context wired
// to that sink, and a table with the install commands. GoogleTest builds a new object for each
// test, so no event or setting in these members carries over.
class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ctx.events = sink;
        sb.set_env("PATH", "/usr/local/bin:/usr/bin:/bin");
        sb.set_env("FAKE_NPM_ARGV_LOG", (sb.root() / "npm-argv.log").string());
        // Both sources of a registry setting are cleared here, so a value on the machine that runs
        // the tests cannot decide what npm is told. Tests that need a setting put it back
        // themselves.
        ctx.settings.set("NPM_REGISTRY", std::nullopt);
        sb.set_env("npm_config_registry", std::nullopt);
        table = std::make_unique<CommandTable>();
        // Just the install commands are registered; check_dependency and is_korvex_deployed are
        // asked through run_invoke.
        install::register_commands(*table);
    }
    std::pair<bool, OJson> call(const Json& body, const std::string& name) { return call_now(*table, ctx, name, body); }

    // A deployed Node.js in the Unix layout (bin/node + lib/node_modules/npm).
    fs::path fake_node_dist(const fs::path& dist) {
        // The empty file is written first to get the folders made, since copy_file creates none.
        // It is also why the copy needs overwrite_existing.
        sb.write(dist / "bin" / "node", "");
        fs::copy_file(system_node(), dist / "bin" / "node", fs::copy_options::overwrite_existing);
        sb.write(dist / "lib/node_modules/npm/bin/npm-cli.js", fixture_text("install/npm-cli.js"));
        return dist / "bin" / "node";
    }

    // The text of the log lines that carry the given key, in the order they were sent. The
    // contains test comes first because an event may have no i18n_key.
    std::vector<std::string> lines_with_key(const std::string& key) {
        std::vector<std::string> out;
        for (auto& e : sink->named("deploy:log"))
            if (e.payload.contains("i18n_key") && e.payload["i18n_key"] == key) out.push_back(e.payload["line"]);
        return out;
    }

    // Members are built in this order and destroyed in reverse: the sandbox is in place before
    // test::context() is called, and it goes last.
    Sandbox sb;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    Context ctx = test::context();
    std::unique_ptr<CommandTable> table;
};

TEST_F(InstallTest, FindNodeBinaryAndEntryScript) {
    fs::path d = sb.root() / "inst";
    sb.write(d / "node-x", "a file");          // not a folder
    sb.write(d / "node" / "node.exe", "");     // no "node-" prefix
    sb.write(d / "Node-up" / "node.exe", "");  // case-sensitive
    fs::create_directories(d / "node-empty");  // holds neither
    EXPECT_EQ(install::find_node_binary(d), std::nullopt);
    sb.write(d / "node-v22" / "node.exe", "");
    sb.write(d / "node-v22" / "bin" / "node", "");
    // The folder now holds both layouts, and bin/node wins over node.exe.
    EXPECT_EQ(install::find_node_binary(d), (d / "node-v22" / "bin" / "node").string());
    // A folder that does not exist is an ordinary empty result and not an error.
    EXPECT_EQ(install::find_node_binary(sb.root() / "missing"), std::nullopt);

    // Entry: tools/korvex/package beside the Node.js folder comes first, also
    // from the bin folder of the Unix layout; else a global npm install.
    fs::path tools = sb.root() / "tools";
    fs::path bin = tools / "node-v20-linux-x64" / "bin";
    fs::create_directories(bin);
    EXPECT_EQ(install::korvex_entry_from_node_dir(bin), std::nullopt);
    // The candidates are added from the weakest to the strongest, so each new file must take over
    // the answer: first lib/node_modules beside bin, then node_modules in the given folder itself,
    // then the shared tools/korvex/package.
    sb.write(tools / "node-v20-linux-x64/lib/node_modules/korvex/korvex.mjs", "");
    EXPECT_EQ(install::korvex_entry_from_node_dir(bin),
              (tools / "node-v20-linux-x64/lib/node_modules/korvex/korvex.mjs").string());
    sb.write(bin / "node_modules/korvex/korvex.mjs", "");
    EXPECT_EQ(install::korvex_entry_from_node_dir(bin), (bin / "node_modules/korvex/korvex.mjs").string());
    sb.write(tools / "korvex/package/korvex.mjs", "");
    EXPECT_EQ(install::korvex_entry_from_node_dir(bin), (tools / "korvex/package/korvex.mjs").string());
    // Here the Node.js folder itself is passed and not a bin folder below it, so the shared
    // package is one level up instead of two.
    fs::path winlike = tools / "node-v20-win-x64";
    fs::create_directories(winlike);
    EXPECT_EQ(install::korvex_entry_from_node_dir(winlike), (tools / "korvex/package/korvex.mjs").string());
}

TEST_F(InstallTest, FindInPathAndNpmCli) {
    fs::path a = sb.root() / "a", b = sb.root() / "b";
    // This file comes first on PATH but lacks the execute permission, so the search must go on to
    // the next folder.
    sb.write(a / "node", "not executable");
    sb.write(b / "node", "#!/bin/sh\n");
    fs::permissions(b / "node", fs::perms::owner_all);
    sb.set_env("PATH", a.string() + ":" + b.string());
    EXPECT_EQ(install::find_in_path("node"), (b / "node").string());
    sb.set_env("PATH", std::nullopt);
    // An unset PATH means nothing is found; there is no fallback list of folders.
    EXPECT_EQ(install::find_in_path("node"), std::nullopt);

    fs::path dist = sb.root() / "node-v20-linux-x64";
    sb.write(dist / "lib/node_modules/npm/bin/npm-cli.js", "");
    EXPECT_FALSE(install::find_npm_cli(dist / "bin"));  // no node
    sb.write(dist / "bin" / "node", "");
    // The search starts from bin, while npm-cli.js lies beside it under lib, so the lookup has to
    // step one level up.
    auto npm = install::find_npm_cli(dist / "bin");
    ASSERT_TRUE(npm);
    EXPECT_EQ(npm->node, dist / "bin" / "node");
    EXPECT_EQ(npm->npm_cli, dist / "lib/node_modules/npm/bin/npm-cli.js");
}

TEST_F(InstallTest, DiagnosisCountsPackagesAndMissingDeclaredDeps) {
    fs::path pkg = sb.root() / "package";
    // Names that begin with a dot are not packages, neither at the top nor inside a scope. That
    // leaves a and b at the top and @s/x and @s/y in the scope: 2 + 2 = 4.
    for (const char* p : {".bin/x", ".package-lock.json", "a/package.json", "b/package.json", "@s/x/package.json",
                          "@s/y/package.json", "@s/.cache/z"})
        sb.write(pkg / "node_modules" / p, "{}");
    install::diagnose_prebuilt_deps(ctx, pkg, "L");
    EXPECT_EQ(sink->log_lines(),
              (std::vector<std::string>{"[诊断:L] node_modules 包数量: 2 顶层 + 2 scoped = 4 总计",
                                        "[诊断:L] 未发现 dist/extensions 目录，跳过 bundled plugin deps 检查"}));

    Json deps = Json::object();
    // This gives m10 to m21, twelve names with two digits each, so that sorting by text and by
    // number agree. With a and @s/x the plugins declare 14 different names, of which those two are
    // present.
    for (int i = 0; i < 12; ++i) deps["m" + std::to_string(10 + i)] = "1";
    deps["a"] = "1";
    deps["@s/x"] = "1";
    sb.write(pkg / "dist/extensions/e1/package.json", Json{{"dependencies", deps}}.dump());
    sb.write(pkg / "dist/extensions/e2/package.json", R"({"optionalDependencies":{"a":"1"}})");
    // A manifest that cannot be parsed is passed over and must not end the diagnosis.
    sb.write(pkg / "dist/extensions/broken/package.json", "{oops");
    // Without this the lines of the first diagnosis would be counted again below.
    sink->clear();
    install::diagnose_prebuilt_deps(ctx, pkg, "L");
    auto lines = sink->log_lines();
    ASSERT_EQ(lines.size(), 3u);
    // The name a is declared by two plugins, once as an optional dependency, and still counts
    // once: 14 and not 15.
    EXPECT_EQ(lines[1], "[诊断:L] bundled plugin deps: 2/14 存在");
    EXPECT_TRUE(lines[2].starts_with("[诊断:L] 缺失: m10, ")) << lines[2];
    // The list stops at the tenth missing name, m19, but the total still says 12.
    EXPECT_TRUE(lines[2].ends_with("m19 ... 等共 12 个")) << lines[2];
}

// End to end in the sandbox: a Node.js distribution made from the machine's
// own node, the fake Korvex package and its dependency archive.
TEST_F(InstallTest, InstallsNodeAndPackageThatRuns) {
    fs::path tools = sb.home() / "vnqkorvex" / "tools";
    fs::path node_arc = sb.root() / "dl" / "node-v20.0.0-linux-x64.tar.gz";
    write_node_distribution(node_arc);
    fs::path pkg_arc = sb.root() / "dl" / "korvex.tar.zst";
    write_archive(pkg_arc, ArchiveFormat::TarZst, korvex_package_items());
    fs::path deps_arc = sb.root() / "dl" / "deps.zip";
    write_archive(deps_arc, ArchiveFormat::Zip, korvex_deps_items());

    auto [ok, node] = call({{"archivePath", node_arc.string()}, {"installDir", tools.string()}}, "silent_install_node");
    ASSERT_TRUE(ok) << node.dump();
    fs::path node_bin = tools / "node-v20.0.0-linux-x64" / "bin" / "node";
    // Comparing the dumped text pins the order of the keys as well as the values.
    EXPECT_EQ(node.dump(), OJson({{"success", true}, {"path", node_bin.string()}, {"error", nullptr}}).dump());
    // The link has a relative target, so it stays valid wherever the Node.js folder is moved.
    EXPECT_EQ(fs::read_symlink(node_bin.parent_path() / "npm"), "../lib/node_modules/npm/bin/npm-cli.js");

    // The second round installs over the finished first one and must give the same answer. The
    // PATH checks below depend on this repetition.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto [ok2, res] = call({{"archivePath", pkg_arc.string()},
                                {"installDir", (tools / "korvex").string()},
                                {"nodePath", node["path"]},
                                {"depsArchivePath", deps_arc.string()},
                                {"skipNpmInstall", true}},
                               "silent_install_korvex");
        ASSERT_TRUE(ok2) << res.dump();
        fs::path entry = tools / "korvex" / "package" / "korvex.mjs";
        EXPECT_EQ(res.dump(), OJson({{"success", true}, {"path", entry.string()}, {"error", nullptr}}).dump());
    }
    EXPECT_FALSE(fs::exists(sb.root() / "npm-argv.log"));  // a dependency archive: npm never ran
    EXPECT_TRUE(fs::is_symlink(tools / "korvex/package/node_modules/.bin/dep-a"));
    auto diag = sink->log_lines();
    EXPECT_NE(std::find(diag.begin(), diag.end(), "[诊断:预置依赖解压后] bundled plugin deps: 2/2 存在"), diag.end());

    // The deployed node runs the entry.
    platform::SpawnOptions o;
    // Both the node and the entry script are the installed ones, so this shows that the unpacked
    // files can really be run and not just that they exist.
    o.argv = {node_bin.string(), (tools / "korvex/package/korvex.mjs").string(), "--version"};
    o.env = {{"KORVEX_FAKE_VERSION", "9.9.9"}};
    auto r = platform::run_capture(o);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success()) << r->err;
    EXPECT_NE(r->out.find("9.9.9"), std::string::npos) << r->out;

    // The Node.js folder is on the stored user PATH, in the login script and
    // in the program's PATH once, however often the install ran.
    std::string dir = node_bin.parent_path().string();
    auto stored = platform::read_user_path(test::paths());
    ASSERT_TRUE(stored);
    // The whole stored text equals the folder, so nothing was added twice and nothing else got in.
    EXPECT_EQ(stored->text, dir);
    std::string script = Sandbox::read(platform::login_profile_script(test::paths()));
    // Equal first and last positions mean at most one occurrence. They are also equal when the
    // text is absent, which the next line rules out.
    EXPECT_EQ(script.find(dir), script.rfind(dir));
    EXPECT_NE(script.find(dir), std::string::npos);
    std::string path = program_path::get_or_empty();
    EXPECT_TRUE(path.starts_with(dir + ":")) << path;
    EXPECT_EQ(path.find(dir), path.rfind(dir));
    // One line of each key: the folder was added once, and one later run found it already there.
    EXPECT_EQ(lines_with_key("install.path_added").size(), 1u);
    EXPECT_EQ(lines_with_key("install.path_already_exists").size(), 1u);
}

// Without a dependency archive and without skipping, npm runs exactly twice
// in the package folder, with the Node.js folder first on its PATH, and the
// registry it sets is the deployed npm's own default, whatever the user's
// npm settings say.
TEST_F(InstallTest, FallsBackToNpmWithItsOwnDefaultRegistry) {
    fs::path tools = sb.root() / "tools";
    fs::path node = fake_node_dist(tools / "node-v20-linux-x64");
    fs::path pkg_arc = sb.root() / "korvex.tgz";
    write_archive(pkg_arc, ArchiveFormat::TarGz, korvex_package_items());
    // Two decoys, one in the user's .npmrc and one in the environment. Neither address may turn up
    // in what npm is told to use.
    sb.write(sb.home() / ".npmrc", "registry=http://127.0.0.1:1/user-setting/\n");
    sb.set_env("npm_config_registry", "http://127.0.0.1:1/env-setting/");

    auto [ok, res] = call({{"archivePath", pkg_arc.string()},
                           {"installDir", (tools / "korvex").string()},
                           {"nodePath", node.string()},
                           {"depsArchivePath", nullptr}},
                          "silent_install_korvex");
    ASSERT_TRUE(ok) << res.dump();
    auto runs = json_lines(sb.root() / "npm-argv.log");
    // Three entries in the log: one question for the default registry and the two runs in the
    // package folder.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0]["argv"], Json({"config", "get", "registry"}));  // asking npm for its default
    // The project location makes npm write the setting into the package's own .npmrc and leaves
    // the user's file alone.
    EXPECT_EQ(runs[1]["argv"], Json({"config", "set", "registry", "http://127.0.0.1:4873/", "--location=project"}));
    EXPECT_EQ(runs[2]["argv"], Json({"install", "--omit=dev", "--no-save", "--package-lock=false", "--ignore-scripts",
                                     "--legacy-peer-deps"}));
    // npm works in the package folder of the staging folder beside the
    // target, which then takes the target's place.
    fs::path package = fs::canonical(tools / "korvex" / "package");
    // Starts at 1 because run 0 merely asks for the default and is not tied to the package folder.
    for (int i = 1; i < 3; ++i) {
        fs::path cwd = runs[i]["cwd"].get<std::string>();
        EXPECT_EQ(cwd.filename(), "package");
        EXPECT_EQ(cwd.parent_path().parent_path(), fs::canonical(tools)) << cwd;
        EXPECT_TRUE(cwd.parent_path().filename().string().starts_with(".halvane-staging-")) << cwd;
        // The staging folder is gone once the package has taken its final place, so the logged
        // path must no longer exist.
        EXPECT_FALSE(fs::exists(cwd));
        EXPECT_TRUE(runs[i]["path"].get<std::string>().starts_with(node.parent_path().string() + ":"));
    }
    // npm worked in the staging folder, yet the file is found in the final one: it moved along
    // with the package.
    EXPECT_EQ(Sandbox::read(package / ".npmrc"), "registry=http://127.0.0.1:4873/\n");
    auto lines = sink->log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "npm registry 已设置为 http://127.0.0.1:4873/"), lines.end());
    EXPECT_EQ(lines_with_key("install.npm_install_done").size(), 1u);

    // A registry setting wins and spares the question.
    fs::remove(sb.root() / "npm-argv.log");
    // From here on, the same archive is installed over the finished package with a registry
    // setting and an npm that fails.
    ctx.settings.set("NPM_REGISTRY", "http://127.0.0.1:2/mirror/");
    sb.set_env("FAKE_NPM_INSTALL_EXIT", "1");
    // The euro sign takes three bytes in UTF-8, here bytes 500 to 502. A cut at 500 bytes would
    // split it, so the line must arrive whole.
    sb.set_env("FAKE_NPM_INSTALL_STDERR", std::string(499, 'e') + "€tail");
    sink->clear();
    auto [ok2, res2] = call(
        {{"archivePath", pkg_arc.string()}, {"installDir", (tools / "korvex").string()}, {"nodePath", node.string()}},
        "silent_install_korvex");
    // npm exits with 1, yet the installation succeeds, since none of the package's own
    // dependencies is missing.
    ASSERT_TRUE(ok2) << res2.dump();
    runs = json_lines(sb.root() / "npm-argv.log");
    // One run fewer than before: with a setting in place there is no question for the default.
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["argv"][3], "http://127.0.0.1:2/mirror/");
    lines = sink->log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(499, 'e') + "€tail"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "⚠️ npm install 失败，退出码 1"), lines.end());
    // A non-zero exit is reported by the plain line above and not under this key.
    EXPECT_TRUE(lines_with_key("install.npm_install_failed").empty());
}

// The package's own dependencies decide whether a failed npm run fails the
// installation: only when npm failed and one of them is missing afterwards.
TEST_F(InstallTest, FailedNpmFailsTheInstallOnlyWhileDependenciesAreMissing) {
    fs::path tools = sb.root() / "tools";
    fs::path node = fake_node_dist(tools / "node-v20-linux-x64");
    auto items = korvex_package_items();
    // The replacement relies on the package's own package.json being the first item. opt-z is in
    // neither archive and in no expected error, so an absent optional dependency must not fail the
    // installation.
    items[0] =
        ArchiveItem::file("package/package.json", R"({"name":"korvex","dependencies":{"dep-a":"1.0.0","@s/x":"1.0.0"},)"
                                                  R"("optionalDependencies":{"opt-z":"1.0.0"}})");
    fs::path pkg_arc = sb.root() / "korvex.tgz";
    write_archive(pkg_arc, ArchiveFormat::TarGz, items);
    fs::path only_a = sb.root() / "deps-a.tgz";
    write_archive(only_a, ArchiveFormat::TarGz,
                  {ArchiveItem::file("node_modules/dep-a/package.json", R"({"name":"dep-a"})")});
    fs::path both = sb.root() / "deps-both.tgz";
    write_archive(both, ArchiveFormat::TarGz, korvex_deps_items());

    struct Case {
        const char* npm_exit;
        std::optional<fs::path> deps;
        // The expected error text; nullopt stands for a successful installation.
        std::optional<std::string> error;
    };
    const std::string failed = "npm install failed (exit code 1); missing dependencies: ";
    // The missing names are listed in text order, so @s/x comes before dep-a. The archive with
    // dep-a alone shortens the list to @s/x but does not turn the failed npm run into a success.
    // The archive with both does. With exit code 0 the installation succeeds without an archive.
    for (const Case& c : {Case{"1", std::nullopt, failed + "@s/x, dep-a"}, Case{"1", only_a, failed + "@s/x"},
                          Case{"1", both, std::nullopt}, Case{"0", std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(std::string(c.npm_exit) + " " + (c.deps ? c.deps->filename().string() : "-"));
        // Clears the target, so that a package installed by the case before cannot count as
        // present in this one.
        fs::remove_all(tools / "korvex");
        sb.set_env("FAKE_NPM_INSTALL_EXIT", c.npm_exit);
        sink->clear();
        Json args = {{"archivePath", pkg_arc.string()},
                     {"installDir", (tools / "korvex").string()},
                     {"nodePath", node.string()}};
        if (c.deps) args["depsArchivePath"] = c.deps->string();
        auto [ok, res] = call(args, "silent_install_korvex");
        if (c.error) {
            EXPECT_FALSE(ok);
            // On failure the value is the error text itself and not a record with a success field.
            EXPECT_EQ(res, *c.error);
            // A failed installation must not log the line that says it is done.
            EXPECT_TRUE(lines_with_key("install.korvex_install_done").empty());
        } else {
            EXPECT_TRUE(ok) << res.dump();
        }
    }
}

// npm's output reaches the page line by line while it runs, each line a
// plain "deploy:log" line of its own.
TEST_F(InstallTest, NpmOutputIsStreamedLineByLine) {
    fs::path tools = sb.root() / "tools";
    fs::path node = fake_node_dist(tools / "node-v20-linux-x64");
    fs::path pkg_arc = sb.root() / "korvex.tgz";
    write_archive(pkg_arc, ArchiveFormat::TarGz, korvex_package_items());
    fs::path go_on = sb.root() / "go-on";
    // The fake npm waits for this file to appear before it goes on, which lets the test look at
    // the log in the middle of a run.
    sb.set_env("FAKE_NPM_INSTALL_WAIT_FOR", go_on.string());
    // Covers a blank line at the start, a line that ends in CR LF and a last line with no line
    // end.
    sb.set_env("FAKE_NPM_INSTALL_STDOUT", "\nadded 3 packages\r\nlast without end");

    auto lines_now = [&] { return sink->log_lines(); };
    auto has = [](const std::vector<std::string>& lines, const std::string& l) {
        return std::find(lines.begin(), lines.end(), l) != lines.end();
    };
    // The call returns only after npm has ended, and npm waits for a file that this thread writes
    // later, so the call needs a thread of its own.
    std::thread run([&] {
        auto [ok, res] = call({{"archivePath", pkg_arc.string()},
                               {"installDir", (tools / "korvex").string()},
                               {"nodePath", node.string()}},
                              "silent_install_korvex");
        EXPECT_TRUE(ok) << res.dump();
    });
    bool seen_first = false;
    // Up to 400 waits of 20 ms, about 8 seconds, so a lost line ends in a failure and not in a
    // hang.
    for (int i = 0; i < 400 && !seen_first; ++i) {
        seen_first = has(lines_now(), "first line");
        if (!seen_first) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // EXPECT and not ASSERT: leaving the test here would destroy a thread that has not been
    // joined, which ends the whole program.
    EXPECT_TRUE(seen_first) << "the first line did not arrive while npm ran";
    // npm is still being held, so this shows that the first line was passed on during the run and
    // not collected until its end.
    EXPECT_FALSE(has(lines_now(), "second line"));
    // Must come before the join, or npm would go on waiting and the join with it.
    sb.write(go_on, "");
    run.join();
    // Standard output and standard error each keep their order; blank lines
    // and line-end characters are dropped.
    auto lines = lines_now();
    // The position of a line, or the number of lines if it is absent, so presence is checked
    // separately before positions are compared.
    auto at = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    for (const char* l : {"second line", "added 3 packages", "last without end"}) EXPECT_TRUE(has(lines, l)) << l;
    EXPECT_LT(at("first line"), at("added 3 packages"));
    EXPECT_LT(at("added 3 packages"), at("last without end"));
    EXPECT_FALSE(has(lines, ""));
    EXPECT_EQ(lines_with_key("install.npm_install_done").size(), 1u);
}

// npm runs trust the machine's certificate store on top of Node.js's own,
// unless the user chose a file.
TEST_F(InstallTest, NpmRunsGetTheSystemCertificateBundle) {
    if (!fs::exists("/etc/ssl/certs/ca-certificates.crt")) GTEST_SKIP() << "no system certificate bundle";
    fs::path tools = sb.root() / "tools";
    fs::path node = fake_node_dist(tools / "node-v20-linux-x64");
    fs::path pkg_arc = sb.root() / "korvex.tgz";
    write_archive(pkg_arc, ArchiveFormat::TarGz, korvex_package_items());
    // The first round leaves the variable unset and expects the system bundle. The second sets a
    // file of the user's, which must reach npm unchanged.
    for (std::optional<std::string> user :
         {std::optional<std::string>(), std::optional<std::string>("/home/me/corp.pem")}) {
        sb.set_env("NODE_EXTRA_CA_CERTS", user);
        // The log grows with each run, so the runs of the first round have to go before they are
        // counted again.
        fs::remove(sb.root() / "npm-argv.log");
        auto [ok, res] = call({{"archivePath", pkg_arc.string()},
                               {"installDir", (tools / "korvex").string()},
                               {"nodePath", node.string()}},
                              "silent_install_korvex");
        ASSERT_TRUE(ok) << res.dump();
        auto runs = json_lines(sb.root() / "npm-argv.log");
        ASSERT_EQ(runs.size(), 3u);
        // Holds for the question about the registry too, not just for the two runs that work on
        // the package.
        for (const auto& r : runs) EXPECT_EQ(r["ca"], user.value_or("/etc/ssl/certs/ca-certificates.crt")) << r.dump();
    }
    // The user's choice would otherwise still be in force, while the direct calls below are about
    // the bundle alone.
    sb.set_env("NODE_EXTRA_CA_CERTS", std::nullopt);
    EXPECT_EQ(install::node_extra_ca_certs(sb.root() / "no-bundle.crt"), std::nullopt);
    // Any existing file will do here, even an archive: the function looks at whether the bundle
    // exists and not at what it holds.
    EXPECT_EQ(install::node_extra_ca_certs(pkg_arc), pkg_arc.string());
}

// The machine's own npm answers its built-in default through the same
// question, with the user's and the environment's settings out of the way.
TEST_F(InstallTest, MachineNpmGivesItsBuiltInRegistry) {
    fs::path cli = "/usr/lib/node_modules/npm/bin/npm-cli.js";
    if (!fs::exists(cli)) GTEST_SKIP() << "no npm on this machine";
    sb.write(sb.home() / ".npmrc", "registry=http://127.0.0.1:1/user-setting/\n");
    sb.set_env("npm_config_registry", "http://127.0.0.1:1/env-setting/");
    auto url = install::npm_registry_url(ctx, {"/usr/bin/node", cli});
    ASSERT_TRUE(url) << url.error();
    // The exact address belongs to the installed npm, so the test asks only for https and for no
    // trace of the two local decoys.
    EXPECT_TRUE(url->starts_with("https://")) << *url;
    EXPECT_EQ(url->find("127.0.0.1"), std::string::npos) << *url;
}

TEST_F(InstallTest, FailuresAndSkippedStages) {
    fs::path dir = sb.root() / "korvex";
    // A missing archive fails before the folder exists.
    auto [ok, err] = call({{"archivePath", (sb.root() / "none.zip").string()},
                           {"installDir", dir.string()},
                           {"nodePath", ""},
                           {"skipNpmInstall", true}},
                          "silent_install_korvex");
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "Archive file not found: " + (sb.root() / "none.zip").string());
    // The folder must not be made before the archive has been checked, or a failed try would leave
    // an empty folder behind.
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(sink->log_keys(), (std::vector<std::string>{"install.korvex_extracting", "", "install.archive_file"}));

    // An unknown suffix fails before the folder is created.
    sb.write(sb.root() / "pkg.ZIP", "");
    std::tie(ok, err) =
        call({{"archivePath", (sb.root() / "pkg.ZIP").string()}, {"installDir", dir.string()}, {"nodePath", ""}},
             "silent_install_korvex");
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "Unsupported archive format: " + (sb.root() / "pkg.ZIP").string());
    EXPECT_FALSE(fs::exists(dir));

    // A string where a flag belongs is an argument error; nothing runs.
    sink->clear();
    std::tie(ok, err) =
        call({{"archivePath", "x.zip"}, {"installDir", dir.string()}, {"nodePath", ""}, {"skipNpmInstall", "true"}},
             "silent_install_korvex");
    // The string "true" is not accepted in place of the boolean.
    EXPECT_FALSE(ok);
    EXPECT_TRUE(err.get<std::string>().starts_with("invalid args `skipNpmInstall` for command `silent_install_korvex`"))
        << err;
    // The arguments are checked before the first log line, so a refused call leaves no events.
    EXPECT_TRUE(sink->events().empty());

    // No node anywhere and an empty dependency path: success, empty entry, no npm.
    sb.set_env("PATH", (sb.root() / "empty").string());
    fs::path pkg_arc = sb.root() / "korvex.zip";
    write_archive(pkg_arc, ArchiveFormat::Zip, korvex_package_items());
    sink->clear();
    std::tie(ok, err) = call(
        {{"archivePath", pkg_arc.string()}, {"installDir", dir.string()}, {"nodePath", ""}, {"depsArchivePath", ""}},
        "silent_install_korvex");
    ASSERT_TRUE(ok) << err;
    // err holds the answer of a success here. The path is an empty string and not null when there
    // is no node to run the entry; the log line shows N/A instead.
    EXPECT_EQ(err.dump(), R"({"success":true,"path":"","error":null})");
    // An empty dependency path is treated as a file that is missing: it gets a log line, and the
    // installation goes on without the archive.
    EXPECT_EQ(lines_with_key("install.deps_file_missing").size(), 1u);
    EXPECT_EQ(lines_with_key("install.node_path_missing"),
              std::vector<std::string>{"指定的 node 路径不存在: ，尝试系统 PATH..."});
    EXPECT_EQ(lines_with_key("install.korvex_install_done"), std::vector<std::string>{"Korvex CLI 安装完成: N/A"});
    EXPECT_EQ(lines_with_key("install.npm_or_package_not_found").size(), 1u);
    EXPECT_FALSE(fs::exists(sb.root() / "npm-argv.log"));

    // Node.js: a three-byte path is unsupported; an archive without a node-
    // folder reports N/A and fails.
    sink->clear();
    std::tie(ok, err) =
        call({{"archivePath", "zip"}, {"installDir", (sb.root() / "n1").string()}}, "silent_install_node");
    EXPECT_EQ(err, "Unsupported archive format: zip");
    EXPECT_FALSE(fs::exists(sb.root() / "n1"));
    fs::path bare = sb.root() / "bare.tgz";
    // The capital N keeps this folder from matching the node- prefix, although it holds bin/node.
    write_archive(bare, ArchiveFormat::TarGz, {ArchiveItem::file("Node-v1/bin/node", "")});
    sink->clear();
    std::tie(ok, err) =
        call({{"archivePath", bare.string()}, {"installDir", (sb.root() / "n2").string()}}, "silent_install_node");
    EXPECT_EQ(err, "Extraction succeeded but node binary not found");
    // This line is logged even though the command then fails, so it is no proof of a successful
    // installation.
    EXPECT_EQ(lines_with_key("install.node_install_done"), std::vector<std::string>{"Node.js 安装完成: N/A"});
}

// Installations killed at random points by SIGKILL, as a user's machine
// might end them, then asked about through the real program: whatever is
// reported as installed is complete on disk, a later run installs over what
// was left, and the staging folders of killed runs are gone after it.
TEST_F(InstallTest, SlowKilledInstallationsAreNeverReportedAsInstalled) {
    // The installation goes to the tools folder under the sandbox's home because the status
    // commands asked below look there for what is deployed.
    fs::path tools = sb.home() / "vnqkorvex" / "tools";
    fs::path dl = sb.root() / "dl";
    fs::path node_arc = dl / "node-v20.0.0-linux-x64.tar.gz";
    write_node_distribution(node_arc);
    // A package whose dependencies come from many files, so that its
    // unpacking can be killed part-way.
    Json deps = Json::object();
    // 300 packages with 8 files and a manifest each make 2700 files, so unpacking takes long
    // enough for a kill to land inside it.
    std::vector<ArchiveItem> dep_items;
    for (int i = 0; i < 300; ++i) {
        std::string name = "dep-" + std::to_string(i);
        deps[name] = "1.0.0";
        for (int f = 0; f < 8; ++f)
            dep_items.push_back(ArchiveItem::file("node_modules/" + name + "/lib/f" + std::to_string(f) + ".js",
                                                  std::string(4096, 'a' + f)));
        dep_items.push_back(ArchiveItem::file("node_modules/" + name + "/package.json", Json{{"name", name}}.dump()));
    }
    auto pkg_items = korvex_package_items();
    // The manifest declares all 300 names, so missing_dependencies can notice even a single
    // package that was not unpacked.
    pkg_items[0] = ArchiveItem::file("package/package.json", Json{{"name", "korvex"}, {"dependencies", deps}}.dump());
    for (int f = 0; f < 600; ++f)
        pkg_items.push_back(
            ArchiveItem::file("package/dist/chunk-" + std::to_string(f) + ".js", std::string(8192, 'k')));
    fs::path pkg_arc = dl / "korvex.tgz";
    write_archive(pkg_arc, ArchiveFormat::TarGz, pkg_items);
    fs::path deps_arc = dl / "deps.tgz";
    write_archive(deps_arc, ArchiveFormat::TarGz, dep_items);
    // No node on the PATH: only a deployed one can count.
    sb.set_env("PATH", (sb.root() / "no-bin").string());

    const fs::path node_dir = tools / "node-v20.0.0-linux-x64";
    const Json node_args = {{"archivePath", node_arc.string()}, {"installDir", tools.string()}};
    const Json korvex_args = {{"archivePath", pkg_arc.string()},
                              {"installDir", (tools / "korvex").string()},
                              {"nodePath", (node_dir / "bin" / "node").string()},
                              {"depsArchivePath", deps_arc.string()},
                              {"skipNpmInstall", true}};
    auto stagings = [&] {
        std::vector<std::string> found;
        // The error_code form gives an empty list when the tools folder does not exist, where the
        // other form would throw.
        std::error_code ec;
        for (fs::directory_iterator it(tools, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (it->path().filename().string().starts_with(".halvane-staging-")) found.push_back(it->path().filename());
        return found;
    };
    // Runs one command to its end and gives its value. Without an answer it records a failure and
    // gives a null value, which none of the comparisons below takes for an installation.
    auto answer = [](const std::string& name, const Json& args) {
        auto run = run_invoke(name, args);
        EXPECT_TRUE(run.answer) << name << ": " << run.process.out << run.process.err;
        return run.answer ? (*run.answer)["value"] : Json();
    };
    // What the program reports must hold on disk.
    auto check_reports = [&] {
        // The check goes one way: what is reported as installed must be complete. A report of not
        // installed is accepted at any time, since a killed run may leave nothing usable.
        if (answer("check_dependency", {{"name", "node"}})["installed"] == true) {
            auto dir = korvex_sdk::find_deployed_node_dir(test::paths());
            // ASSERT returns from this lambda alone; the rounds go on, with the failure recorded.
            ASSERT_TRUE(dir);
            EXPECT_TRUE(install::find_npm_cli(*dir)) << "node reported installed without npm";
        }
        bool deployed = answer("is_korvex_deployed", Json::object()) == true;
        bool korvex = answer("check_dependency", {{"name", "korvex"}})["installed"] == true;
        // Two commands report on the package, and a positive answer from either obliges the disk
        // to be complete.
        if (deployed || korvex) {
            auto missing = install::missing_dependencies(tools / "korvex" / "package");
            EXPECT_TRUE(missing.empty()) << "korvex reported installed with " << missing.size()
                                         << " dependencies missing";
        }
    };

    // Full runs first, to learn how long each takes.
    auto timed = [&](const std::string& name, const Json& args) {
        auto start = std::chrono::steady_clock::now();
        auto run = run_invoke(name, args);
        EXPECT_TRUE(run.answer && (*run.answer)["ok"] == true) << run.process.out << run.process.err;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    };
    auto node_ms = timed("silent_install_node", node_args);
    auto korvex_ms = timed("silent_install_korvex", korvex_args);
    check_reports();
    // The rounds start from an empty machine, so that the first kills hit a first installation and
    // not a repeated one.
    fs::remove_all(tools);

    std::random_device rd;
    const unsigned seed = rd();
    // The seed appears with any failure, so that the same sequence of random numbers can be drawn
    // again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 gen(seed);
    auto kill_point = [&](std::chrono::milliseconds full) {
        // With a measured time of 400 ms the kill falls between 5 and 450 ms. The extra 50 ms let
        // some runs finish, so completed installations are among the states being checked.
        return std::chrono::milliseconds(std::uniform_int_distribution<int64_t>(5, full.count() + 50)(gen));
    };
    // Nothing is cleaned up between rounds, so later runs install over the remains of earlier
    // ones.
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        run_invoke("silent_install_node", node_args, kill_point(node_ms));
        check_reports();
        // The Node.js run before may have been killed, so the node path in these arguments need
        // not exist yet.
        run_invoke("silent_install_korvex", korvex_args, kill_point(korvex_ms));
        check_reports();
    }

    // The wizard's next try installs over whatever is there, and removes
    // what the killed runs left.
    EXPECT_EQ(answer("silent_install_node", node_args)["path"], (node_dir / "bin" / "node").string());
    EXPECT_EQ(answer("silent_install_korvex", korvex_args)["path"], (tools / "korvex/package/korvex.mjs").string());
    EXPECT_EQ(answer("is_korvex_deployed", Json::object()), true);
    EXPECT_EQ(answer("check_dependency", {{"name", "korvex"}})["installed"], true);
    // Both final installations have run to their end, and after them no staging folder of a killed
    // run may be left.
    EXPECT_EQ(stagings(), std::vector<std::string>{});
    check_reports();
}

TEST_F(InstallTest, EnsurePathEnvCommand) {
    fs::create_directories(sb.root() / "shim");
    auto [ok, v] = call({{"dir", (sb.root() / "shim").string()}}, "ensure_path_env");
    ASSERT_TRUE(ok) << v;
    // True says that the folder was added. The second call finds it there and answers false, which
    // is a success as well.
    EXPECT_EQ(v, true);
    std::tie(ok, v) = call({{"dir", (sb.root() / "shim").string()}}, "ensure_path_env");
    EXPECT_EQ(v, false);
    // The folder is checked for existence, so a path that is not there is an error and is not put
    // on the PATH.
    std::tie(ok, v) = call({{"dir", "/no/such/dir"}}, "ensure_path_env");
    EXPECT_FALSE(ok);
    EXPECT_EQ(v, "Directory not found: /no/such/dir");
}

}  // namespace
}  // namespace halvane::test
