/*
 * Drives the package, dependency and Node.js extraction functions with archives built on the spot,
 * then judges them by three things: the returned value or error text, what lies on disk, and the
 * events sent to the context. Two table tests check the name rules alone; the others share a
 * fixture whose context reports to a recording sink and whose target folder sits inside a sandbox,
 * so that an escaping entry still lands where it can be seen. The archives come in tar.gz, tar.zst
 * and zip form because the kinds treat a bad entry differently: one may skip it where another ends
 * with an error. Where a test loops over archives, it empties the target or clears the sink
 * whenever leftovers of the previous round could satisfy a check.
 */
#include "services/extract.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <functional>

#include "core/clock.hpp"
#include "support/archive_builder.hpp"
#include "support/sandbox.hpp"

namespace halvane::test {
namespace {

namespace fs = std::filesystem;
using extract::ArchiveKind;

// Every file below `dir` (links not followed), as relative paths.
std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    // The walk uses the overloads that report through ec, so a folder that is missing or cannot be
    // opened ends the loop and gives a short or empty list instead of throwing.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(fs::relative(it->path(), dir).string());
    // Directory order is unspecified, while callers compare the result with literal lists, so the
    // names are put in a fixed order.
    std::sort(out.begin(), out.end());
    return out;
}

// Gives each test a new sandbox, sink and context, as gtest builds a new fixture object per test.
// The target lies two levels below the sandbox root: one ".." from it reaches work, which
// outside() lists, and two reach the root itself.
class ExtractTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The context and the fixture share one sink, so the events an extraction sends through
        // ctx can be read back from sink afterwards.
        ctx.events = sink;
        target = sb.root() / "work" / "target";
        fs::create_directories(target);
    }

    // The folder around the target: nothing may appear there but the target.
    std::vector<std::string> outside() {
        auto all = tree(sb.root() / "work");
        std::vector<std::string> out;
        // The prefix is compared with its slash, so a neighbour named target2 would still be
        // listed as outside.
        for (auto& p : all)
            if (p != "target" && !p.starts_with("target/")) out.push_back(p);
        return out;
    }

    // Declared first and so destroyed last: the sandbox outlives the sink and the context that the
    // tests use in it.
    Sandbox sb;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    Context ctx = test::context();
    fs::path target;
};

TEST(ExtractNames, KindBySuffixIsExactAndOrdered) {
    // The end of the name alone decides, so a.zip.tar.gz is TarGz and a.tar.zst.zip is Zip. Case
    // matters, and the dot is part of the suffix: ".zip" with nothing before it is accepted, "zip"
    // is not.
    struct Case {
        const char* path;
        std::optional<ArchiveKind> kind;
    } cases[] = {
        {"a.tar.gz", ArchiveKind::TarGz},
        {"a.tgz", ArchiveKind::TarGz},
        {"a.tar.zst", ArchiveKind::TarZst},
        {"a.zip", ArchiveKind::Zip},
        {"a.zip.tar.gz", ArchiveKind::TarGz},
        {"a.tar.zst.zip", ArchiveKind::Zip},
        {"package.ZIP", std::nullopt},
        {"a.TGZ", std::nullopt},
        {"a.tar.bz2", std::nullopt},
        {".zip", ArchiveKind::Zip},
        {"zip", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract::archive_kind(c.path), c.kind) << c.path;
}

TEST(ExtractNames, TarAndZipEntryNames) {
    using V = std::vector<std::string>;
    // The two kinds treat ".." differently. A tar name with such a step anywhere yields no parts
    // at all, even for a/../b, which would stay inside. A zip name is resolved step by step and is
    // refused once it climbs above its start: a/../b goes to depth 1, 0, 1 and gives b, while
    // a/../../b goes to 1, 0, -1 and is refused. Root and drive prefixes are cut from tar names
    // but make a zip name invalid.
    struct Case {
        const char* name;
        V tar;            // parts written for a tar entry
        bool tar_parent;  // tar: a ".." step (not written)
        // nullopt means the name is refused; an empty list is an accepted name with no parts left,
        // as for ".".
        std::optional<V> zip;
    } cases[] = {
        {"a/b.txt", V{"a", "b.txt"}, false, V{"a", "b.txt"}},
        {"./a/./b", V{"a", "b"}, false, V{"a", "b"}},
        {"/etc/x", V{"etc", "x"}, false, std::nullopt},
        {"C:/x.txt", V{"x.txt"}, false, std::nullopt},
        {"C:\\x.txt", V{"x.txt"}, false, std::nullopt},
        {"\\\\server\\share\\x", V{"server", "share", "x"}, false, std::nullopt},
        {"../outside.txt", V{}, true, std::nullopt},
        {"a/../b", V{}, true, V{"b"}},
        {"a/../../b", V{}, true, std::nullopt},
        {"a\\..\\..\\b", V{}, true, std::nullopt},
        {"dir/", V{"dir"}, false, V{"dir"}},
        {".", V{}, false, V{}},
    };
    for (const auto& c : cases) {
        auto t = extract::tar_entry_name(c.name);
        EXPECT_EQ(t.parts, c.tar) << c.name;
        EXPECT_EQ(t.has_parent_step, c.tar_parent) << c.name;
        EXPECT_EQ(extract::zip_enclosed_name(c.name), c.zip) << c.name;
    }
}

// Hostile names, in each archive kind: nothing lands outside the target.
// Tar entries with a ".." step are left out and root and drive prefixes
// dropped; zip names that leave the folder are passed over by the package
// and dependency extractions and fail the Node.js one.
TEST_F(ExtractTest, HostileArchivesNeverWriteOutsideTheTarget) {
    // Both ".." names would resolve to work, one level above the target, where outside() would
    // list them. The link to sub is harmless and must survive, which shows that links as such are
    // not rejected.
    const std::vector<ArchiveItem> hostile = {
        ArchiveItem::file("../outside.txt", "x"),
        ArchiveItem::file("a/../../outside2.txt", "x"),
        ArchiveItem::file("/abs/file.txt", "abs"),
        ArchiveItem::file("C:/drive.txt", "drive"),
        ArchiveItem::dir("sub/"),
        ArchiveItem::symlink("inner", "sub"),
        ArchiveItem::file("ok.txt", "fine"),
    };
    fs::path work = sb.root() / "work";
    // A file known beforehand makes the expected listing non-empty, so a listing that failed to
    // read the folder could not pass for a good result.
    sb.write(work / "outside-hard.txt", "keep");

    struct Case {
        const char* file;
        ArchiveFormat fmt;
    } kinds[] = {{"p.tar.gz", ArchiveFormat::TarGz}, {"p.tar.zst", ArchiveFormat::TarZst}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.file);
        fs::remove_all(target);
        fs::create_directories(target);
        // Cleared so that the log line checked below must come from this round and cannot be left
        // over from the previous kind.
        sink->clear();
        fs::path arc = sb.root() / k.file;
        write_archive(arc, k.fmt, hostile);
        ASSERT_TRUE(extract::extract_package_archive(ctx, arc.string(), target.string(), fs::file_size(arc)));
        EXPECT_EQ(outside(), std::vector<std::string>{"outside-hard.txt"});
        EXPECT_EQ(Sandbox::read(target / "abs/file.txt"), "abs");
        EXPECT_EQ(Sandbox::read(target / "drive.txt"), "drive");
        EXPECT_EQ(Sandbox::read(target / "ok.txt"), "fine");
        EXPECT_TRUE(fs::is_symlink(target / "inner"));
        // ".." entries count as unpacked.
        auto logs = sink->named("deploy:log");
        ASSERT_FALSE(logs.empty());
        auto params = logs.back().payload["i18n_params"];
        EXPECT_EQ(params["skipped"], 0) << params.dump();
        // The list has seven items, two of them with a ".." step: five are made on disk, yet
        // extracted is 7 and skipped stays 0.
        EXPECT_EQ(params["extracted"], hostile.size());
    }

    fs::path zip_names = sb.root() / "names.zip";
    write_archive(zip_names, ArchiveFormat::Zip,
                  {ArchiveItem::file("../outside.txt", "x"), ArchiveItem::file("/abs/file.txt", "x"),
                   ArchiveItem::file("C:/drive.txt", "x"), ArchiveItem::file("a/../../o.txt", "x"),
                   ArchiveItem::file("ok.txt", "fine")});
    for (bool deps : {false, true}) {
        fs::remove_all(target);
        fs::create_directories(target);
        ASSERT_TRUE(deps ? extract::extract_deps_archive(ctx, zip_names.string(), target.string())
                         : extract::extract_package_archive(ctx, zip_names.string(), target.string(), 0));
        // Unlike the tar runs above, no abs/file.txt or drive.txt appears: the zip rules refuse
        // those names whole instead of cutting the prefix, so one file of five is left.
        EXPECT_EQ(tree(target), std::vector<std::string>{"ok.txt"});
        EXPECT_EQ(outside(), std::vector<std::string>{"outside-hard.txt"});
    }

    // The Node.js zip is strict: a name that leaves the folder fails it.
    auto n = extract::unpack_node_zip(zip_names.string(), target.string());
    // The same archive passed both extractions above, so the failure comes from the stricter
    // handling of names and not from damage in the zip.
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().starts_with("Failed to extract zip: ")) << n.error();
    // The Node.js tar.gz leaves ".." entries out silently.
    fs::path dots = sb.root() / "dots.tar.gz";
    write_archive(dots, ArchiveFormat::TarGz, {ArchiveItem::file("../o.txt", "x"), ArchiveItem::file("in.txt", "x")});
    EXPECT_TRUE(extract::unpack_node_tar_gz(dots.string(), target.string()));
    EXPECT_EQ(outside(), std::vector<std::string>{"outside-hard.txt"});
}

// Every symbolic link below `dir` whose target, resolved as the system
// does, lies outside `dir`.
std::vector<std::string> escaping_links(const fs::path& dir) {
    std::vector<std::string> out;
    fs::path root = fs::canonical(dir);
    for (const auto& rel : tree(dir)) {
        fs::path p = dir / rel;
        if (!fs::is_symlink(p)) continue;
        fs::path to = fs::weakly_canonical(p);
        // Compares whole path components, so root counts as a prefix only if all its parts match;
        // as plain strings, /x/target would also match /x/target2.
        auto [r, t] = std::mismatch(root.begin(), root.end(), to.begin(), to.end());
        if (r != root.end()) out.push_back(rel + " -> " + to.string());
    }
    return out;
}

// An entry that would reach outside the target fails every extraction, in
// every archive kind; what came before it stays, nothing lands outside and
// no link on disk leads out. Link targets are judged against what is on
// disk, through the links already unpacked.
TEST_F(ExtractTest, RefusedEntriesFailEveryExtraction) {
    using Items = std::vector<ArchiveItem>;
    // One hostile sequence of entries, run through each way of extraction that can hold it. Five
    // sets go through all seven ways and the two with hard links through the four tar ways, which
    // makes 43 runs.
    struct Set {
        const char* what;
        // Order matters, since each chain relies on links made before. pkg/a points to ".", so
        // pkg/b with target a/../.. looks as if it ended in the target folder when read as text;
        // on disk a is pkg itself, and two steps up from pkg is work, outside. Likewise l leads to
        // pkg/d/e, from which four steps up pass pkg/d, pkg and the target and end in work.
        Items items;
        // A hard link can also move a relative link to where it means something else: d/s points
        // to ../ok.txt, which is inside when read from d, but the same link under the name h at
        // the top would point to work/ok.txt.
        bool tar_only;  // hard links
    } sets[] = {
        {"link up", {ArchiveItem::symlink("up", "../.."), ArchiveItem::file("up/pwned.txt", "x")}, false},
        {"absolute link",
         {ArchiveItem::symlink("abs-link", "/tmp"), ArchiveItem::file("abs-link/pwned.txt", "x")},
         false},
        {"write through a link",
         {ArchiveItem::dir("sub/"), ArchiveItem::symlink("inner", "sub"), ArchiveItem::file("inner/through.txt", "x")},
         false},
        {"link chain",
         {ArchiveItem::symlink("pkg/a", "."), ArchiveItem::symlink("pkg/b", "a/../.."),
          ArchiveItem::file("pkg/b/x", "x")},
         false},
        {"link chain through a folder link",
         {ArchiveItem::dir("pkg/d/e/"), ArchiveItem::symlink("pkg/l", "d/e"),
          ArchiveItem::symlink("pkg/m", "l/../../../..")},
         false},
        {"hard link up", {ArchiveItem::hardlink("hard", "../outside-hard.txt")}, true},
        {"hard link to a relative link",
         {ArchiveItem::file("ok.txt", "x"), ArchiveItem::symlink("d/s", "../ok.txt"),
          ArchiveItem::hardlink("h", "d/s")},
         true},
    };
    using Fn = std::function<std::expected<void, std::string>(const fs::path&, const fs::path&)>;
    // The four functions differ in their arguments, so each is wrapped to take an archive and a
    // target, which lets one loop run them all. The package and dependency ones also need the
    // fixture's ctx.
    Fn package = [this](const fs::path& a, const fs::path& t) {
        return extract::extract_package_archive(ctx, a.string(), t.string(), 0);
    };
    Fn deps = [this](const fs::path& a, const fs::path& t) {
        return extract::extract_deps_archive(ctx, a.string(), t.string());
    };
    Fn node_tar = [](const fs::path& a, const fs::path& t) {
        return extract::unpack_node_tar_gz(a.string(), t.string());
    };
    Fn node_zip = [](const fs::path& a, const fs::path& t) { return extract::unpack_node_zip(a.string(), t.string()); };
    struct Way {
        const char* file;
        ArchiveFormat fmt;
        Fn fn;
        // Only the start of the message is compared, as the rest depends on the entry. The text
        // differs by way: the package zip reports that it failed to create something, where the
        // dependency zip calls the entry unsafe.
        const char* prefix;
    } ways[] = {
        {"p.tar.gz", ArchiveFormat::TarGz, package, "Unsafe archive entry: "},
        {"p.tar.zst", ArchiveFormat::TarZst, package, "Unsafe archive entry: "},
        {"d.tar.zst", ArchiveFormat::TarZst, deps, "Unsafe archive entry: "},
        {"n.tar.gz", ArchiveFormat::TarGz, node_tar, "Failed to extract tar.gz: "},
        {"p.zip", ArchiveFormat::Zip, package, "Failed to create "},
        {"d.zip", ArchiveFormat::Zip, deps, "Unsafe archive entry: "},
        {"n.zip", ArchiveFormat::Zip, node_zip, "Failed to extract zip: "},
    };
    fs::path work = sb.root() / "work";
    sb.write(work / "outside-hard.txt", "keep");
    for (const auto& set : sets) {
        for (const auto& way : ways) {
            // Hard links are tried in tar archives only, so these sets have no zip round.
            if (set.tar_only && way.fmt == ArchiveFormat::Zip) continue;
            SCOPED_TRACE(std::string(set.what) + " in " + way.file);
            fs::remove_all(target);
            fs::create_directories(target);
            // A good entry goes first in each archive. Finding it afterwards shows that the
            // extraction got as far as the bad entry and did not undo its earlier work.
            Items items = {ArchiveItem::file("before.txt", "1")};
            items.insert(items.end(), set.items.begin(), set.items.end());
            fs::path arc = sb.root() / way.file;
            write_archive(arc, way.fmt, items);
            auto r = way.fn(arc, target);
            // A success here would make r.error() below invalid to call, so the test stops instead
            // of going on.
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with(way.prefix)) << r.error();
            EXPECT_EQ(Sandbox::read(target / "before.txt"), "1");
            EXPECT_EQ(outside(), std::vector<std::string>{"outside-hard.txt"});
            EXPECT_EQ(escaping_links(target), std::vector<std::string>{});
        }
    }
    // outside() compares names only. Reading the content also shows that nothing was written
    // through a hard link to this file.
    EXPECT_EQ(Sandbox::read(work / "outside-hard.txt"), "keep");

    // Links that stay inside, through links already unpacked, are made.
    fs::remove_all(target);
    fs::create_directories(target);
    fs::path fine = sb.root() / "fine.tar.gz";
    write_archive(fine, ArchiveFormat::TarGz,
                  {ArchiveItem::file("pkg/lib/m.js", "m"), ArchiveItem::symlink("pkg/a", "."),
                   ArchiveItem::symlink("pkg/b", "a/lib/m.js"), ArchiveItem::symlink(".bin/m", "../pkg/b"),
                   ArchiveItem::symlink("pkg/later", "../not-yet/x")});
    ASSERT_TRUE(extract::extract_package_archive(ctx, fine.string(), target.string(), 0));
    // The read follows the whole chain: .bin/m leads to pkg/b, that to a/lib/m.js, and a is pkg
    // itself, which ends at pkg/lib/m.js with the content "m".
    EXPECT_EQ(Sandbox::read(target / ".bin/m"), "m");
    // The target of this link, not-yet/x inside the target folder, does not exist. A link may
    // dangle as long as it points inside.
    EXPECT_TRUE(fs::is_symlink(target / "pkg/later"));
}

// The target folder is made, with its parents, only once the archive is
// recognised: an archive refused for its name or its content leaves nothing.
TEST_F(ExtractTest, TargetFolderMadeOnlyForARecognisedArchive) {
    // Two missing levels are asked for, and the checks look at the upper one, so even a parent
    // folder left behind would be noticed.
    fs::path fresh = sb.root() / "work" / "new";
    fs::path deep = fresh / "deep";
    sb.write(sb.root() / "html.tar.gz", "<html>not found</html>");
    sb.write(sb.root() / "html.zip", "<html>not found</html>");
    sb.write(sb.root() / "p.tar.bz2", "x");
    fs::path junk = sb.root() / "junk.tar.gz";  // a gzip stream holding no tar
    {
        // The raw format writes the entry's data without any tar header, and the filter compresses
        // it. The result opens as valid gzip but holds only 2000 times the letter j, so the
        // refusal has to come from the tar reading; html.tar.gz is not even gzip.
        archive* a = archive_write_new();
        archive_write_set_format_raw(a);
        archive_write_add_filter_gzip(a);
        ASSERT_EQ(archive_write_open_filename(a, junk.c_str()), ARCHIVE_OK);
        archive_entry* e = archive_entry_new();
        std::string text(2000, 'j');
        archive_entry_set_pathname(e, "junk");
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(text.size()));
        archive_write_header(a, e);
        archive_write_data(a, text.data(), text.size());
        archive_entry_free(e);
        // Closing writes out the end of the gzip stream. It has to happen before the cases below
        // read the file, or they would test a cut-short archive instead.
        archive_write_close(a);
        archive_write_free(a);
    }
    using Fn = std::function<std::expected<void, std::string>(const fs::path&)>;
    // These wrappers all extract into deep, which does not exist yet, so whichever function runs
    // would have to make it.
    Fn package = [&](const fs::path& a) { return extract::extract_package_archive(ctx, a.string(), deep.string(), 0); };
    Fn deps = [&](const fs::path& a) { return extract::extract_deps_archive(ctx, a.string(), deep.string()); };
    Fn node_tar = [&](const fs::path& a) { return extract::unpack_node_tar_gz(a.string(), deep.string()); };
    Fn node_zip = [&](const fs::path& a) { return extract::unpack_node_zip(a.string(), deep.string()); };
    struct Case {
        const char* file;
        Fn fn;
        const char* prefix;
    } cases[] = {
        {"p.tar.bz2", package, "Unsupported archive format: "},
        {"html.tar.gz", package, "Failed to read tar entries: "},
        {"junk.tar.gz", package, "Failed to read tar entries: "},
        {"html.zip", package, "Failed to read zip: "},
        {"html.tar.gz", deps, "Failed to read deps archive entries: "},
        {"html.zip", deps, "Failed to read zip: "},
        {"junk.tar.gz", node_tar, "Failed to extract tar.gz: "},
        {"html.zip", node_zip, "Failed to read zip: "},
    };
    // Nothing is removed between the rounds: each one requires that fresh is still missing, which
    // is also the state that the next one needs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = c.fn(sb.root() / c.file);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.prefix)) << r.error();
        EXPECT_FALSE(fs::exists(fresh));
    }

    fs::path tgz = sb.root() / "ok.tar.gz";
    write_archive(tgz, ArchiveFormat::TarGz, {ArchiveItem::file("a.txt", "a")});
    fs::path empty_zip = sb.root() / "empty.zip";
    write_archive(empty_zip, ArchiveFormat::Zip, {});
    // An archive without entries is still a recognised one, so the empty zip must produce the
    // folder too. fresh is removed first so that the second round cannot find the folder made by
    // the first.
    for (const auto& [file, fn] : {std::pair{tgz, package}, std::pair{empty_zip, node_zip}}) {
        SCOPED_TRACE(file.string());
        fs::remove_all(fresh);
        ASSERT_TRUE(fn(file));
        EXPECT_TRUE(fs::is_directory(deep));
    }
    // A file where a folder belongs.
    fs::remove_all(fresh);
    // With a plain file at fresh, deep cannot be made below it. The archive is a good one, so this
    // is the error of making the folder and not of reading.
    sb.write(fresh, "a file");
    auto r = package(tgz);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to create directory: ")) << r.error();
}

TEST_F(ExtractTest, ExistingLinksOnDiskAreReplacedNeverWrittenThrough) {
    fs::path victim = sb.root() / "work" / "victim.txt";
    sb.write(victim, "precious");
    fs::create_directories(sb.root() / "work" / "elsewhere");
    // Both links are planted before the extraction and lead outside the target: one stands where a
    // file will be written, the other where a folder is needed on the way to dir/x.txt.
    fs::create_symlink(victim, target / "file.txt");
    fs::create_symlink(sb.root() / "work" / "elsewhere", target / "dir");
    fs::path arc = sb.root() / "p.tar.gz";
    write_archive(arc, ArchiveFormat::TarGz,
                  {ArchiveItem::file("file.txt", "new"), ArchiveItem::file("dir/x.txt", "x")});
    // The file's link is replaced; the folder's link is never written
    // through, which fails the extraction.
    auto r = extract::extract_package_archive(ctx, arc.string(), target.string(), 0);
    ASSERT_FALSE(r);
    // The message names dir, the part of the path that is a link, and not the entry dir/x.txt that
    // needed it.
    EXPECT_EQ(r.error(), "Unsafe archive entry: dir: refusing to write through a symbolic link");
    EXPECT_EQ(Sandbox::read(victim), "precious");
    // file.txt comes first in the archive, so its link has already been replaced by a regular file
    // when the second entry ends the extraction.
    EXPECT_FALSE(fs::is_symlink(target / "file.txt"));
    EXPECT_EQ(Sandbox::read(target / "file.txt"), "new");
    EXPECT_TRUE(fs::is_empty(sb.root() / "work" / "elsewhere"));
}

TEST_F(ExtractTest, PermissionBitsKeptSpecialBitsDropped) {
    fs::path arc = sb.root() / "p.tar.zst";
    write_archive(arc, ArchiveFormat::TarZst,
                  {ArchiveItem::file("bin/node", "#!/bin/sh\n", 0755), ArchiveItem::file("suid", "x", 04755),
                   ArchiveItem::file("plain", "x", 0640), ArchiveItem::fifo("pipe")});
    ASSERT_TRUE(extract::extract_package_archive(ctx, arc.string(), target.string(), 0));
    ::mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((target / "bin/node").c_str(), &st), 0);
    // The expected mode depends on the umask of the test process, which was read above by setting
    // it to 0 and putting it back. With a mask of 022 the mode stays 0755, with 077 it becomes
    // 0700.
    EXPECT_EQ(st.st_mode & 07777, 0755 & ~mask);
    ASSERT_EQ(::stat((target / "suid").c_str(), &st), 0);
    // 07000 covers the set-user-ID, set-group-ID and sticky bits. The archive asked for 04755, so
    // the first of them must be gone.
    EXPECT_EQ(st.st_mode & 07000, 0);
    ASSERT_EQ(::stat((target / "plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640 & ~mask);
    EXPECT_FALSE(fs::exists(target / "pipe"));  // special files are not made
}

TEST_F(ExtractTest, PackageTarWarnsForFirstFiveFailures) {
    // Seven entries that each need a folder where a file already stands.
    sb.write(target / "blocker", "file");
    std::vector<ArchiveItem> items;
    for (int i = 0; i < 7; ++i) items.push_back(ArchiveItem::file("blocker/f" + std::to_string(i), "x"));
    fs::path arc = sb.root() / "p.tgz";
    write_archive(arc, ArchiveFormat::TarGz, items);
    // The package tar goes on after an entry that cannot be written and still returns success,
    // even when, as here, all seven fail. The counts in the last log line are then the full
    // account.
    ASSERT_TRUE(extract::extract_package_archive(ctx, arc.string(), target.string(), fs::file_size(arc)));
    auto keys = sink->log_keys();
    // Five warnings for seven failures: the warnings stop at five, while the skipped count below
    // goes on to 7.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "install.skip_entry"), 5);
    auto last = sink->named("deploy:log").back().payload;
    EXPECT_EQ(last["i18n_key"], "install.korvex_tar_done");
    EXPECT_EQ(last["line"], "Korvex tar.gz 解压完成 ✅ (解压 0 个文件, 跳过 7 个)");
    // Comparing the dumped object as a whole also fails if a parameter is added or a number turns
    // into a string.
    EXPECT_EQ(last["i18n_params"].dump(), R"({"extracted":0,"skipped":7})");
}

// A cut-short or damaged archive is an error, never a success; what was
// unpacked before the damage stays.
TEST_F(ExtractTest, TruncatedOrCorruptArchivesFail) {
    // The byte values vary because a run of zeros would shrink to almost nothing. big.bin thus
    // stays the bulk of each archive, and a cut at 60 percent falls after first.txt and inside it.
    std::string big(300000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::vector<ArchiveItem> items = {ArchiveItem::file("first.txt", "1"), ArchiveItem::file("big.bin", big),
                                      ArchiveItem::file("last.txt", "2")};
    // Shortens a file to a share of its size, so 1000 bytes at 0.6 become 600. The content is read
    // before the stream opens, because opening with trunc empties the file. The stream is a
    // temporary and closes at the end of the statement, so the shorter file is complete on return.
    auto cut = [&](const fs::path& p, double share) {
        auto data = slurp(p);
        std::ofstream(p, std::ios::binary | std::ios::trunc)
            << data.substr(0, static_cast<size_t>(data.size() * share));
    };
    struct Case {
        const char* file;
        ArchiveFormat fmt;
        bool deps;
        const char* error_prefix;
    } cases[] = {
        {"p.tar.gz", ArchiveFormat::TarGz, false, "Failed to read tar entries: "},
        {"p.tar.zst", ArchiveFormat::TarZst, false, "Failed to read tar entries: "},
        {"d.tar.gz", ArchiveFormat::TarGz, true, "Failed to read deps archive entries: "},
        {"p.zip", ArchiveFormat::Zip, false, "Failed to read zip: "},
        {"d.zip", ArchiveFormat::Zip, true, "Failed to read zip: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::path arc = sb.root() / c.file;
        write_archive(arc, c.fmt, items);
        // A tar loses part of its data here, and the reader notices only on reaching the gap. A
        // zip loses the list of entries at its end, so it fails as unreadable.
        cut(arc, 0.6);
        auto r = c.deps ? extract::extract_deps_archive(ctx, arc.string(), target.string())
                        : extract::extract_package_archive(ctx, arc.string(), target.string(), fs::file_size(arc));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    }
    EXPECT_EQ(Sandbox::read(target / "first.txt"), "1");

    fs::path node = sb.root() / "node.tar.gz";
    write_archive(node, ArchiveFormat::TarGz, items);
    cut(node, 0.6);
    auto n = extract::unpack_node_tar_gz(node.string(), target.string());
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().starts_with("Failed to extract tar.gz: ")) << n.error();

    // Not an archive at all, and a flipped byte in a stored zip entry (checksum).
    sb.write(sb.root() / "html.tar.gz", "<html>not found</html>");
    // 22 is the length in bytes of the text just written, passed as the archive size.
    auto h = extract::extract_package_archive(ctx, (sb.root() / "html.tar.gz").string(), target.string(), 22);
    ASSERT_FALSE(h);
    EXPECT_TRUE(h.error().starts_with("Failed to read tar entries: ")) << h.error();
    fs::path crc = sb.root() / "crc.zip";
    // Stored without compression, the text appears unchanged in the zip file, so the search below
    // finds it. Changing one letter then keeps all sizes right and leaves only the checksum wrong.
    write_archive(crc, ArchiveFormat::Zip, {ArchiveItem::file("a.txt", "hello world, stored")}, {.zip_store = true});
    auto data = slurp(crc);
    auto at = data.find("hello world");
    ASSERT_NE(at, std::string::npos);
    data[at] = 'J';
    std::ofstream(crc, std::ios::binary | std::ios::trunc) << data;
    auto z = extract::extract_package_archive(ctx, crc.string(), target.string(), 0);
    ASSERT_FALSE(z);
    // The bad checksum shows up while the content is being written out, so the package zip reports
    // it as a write failure. The dependency zip names the entry by its index, 0 for the first.
    EXPECT_TRUE(z.error().starts_with("Failed to write file: ")) << z.error();
    auto d = extract::extract_deps_archive(ctx, crc.string(), target.string());
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().starts_with("Failed to read deps zip entry 0: ")) << d.error();
}

// Compressed streams as other tools write them: data spanning many blocks,
// a tar split over several gzip members or zstd frames, and bytes after the
// last gzip member, each unpacked whole; cut short inside, an error.
TEST_F(ExtractTest, LongAndMultiPartStreams) {
    // The extra 77 bytes keep the size off the 512-byte grid of tar, so the last block of big.bin
    // is filled up with 435 bytes of padding that must not end up in the file.
    std::string big(5 * 1024 * 1024 + 77, '\0');
    // A fixed seed and 32-bit arithmetic that wraps round give the same bytes on each run.
    uint32_t x = 12345;
    for (auto& c : big) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>((x >> 16) % 7 == 0 ? (x >> 8) : 'a');  // compresses only in part
    }
    fs::path plain = sb.root() / "plain.tar";
    write_archive(
        plain, ArchiveFormat::Tar,
        {ArchiveItem::file("first.txt", "1"), ArchiveItem::file("big.bin", big), ArchiveItem::file("last.txt", "2")});
    // All streams below are made from this one uncompressed tar, so they differ only in how it was
    // compressed and divided.
    std::string tar = slurp(plain);

    auto gzip = [](std::string_view data) {
        z_stream zs{};
        // Adding 16 to the window bits makes zlib write a gzip header and trailer, so each call
        // gives a complete member that can be joined to others.
        deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        // deflateBound gives room for the worst case, so a single deflate call with Z_FINISH
        // completes the stream and no loop is needed. The string is then cut to the bytes actually
        // written.
        std::string out(deflateBound(&zs, data.size()), '\0');
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        zs.avail_in = static_cast<uInt>(data.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, Z_FINISH);
        out.resize(zs.total_out);
        deflateEnd(&zs);
        return out;
    };
    auto zstd = [](std::string_view data, int window_log = 0) {
        std::string out(ZSTD_compressBound(data.size()), '\0');
        ZSTD_CCtx* cctx = ZSTD_createCCtx();
        // Adds a checksum of the content to the end of each frame, which the decoder can verify.
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
        // The value is a power of two, so 10 means a window of 1 KiB against more than 5 MiB of
        // data. 0 leaves the library's own choice in place.
        if (window_log) ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log);
        out.resize(ZSTD_compress2(cctx, out.data(), out.size(), data.data(), data.size()));
        ZSTD_freeCCtx(cctx);
        return out;
    };
    size_t cut = 1024 * 1024 + 333;  // inside big.bin
    std::string_view t = tar;
    // The splits ignore the tar structure. In frames.tar.zst the first frame holds just 3 bytes,
    // so even the first 512-byte tar header has to be joined from two frames. The inserted frame
    // is built with an explicit length of 13, because its text contains zero bytes, at which a
    // plain C string would end.
    struct Case {
        const char* file;
        std::string bytes;
    } cases[] = {
        {"one.tar.gz", gzip(t)},
        {"members.tar.gz", gzip(t.substr(0, cut)) + gzip(t.substr(cut))},
        {"trailing.tar.gz", gzip(t) + std::string(1000, '\0')},
        {"one.tar.zst", zstd(t)},
        {"frames.tar.zst", zstd(t.substr(0, 3)) + zstd(t.substr(3, cut)) + zstd(t.substr(3 + cut))},
        // A window far smaller than the data: the decoder goes round its buffer many times.
        {"small-window.tar.zst", zstd(t, 10)},
        // A frame of other data between two frames is passed over.
        {"skippable.tar.zst",
         zstd(t.substr(0, cut)) + std::string("\x50\x2a\x4d\x18\x05\0\0\0hello", 13) + zstd(t.substr(cut))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The target is removed and not made again; the extraction has to create it.
        fs::remove_all(target);
        fs::path arc = sb.root() / c.file;
        std::ofstream(arc, std::ios::binary) << c.bytes;
        auto r = extract::extract_package_archive(ctx, arc.string(), target.string(), c.bytes.size());
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(Sandbox::read(target / "first.txt"), "1");
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data.
        EXPECT_TRUE(Sandbox::read(target / "big.bin") == big);
        EXPECT_EQ(Sandbox::read(target / "last.txt"), "2");
        if (std::string(c.file).ends_with(".gz")) {
            EXPECT_TRUE(extract::unpack_node_tar_gz(arc.string(), target.string()));
        }

        std::string bad = c.bytes.substr(0, c.bytes.size() * 3 / 4);  // inside the last member or frame
        std::ofstream(arc, std::ios::binary | std::ios::trunc) << bad;
        // The target still holds the files of the good run, so only the returned error is judged
        // here.
        auto d = extract::extract_package_archive(ctx, arc.string(), target.string(), bad.size());
        ASSERT_FALSE(d);
        EXPECT_TRUE(d.error().starts_with("Failed to read tar entries: ")) << d.error();
    }
}

// A zip of many entries, some larger than the reader's blocks, where the
// dependency extraction passes over the entries it cannot write: their data
// is dropped, everything else arrives whole and in order.
TEST_F(ExtractTest, ZipEntriesPassedOverKeepTheRestWhole) {
    sb.write(target / "blocker", "a file where a folder belongs");
    std::vector<ArchiveItem> items;
    // The letters depend on the entry number, so content that ended up under another entry's name
    // is noticed: entry 1 starts with b and i, entry 2 with c and j.
    auto body = [](int i, size_t size) {
        std::string s(size, '\0');
        for (size_t k = 0; k < size; ++k) s[k] = static_cast<char>('a' + (k * 7 + static_cast<size_t>(i)) % 26);
        return s;
    };
    for (int i = 0; i < 300; ++i) {
        // Every tenth entry has 700 KiB, the others between 101 and 399 bytes. Since every third
        // goes to blocker/, ten of the thirty large ones are passed over and twenty are written,
        // which covers dropping and keeping of large data.
        size_t size = i % 10 == 0 ? 700 * 1024 : 100 + static_cast<size_t>(i);
        std::string dir = i % 3 == 0 ? "blocker/" : "ok/";
        items.push_back(ArchiveItem::file(dir + "f" + std::to_string(i), body(i, size)));
        if (i % 50 == 0) items.push_back(ArchiveItem::symlink("ok/l" + std::to_string(i), "f" + std::to_string(i + 1)));
    }
    fs::path arc = sb.root() / "many.zip";
    write_archive(arc, ArchiveFormat::Zip, items);
    auto r = extract::extract_deps_archive(ctx, arc.string(), target.string());
    ASSERT_TRUE(r) << r.error();
    for (int i = 0; i < 300; ++i) {
        if (i % 3 == 0) continue;
        size_t size = i % 10 == 0 ? 700 * 1024 : 100 + static_cast<size_t>(i);
        ASSERT_TRUE(Sandbox::read(target / "ok" / ("f" + std::to_string(i))) == body(i, size)) << i;
    }
    // Only the text of the link is read. Entry 51 is divisible by 3 and went to blocker/, so
    // ok/f51 does not exist, and the link is made all the same.
    EXPECT_EQ(fs::read_symlink(target / "ok/l50"), "f51");
    EXPECT_FALSE(fs::is_directory(target / "blocker"));
}

TEST_F(ExtractTest, ZipProgressCountsEntriesAndSkipsPassedOverOnes) {
    ctx.clock = std::make_shared<ScaledClock>(1e6);  // every progress call passes the throttle
    fs::path arc = sb.root() / "p.zip";
    write_archive(arc, ArchiveFormat::Zip,
                  {ArchiveItem::file("a.txt", "a"), ArchiveItem::file("../x.txt", "x"), ArchiveItem::dir("d/"),
                   ArchiveItem::file("d/b.txt", "b")});
    auto r = extract::extract_package_archive(ctx, arc.string(), target.string(), 0);
    ASSERT_TRUE(r) << r.error();
    std::vector<double> pct;
    for (auto& e : sink->named("deploy:progress")) {
        EXPECT_EQ(e.payload["step"], 3);
        pct.push_back(e.payload["percent"].get<double>());
    }
    // Four entries make steps of 25 percent. The second is passed over and sends no event, but it
    // still counts, so 50 is missing and the next value is 75.
    EXPECT_EQ(pct, (std::vector<double>{25, 75, 100}));
    EXPECT_EQ(sink->log_keys().back(), "install.korvex_zip_done");
    EXPECT_EQ(tree(target), (std::vector<std::string>{"a.txt", "d", "d/b.txt"}));

    // An empty zip: no progress, only the final line.
    sink->clear();
    fs::path empty = sb.root() / "e.zip";
    write_archive(empty, ArchiveFormat::Zip, {});
    ASSERT_TRUE(extract::extract_package_archive(ctx, empty.string(), target.string(), 0));
    EXPECT_TRUE(sink->named("deploy:progress").empty());
    EXPECT_EQ(sink->log_keys(), std::vector<std::string>{"install.korvex_zip_done"});
}

TEST_F(ExtractTest, RepeatedExtractionReplacesFilesAndDepsLinesNameTheKind) {
    fs::path arc = sb.root() / "deps.tar.zst";
    write_archive(arc, ArchiveFormat::TarZst, korvex_deps_items());
    ASSERT_TRUE(extract::extract_deps_archive(ctx, arc.string(), target.string()));
    // Changing the file between the two runs shows that the second one really writes it again and
    // does not keep what it finds.
    sb.write(target / "node_modules/dep-a/index.js", "changed");
    ASSERT_TRUE(extract::extract_deps_archive(ctx, arc.string(), target.string()));
    EXPECT_EQ(Sandbox::read(target / "node_modules/dep-a/index.js"), "module.exports = 1;\n");
    // The link already existed from the first run, so the second had to replace it or cope with it
    // without failing or counting it as skipped.
    EXPECT_EQ(fs::read_symlink(target / "node_modules/.bin/dep-a"), "../dep-a/index.js");
    auto last = sink->named("deploy:log").back().payload;
    EXPECT_EQ(last["line"], "预置依赖 zstd 解压完成 ✅ (4 文件, 跳过 0)");
    EXPECT_EQ(last["i18n_key"], "install.deps_zst_done");

    // An unknown kind: success at once, no line.
    sink->clear();
    // The upper-case suffix matches no kind, and the file does not exist either: success shows
    // that the name is judged before anything is opened. The package extraction returns an error
    // for an unknown kind instead.
    EXPECT_TRUE(extract::extract_deps_archive(ctx, (sb.root() / "deps.ZIP").string(), target.string()));
    EXPECT_TRUE(sink->events().empty());
    // A missing package archive of a known kind cannot be opened.
    auto r = extract::extract_package_archive(ctx, (sb.root() / "none.tar.gz").string(), target.string(), 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to open file: No such file or directory (os error 2)");
}

// Many entries: files go to writer threads and zip entries to several
// readers, yet the result is that of unpacking one entry after the other: a
// repeated name keeps its last entry, a file that a later entry needs as a
// folder (or the reverse) fails as it would in order, links see the files
// before them, and large files are written whole. Files that visit far more
// folders than are kept open, in turn, land whole too, and every folder
// handle is closed at the end; their bytes, more than the decompressor
// holds at once, are not overwritten before they are written.
TEST_F(ExtractTest, ManyEntriesUnpackAsInArchiveOrder) {
    // Sizes run from 50 to 3049 bytes and jump about, as in 3047 for entry 81 and 84 for entry 82,
    // so small and larger files reach the writers mixed.
    auto body = [](int i) {
        std::string s(static_cast<size_t>(50 + i * 37 % 3000), '\0');
        for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<char>('a' + (k * 13 + static_cast<size_t>(i)) % 26);
        return s;
    };
    std::string big(1536 * 1024, 'B');
    std::vector<ArchiveItem> items;
    for (int i = 0; i < 900; ++i) {
        std::string dir = "d" + std::to_string(i / 40) + "/";
        if (i % 40 == 0) items.push_back(ArchiveItem::dir(dir));
        items.push_back(ArchiveItem::file(dir + "f" + std::to_string(i), body(i)));
        // Nine names, f7, f107 and so on to f807, come twice in a row. The two writes lie so close
        // together that they could overlap on different threads, and the second must win.
        if (i % 100 == 7) items.push_back(ArchiveItem::file(dir + "f" + std::to_string(i), "replaced"));
    }
    items.push_back(ArchiveItem::file("blocked", "a file first"));
    items.push_back(ArchiveItem::file("blocked/inner", "no folder here"));
    items.push_back(ArchiveItem::file("d3/f120/x", "f120 is a file"));
    items.push_back(ArchiveItem::symlink("d1/link", "f41"));
    items.push_back(ArchiveItem::hardlink("d2/hard", "d2/f81"));
    items.push_back(ArchiveItem::file("big.bin", big));
    // The first d4/f160 came hundreds of entries earlier, so this repeat tests replacing a file
    // long after it was queued.
    items.push_back(ArchiveItem::file("d4/f160", "last"));
    // k % 60 already fixes k % 2, so this gives 60 innermost folders with six files each.
    // Neighbouring entries go to different folders, and each folder comes up again only after 59
    // others.
    auto spread = [](int k) {
        return "w/a" + std::to_string(k % 60) + "/b" + std::to_string(k % 2) + "/g" + std::to_string(k);
    };
    auto spread_body = [](int k) {
        std::string s;
        while (s.size() < 40000) s += "g" + std::to_string(k) + ";";
        return s;
    };
    // 360 files of at least 40000 bytes add up to more than 14 MB.
    for (int k = 0; k < 360; ++k) items.push_back(ArchiveItem::file(spread(k), spread_body(k)));
    // The listing itself holds one descriptor open, but it does so in both counts, so the
    // comparison is not affected.
    auto open_files = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}); };
    const auto open_before = open_files();

    struct Case {
        const char* file;
        ArchiveFormat fmt;
    } cases[] = {
        {"p.tar.zst", ArchiveFormat::TarZst}, {"p.tar.gz", ArchiveFormat::TarGz}, {"p.zip", ArchiveFormat::Zip}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(target);
        fs::path arc = sb.root() / c.file;
        // A copy, because the zip round removes items; d2/hard goes as well, being a hard link.
        auto its = items;
        if (c.fmt == ArchiveFormat::Zip) {
            // The zip path stops at the first failing entry: leave those out.
            std::erase_if(its, [](const ArchiveItem& it) {
                return it.name == "blocked/inner" || it.name == "d3/f120/x" || it.name == "d2/hard";
            });
        }
        write_archive(arc, c.fmt, its, {.gzip_level = 1});
        auto r = extract::extract_package_archive(ctx, arc.string(), target.string(), fs::file_size(arc));
        ASSERT_TRUE(r) << r.error();
        for (int i = 0; i < 900; ++i) {
            std::string name = "d" + std::to_string(i / 40) + "/f" + std::to_string(i);
            // f160 is tested first for its late repeat. It does not clash with the next rule, as
            // 160 % 100 is 60 and not 7.
            std::string want = i == 160 ? "last" : i % 100 == 7 ? "replaced" : body(i);
            ASSERT_EQ(Sandbox::read(target / name), want) << name;
        }
        EXPECT_EQ(Sandbox::read(target / "blocked"), "a file first");
        EXPECT_EQ(Sandbox::read(target / "d1/link"), body(41));
        EXPECT_EQ(fs::file_size(target / "big.bin"), big.size());
        for (int k = 0; k < 360; ++k) ASSERT_EQ(Sandbox::read(target / spread(k)), spread_body(k)) << spread(k);
        // Taken after the extraction has returned, so a folder or file handle that a writer left
        // open would raise the count.
        EXPECT_EQ(open_files(), open_before);
        if (c.fmt != ArchiveFormat::Zip) {
            EXPECT_EQ(Sandbox::read(target / "d2/hard"), body(81));
            auto last = sink->named("deploy:log").back().payload;
            EXPECT_EQ(last["i18n_params"]["skipped"], 2);
            auto keys = sink->log_keys();
            std::vector<std::string> skipped;
            for (auto& e : sink->named("deploy:log"))
                if (e.payload["i18n_key"] == "install.skip_entry") skipped.push_back(e.payload["i18n_params"]["path"]);
            // Comparing the lists in order shows that the warnings follow the archive and not the
            // moment at which a writer met the failure.
            EXPECT_EQ(skipped, (std::vector<std::string>{"blocked/inner", "d3/f120/x"}));
        }
        // Without this, the next round would also find the skipped paths of this one and the list
        // above would be too long.
        sink->clear();
    }
}

// Files that fail on the writer threads are reported in archive order, as
// if written one after the other: the first five warned about and counted,
// the zip extraction ended by the first.
TEST_F(ExtractTest, FailuresOfThreadedWritesComeInArchiveOrder) {
    std::vector<ArchiveItem> items;
    // The rule i % 37 == 5 hits 5, 42, 79, 116, 153, 190, 227 and 264: eight failures spread over
    // the archive, so that several threads may meet them in any order.
    for (int i = 0; i < 300; ++i) {
        std::string name = "f" + std::to_string(i);
        // A folder already stands at every 37th name: that file fails.
        if (i % 37 == 5) fs::create_directories(target / name);
        items.push_back(ArchiveItem::file(name, "x" + std::to_string(i)));
    }
    std::vector<std::string> failing;
    for (int i = 0; i < 300; ++i)
        if (i % 37 == 5) failing.push_back("f" + std::to_string(i));

    fs::path tgz = sb.root() / "p.tar.gz";
    write_archive(tgz, ArchiveFormat::TarGz, items);
    ASSERT_TRUE(extract::extract_package_archive(ctx, tgz.string(), target.string(), fs::file_size(tgz)));
    std::vector<std::string> warned;
    for (auto& e : sink->named("deploy:log"))
        if (e.payload["i18n_key"] == "install.skip_entry") {
            warned.push_back(e.payload["i18n_params"]["path"]);
            // The system's text for error 21 shows that the attempt to write failed on the folder
            // standing there, and that the folder was not removed to make room.
            EXPECT_EQ(e.payload["i18n_params"]["error"], warned.back() + ": Is a directory (os error 21)");
        }
    EXPECT_EQ(warned, std::vector<std::string>(failing.begin(), failing.begin() + 5));
    auto done = sink->named("deploy:log").back().payload;
    // 300 entries less the eight failures give 292. Three of the eight had no warning but are
    // counted.
    EXPECT_EQ(done["i18n_params"].dump(), R"({"extracted":292,"skipped":8})");
    EXPECT_EQ(Sandbox::read(target / "f299"), "x299");

    fs::path zip = sb.root() / "p.zip";
    write_archive(zip, ArchiveFormat::Zip, items);
    auto r = extract::extract_package_archive(ctx, zip.string(), target.string(), 0);
    ASSERT_FALSE(r);
    // The folders still stand, so the same eight names fail again. A thread may well hit f42
    // before f5, yet the error returned must be that of f5, the first in the archive.
    EXPECT_EQ(r.error(), "Failed to create file: f5: Is a directory (os error 21)");
}

}  // namespace
}  // namespace halvane::test
