/*
 * Checks the way from a slug to an installed skill folder. install_skill first runs the tool
 * callback it is given; if that returns an error, it downloads the registry's zip and unpacks it
 * below the workspace's skills folder, and if this fails too, one text carries both reasons. A
 * refused slug stops before either step. Most tests use TessalyInstall::install, whose callback
 * fails on purpose, so that they reach the download; others run the command with a fake tool in
 * the sandbox. Failures are judged by the folder tree as well as by the error text.
 */
#include "services/tessaly/skill_install.hpp"

#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "services/tessaly/registry_fixture.hpp"
#include "support/archive_builder.hpp"
#include "support/korvex_layout.hpp"

namespace halvane::tessaly {
namespace {

namespace fs = std::filesystem;
using test::ArchiveItem;
using testing::RegistryTest;

TEST(TessalySlug, SlugTable) {
    // Dots are fine at either end as long as the name is not just "." or ".." and holds no "..".
    // Spaces and non-ASCII letters are accepted too.
    for (std::string ok : {"weather", "a.b", ".hidden", "skill_1-2~x", "中文", "a b", "x.", "UPPER"})
        EXPECT_TRUE(slug_accepted(ok)) << ok;
    // Refused are separators of both kinds, a drive prefix, "..", a leading dash, which a command
    // line would read as an option, control characters including DEL and U+0085 (bytes C2 85), and
    // bytes that are not UTF-8. The elements are std::string and not char pointers so that the
    // name with a zero byte keeps its full length of 3.
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", "a/b", "x\\y", "..\\evil", "C:evil", "a..b", "-rf", "--help", "a\nb",
                                  std::string("a\0b", 3), "tab\there", "del\x7f", "c1\xC2\x85", "bad\xFFutf8"})
        EXPECT_FALSE(slug_accepted(bad)) << bad;
    EXPECT_EQ(slug_refused_text("a/b"), "无效的 skill 标识: \"a/b\"");
}

// The names in the private temporary folder that belong to skill downloads.
std::vector<std::string> temp_archives() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code overload a missing folder gives an empty list instead of an exception.
    for (const auto& e : fs::directory_iterator(platform::private_temp_dir(test::paths()), ec))
        if (e.path().filename().string().starts_with("tessaly_skill_")) out.push_back(e.path().filename());
    return out;
}

// Every entry below a folder, as relative paths.
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), dir).string());
    // Directory iteration has no fixed order, so the list is sorted before tests compare it.
    std::sort(out.begin(), out.end());
    return out;
}

class TessalyInstall : public RegistryTest {
protected:
    // Computes the default location without creating it, unlike skills_dir, so tests can use it to
    // check that nothing was made.
    fs::path skills() const { return sb_.korvex_dir() / "workspace" / "skills"; }

    // Builds a zip and has the registry serve it for the next download.
    void serve_zip(const std::vector<ArchiveItem>& items) {
        // The serial number gives each archive a name of its own, so a second one in the same test
        // does not overwrite the first.
        fs::path zip = sb_.root() / ("serve-" + std::to_string(serial_++) + ".zip");
        test::write_archive(zip, test::ArchiveFormat::Zip, items);
        registry_->script("download", Json::array({Json{{"status", 200}, {"file", zip.string()}}}));
    }

    std::expected<InstallWay, std::string> install(const std::string& slug, std::string tool_error = "tool failed") {
        capture_stderr();
        // The callback stands in for the tool and returns tool_error each time, which sends
        // install_skill on to the download. The default text "tool failed" is part of the error
        // texts expected below.
        auto r = install_skill(test::paths(), *provider_, slug,
                               [tool_error](const std::string&) -> std::expected<std::string, std::string> {
                                   return std::unexpected(tool_error);
                               });
        // Ends the capture before the caller's assertions run and keeps the lines of the latest
        // run.
        diag_ = stderr_lines();
        return r;
    }

    std::vector<std::string> diag_;
    int serial_ = 0;
};

TEST_F(TessalyInstall, SkillsFolderFollowsTheWorkspaceSetting) {
    struct Case {
        std::string name;
        // No value means that no settings file is written for the row.
        std::optional<std::string> config;
        bool custom;
    };
    const fs::path ws = sb_.root() / "my ws";
    // A file that does not parse, or a value of the wrong type, leads to the default folder and
    // not to an error; just the row with a text value moves it.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, false},
        {"not json", "{oops", false},
        {"text", Json{{"agents", {{"defaults", {{"workspace", ws.string()}}}}}}.dump(), true},
        {"number", R"({"agents":{"defaults":{"workspace":5}}})", false},
        {"agents not an object", R"({"agents":[]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Each row starts without the file of the row before. The error code overload accepts that
        // there is none yet on the first round.
        fs::remove(sb_.korvex_dir() / "korvex.json", ec);
        if (c.config) sb_.write(sb_.korvex_dir() / "korvex.json", *c.config);
        auto dir = skills_dir(test::paths());
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(*dir, c.custom ? ws / "skills" : skills());
        // skills_dir creates the folder it returns, so the caller can write into it at once.
        EXPECT_TRUE(fs::is_directory(*dir));
    }
    // The file is never rewritten.
    EXPECT_EQ(test::Sandbox::read(sb_.korvex_dir() / "korvex.json"), R"({"agents":[]})");
}

TEST_F(TessalyInstall, InstalledCheck) {
    EXPECT_FALSE(is_skill_installed(test::paths(), "a/b"));
    // Has to come before the first accepted slug: asking about "w" below creates the skills folder
    // as a side effect.
    EXPECT_FALSE(fs::exists(skills())) << "a refused slug creates nothing";
    EXPECT_FALSE(is_skill_installed(test::paths(), "w"));
    EXPECT_TRUE(fs::is_directory(skills()));
    fs::create_directories(skills() / "w");
    EXPECT_FALSE(is_skill_installed(test::paths(), "w"));
    // A directory named SKILL.md is enough, so the check is for existence and not for a regular
    // file. The bare folder "w" above did not count.
    fs::create_directories(skills() / "w" / "SKILL.md");
    EXPECT_TRUE(is_skill_installed(test::paths(), "w"));
    sb_.write(skills() / "f" / "SKILL.md", "x");
    EXPECT_EQ(test::call_command("is_skill_installed", {{"slug", "f"}}, ctx_).second, true);
    // For a refused slug the command answers false.
    EXPECT_EQ(test::call_command("is_skill_installed", {{"slug", ".."}}, ctx_).second, false);
}

TEST_F(TessalyInstall, ThroughTheToolFirst) {
    auto layout = test::make_korvex_layout(sb_);
    fs::path log = sb_.root() / "calls.log";
    // The fake tool writes its call to this file, which is parsed below for the exact arguments.
    sb_.set_env("KORVEX_FAKE_LOG", log.string());
    capture_stderr();
    auto [ok, v] = test::call_command("install_skill", {{"slug", "weather"}}, ctx_);
    auto lines = stderr_lines();
    ASSERT_TRUE(ok) << v;
    EXPECT_EQ(v, "cli");
    EXPECT_TRUE(is_skill_installed(test::paths(), "weather"));
    // When the tool succeeds the registry is not contacted at all.
    EXPECT_TRUE(registry_->requests().empty());
    EXPECT_EQ(lines, std::vector<std::string>{"[Tessaly] Skill 'weather' 通过 CLI 安装成功"});
    auto call = Json::parse(test::Sandbox::read(log));
    EXPECT_EQ(call["argv"], (Json{"skills", "install", "weather"}));

    // The tool fails: the registry's archive takes over.
    sb_.set_env("KORVEX_FAKE_SKILLS_FAIL", "error: registry unreachable");
    capture_stderr();
    auto [ok2, v2] = test::call_command("install_skill", {{"slug", "notes"}}, ctx_);
    lines = stderr_lines();
    ASSERT_TRUE(ok2) << v2;
    EXPECT_EQ(v2, "download");
    EXPECT_TRUE(is_skill_installed(test::paths(), "notes"));
    // Five lines trace the fallback in order: the tool's failure, the start of the download, its
    // size, the unpacked folder and the final success. The size depends on the served archive, so
    // that line is compared by its beginning.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "[Tessaly] CLI 安装失败: error: registry unreachable，尝试 zip 下载降级");
    EXPECT_EQ(lines[1], "[Tessaly] 开始下载 skill zip: " + registry_->origin() + "/api/v1/download?slug=notes");
    EXPECT_TRUE(lines[2].starts_with("[Tessaly] 下载完成，大小 ")) << lines[2];
    EXPECT_EQ(lines[3], "[Tessaly] Skill 'notes' 安装完成: " + (skills() / "notes").string());
    EXPECT_EQ(lines[4], "[Tessaly] Skill 'notes' 通过 zip 下载安装成功: " + (skills() / "notes").string());

    // Both fail: one text with both reasons.
    capture_stderr();
    auto [ok3, v3] = test::call_command("install_skill", {{"slug", "no-such-skill"}}, ctx_);
    stderr_text();
    EXPECT_FALSE(ok3);
    EXPECT_EQ(v3, "CLI 安装失败: error: registry unreachable；zip 下载安装也失败: 下载返回 HTTP 404 Not Found");
}

TEST_F(TessalyInstall, RefusedSlugsRunNothingAndTouchNothing) {
    fs::path log = sb_.root() / "calls.log";
    sb_.set_env("KORVEX_FAKE_LOG", log.string());
    // A working tool is put in place, so the missing log below shows that it was not run, not that
    // there was none to run.
    test::make_korvex_layout(sb_);
    for (std::string slug : {"", ".", "a/b", "x\\y", "..\\evil", "C:evil", "a..b", "-rf"}) {
        auto [ok, v] = test::call_command("install_skill", {{"slug", slug}}, ctx_);
        EXPECT_FALSE(ok) << slug;
        EXPECT_EQ(v, slug_refused_text(slug));
    }
    EXPECT_FALSE(fs::exists(log));
    EXPECT_FALSE(fs::exists(skills()));
    EXPECT_TRUE(registry_->requests().empty());
}

TEST_F(TessalyInstall, DownloadRequestAndCleanTemporaryFolder) {
    // Nothing is scripted, so the registry serves its own archive for "weather".
    auto r = install("weather");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, InstallWay::Download);
    EXPECT_EQ(test::Sandbox::read(skills() / "weather" / "SKILL.md").substr(0, 4), "---\n");
    auto seen = registry_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["url"], "/api/v1/download?slug=weather");
    std::vector<std::string> names;
    for (size_t i = 0; i + 1 < seen[0]["headers"].size(); i += 2) {
        std::string n = seen[0]["headers"][i];
        // Host carries the registry's port and is left out; the other headers are compared as
        // ordered "name: value" texts.
        if (n != "Host") names.push_back(n + ": " + seen[0]["headers"][i + 1].get<std::string>());
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Accept: */*", "Accept-Language: zh-CN,zh;q=0.9,en-US;q=0.8,en;q=0.7", "DNT: 1",
                                        "Origin: " + registry_->origin(), "Referer: " + registry_->origin() + "/",
                                        "User-Agent: " + std::string(kBrowserUserAgent)}));
    // The downloaded zip must be gone after a success too; the failing cases below check the same.
    EXPECT_TRUE(temp_archives().empty());
    EXPECT_EQ(tree(skills()), (std::vector<std::string>{"weather", "weather/SKILL.md"}));
}

TEST_F(TessalyInstall, ReinstallReplacesTheWholeFolder) {
    serve_zip(
        {ArchiveItem::file("SKILL.md", "v1"), ArchiveItem::file("old.txt", "o"), ArchiveItem::file("sub/a.txt", "a")});
    ASSERT_TRUE(install("s"));
    // Lacks old.txt and sub/a.txt. Had the second install unpacked over the first, both would
    // still show up in the tree.
    serve_zip({ArchiveItem::file("SKILL.md", "v2"), ArchiveItem::dir("sub/"), ArchiveItem::file("sub/b.txt", "b")});
    ASSERT_TRUE(install("s"));
    EXPECT_EQ(tree(skills()), (std::vector<std::string>{"s", "s/SKILL.md", "s/sub", "s/sub/b.txt"}));
    EXPECT_EQ(test::Sandbox::read(skills() / "s" / "SKILL.md"), "v2");
}

TEST_F(TessalyInstall, FailedDownloadsKeepTheInstalledCopy) {
    serve_zip({ArchiveItem::file("SKILL.md", "good")});
    ASSERT_TRUE(install("s"));
    const auto before = tree(skills());
    fs::path outside = sb_.root() / "outside";

    struct Case {
        std::string name;
        // Called right before the row's install, so each scripted answer or zip is set up for that
        // row and the table itself schedules nothing.
        std::function<void()> serve;
        std::string error_tail;  // after "CLI 安装失败: tool failed；zip 下载安装也失败: "
    };
    auto serve_body = [this](Json s) { registry_->script("download", Json::array({std::move(s)})); };
    const std::vector<Case> cases = {
        {"not a zip",
         [&] {
             serve_body(Json{{"status", 200}, {"body", "this is not a zip"}});
         },
         "解析 zip 文件失败: "},
        {"http 500", [&] { serve_body(status(500)); }, "下载返回 HTTP 500 Internal Server Error"},
        {"hang-up",
         [&] {
             serve_body(Json{{"hangup", true}});
         },
         "下载请求失败: "},
        {"climbing entry",
         [&] {
             // The harmless SKILL.md comes first and could be unpacked before the bad name is met.
             // The installed file still reading "good" afterwards shows that nothing of a failed
             // archive reaches the old copy.
             serve_zip({ArchiveItem::file("SKILL.md", "bad"), ArchiveItem::file("../x", "escape")});
         },
         "解压 zip 失败: ../x: the name leaves the target folder"},
        {"absolute entry", [&] { serve_zip({ArchiveItem::file((outside / "abs").string(), "escape")}); },
         "解压 zip 失败: "},
        {"escaping link",
         [&] {
             // No single name climbs here: the first entry is a link that points three levels up,
             // and the second would be written through it.
             serve_zip({ArchiveItem::symlink("link", "../../.."), ArchiveItem::file("link/x", "escape")});
         },
         "解压 zip 失败: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        auto r = install("s");
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("CLI 安装失败: tool failed；zip 下载安装也失败: " + c.error_tail))
            << r.error();
        // The tree compares names alone, so the content of SKILL.md is checked separately on the
        // next line.
        EXPECT_EQ(tree(skills()), before);
        EXPECT_EQ(test::Sandbox::read(skills() / "s" / "SKILL.md"), "good");
        EXPECT_TRUE(temp_archives().empty());
        EXPECT_FALSE(fs::exists(outside));
        // "../x" would land here or one level higher, depending on the folder it is resolved
        // against, so both places are checked.
        EXPECT_FALSE(fs::exists(skills() / "x"));
        EXPECT_FALSE(fs::exists(sb_.korvex_dir() / "workspace" / "x"));
    }
}

TEST_F(TessalyInstall, ArchivesAreCappedInEntriesAndBytes) {
    // At most 3 entries and 1000 unpacked bytes, small enough to reach with tiny archives.
    const extract::ContainedZipLimits limits{3, 1000};
    auto fetch = [&](const std::vector<ArchiveItem>& items) {
        serve_zip(items);
        capture_stderr();
        // Calls the download step directly, so its errors come without the prefix that
        // install_skill puts in front.
        auto r = download_skill_zip(test::paths(), *provider_, "capped", limits);
        stderr_text();
        return r;
    };
    // 500 + 500 is exactly 1000, and a total equal to the limit passes.
    auto ok = fetch({ArchiveItem::file("a", std::string(500, 'a')), ArchiveItem::file("b", std::string(500, 'b'))});
    ASSERT_TRUE(ok) << ok.error();
    auto many = fetch({ArchiveItem::file("a", "1"), ArchiveItem::file("b", "2"), ArchiveItem::file("c", "3"),
                       ArchiveItem::file("d", "4")});
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error(), "解压 zip 失败: the archive holds 4 entries, more than 3");
    // The first file fits with 600 bytes and the second brings the total to 1200, so the error
    // names b.
    auto big = fetch({ArchiveItem::file("a", std::string(600, 'a')), ArchiveItem::file("b", std::string(600, 'b'))});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "解压 zip 失败: b: the archive unpacks to more than 1000 bytes");
    // The first, good copy stays.
    EXPECT_EQ(tree(skills()), (std::vector<std::string>{"capped", "capped/a", "capped/b"}));
}

TEST_F(TessalyInstall, ASkillNameTakenByAFileIsReported) {
    // A plain file sits where the skill's folder should go. The install reports this and leaves
    // the file in place, as the last check shows.
    sb_.write(skills() / "s", "a file");
    serve_zip({ArchiveItem::file("SKILL.md", "x")});
    auto r = install("s");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "CLI 安装失败: tool failed；zip 下载安装也失败: 清理已有 skill 目录失败: Not a directory (os error 20)");
    EXPECT_EQ(tree(skills()), std::vector<std::string>{"s"});
}

TEST_F(TessalyInstall, ToolRunThatThrowsIsReported) {
    // An exception from the callback is turned into an error value and ends the install. Unlike an
    // error the callback returns, it does not lead to the download, so the registry sees no
    // request.
    auto r = install_skill(
        test::paths(), *provider_, "s",
        [](const std::string&) -> std::expected<std::string, std::string> { throw std::runtime_error("worker lost"); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "CLI 执行线程异常: worker lost");
    EXPECT_TRUE(registry_->requests().empty());
}

}  // namespace
}  // namespace halvane::tessaly
