/*
 * Tests the device id that generate_nivid obtains from a native library and caches under the home
 * folder, and the union id read from the registry. A fake library, steered by environment
 * variables, logs its calls, so comparing the number of log lines tells a cache hit from a real
 * call. A valid cache file is used first; otherwise the program's folder is searched, then the
 * configured one, and the new id is stored. Tests therefore delete the cache between steps where
 * the library has to be asked again. The union id test stands apart and needs only a registry
 * store in its own sandbox.
 */
#include "services/nivid.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/logging.hpp"
#include "platform/dynamic_library.hpp"
#include "platform/registry.hpp"
#include "support/sandbox.hpp"

namespace halvane::nivid {
namespace {

namespace fs = std::filesystem;

// The fake library is given the digits in lower case while the generated id is expected in upper
// case, so comparing with kId also checks the letter case.
const std::string kBytes = "000102030405060708090a0b0c0d0e0f";
const std::string kId = "000102030405060708090A0B0C0D0E0F";

class Nivid : public ::testing::Test {
protected:
    void SetUp() override {
        exe_dir_ = sb_.root() / "app";
        lib_dir_ = sb_.root() / "lib";
        fs::create_directories(exe_dir_);
        fs::create_directories(lib_dir_);
        calls_ = sb_.root() / "calls.txt";
        sb_.set_env("FAKE_NIVID_CALLS", calls_.string());
        sb_.set_env("FAKE_NIVID_BYTES", kBytes);
        // Tests start without a result code; those that need one set it themselves.
        sb_.set_env("FAKE_NIVID_RESULT", std::nullopt);
        // Only commands run with ctx_ depend on this setting. Direct calls to generate_nivid get
        // their folders from search() instead.
        ctx_.settings.set("NIVID_LIBRARY_DIR", lib_dir_.string());
    }
    // Either fake build is stored under the one name the search looks for, so the folder alone
    // decides which is found first.
    void put_library(const fs::path& dir, const fs::path& from) const {
        fs::copy_file(from, dir / platform::kNividLibraryName, fs::copy_options::overwrite_existing);
    }
    LibrarySearch search() const { return LibrarySearch{exe_dir_, lib_dir_}; }
    // The log grows over a whole test, so callers compare counts taken before and after a step. A
    // log that does not exist yet counts as zero calls.
    size_t calls() const {
        std::string s = fs::exists(calls_) ? test::Sandbox::read(calls_) : "";
        return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
    }
    fs::path cache() const { return sb_.home() / ".korvex" / "nivid"; }

    // Members are built in this order and destroyed in reverse, so the sandbox exists before ctx_
    // is made and outlives it.
    test::Sandbox sb_;
    Context ctx_ = test::context();
    fs::path exe_dir_, lib_dir_, calls_;
};

// The read-only command has to run before the generator in each round: generate_nivid replaces a
// malformed file, and get_cached_nivid would then find a valid id.
TEST_F(Nivid, CacheIsAcceptedInEitherCaseAndRegeneratedWhenMalformed) {
    put_library(lib_dir_, HALVANE_FAKE_NIVID_LIB);
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789";
    const std::string lower = "abcdef0123456789abcdef0123456789";
    // No content means that no file is written, which differs from an empty file. No cached value
    // means that the command answers null and the library must be called.
    struct Case {
        std::optional<std::string> content;
        std::optional<std::string> cached;  // the answer of get_cached_nivid
    };
    // A valid file holds 32 hex digits once surrounding white space is trimmed, and their case is
    // kept. Dropping a digit gives 31 and adding one gives 33, both refused. The entries with G,
    // an inner space or the byte 0xff keep the length at 32 and fail on the character alone.
    const std::vector<Case> cases = {
        {upper, upper},
        {upper + "\n", upper},
        {" \t" + lower + "\r\n ", lower},
        {lower.substr(1), std::nullopt},
        {lower + "a", std::nullopt},
        {lower.substr(1) + "G", std::nullopt},
        {lower.substr(0, 16) + " " + lower.substr(17), std::nullopt},
        {"", std::nullopt},
        {std::string("\xff") + lower.substr(1), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove(cache());
        if (c.content) sb_.write(cache(), *c.content);
        size_t before = calls();
        auto [ok, cached] = test::call_command("get_cached_nivid");
        EXPECT_TRUE(ok);
        EXPECT_EQ(cached, c.cached ? OJson(*c.cached) : OJson(nullptr)) << c.content.value_or("<none>");
        auto id = generate_nivid(test::paths(), search());
        ASSERT_TRUE(id.has_value()) << id.error();
        if (c.cached) {
            EXPECT_EQ(*id, *c.cached);
            EXPECT_EQ(calls(), before);
            EXPECT_EQ(test::Sandbox::read(cache()), *c.content);  // not rewritten
        } else {
            EXPECT_EQ(*id, kId);
            EXPECT_EQ(calls(), before + 1);
            // The new id replaces the malformed content exactly, with no line break after it.
            EXPECT_EQ(test::Sandbox::read(cache()), kId);
        }
    }
}

// The steps share one sandbox and build on each other. Failures leave no cache file behind, so
// only the first, successful step needs a removal.
TEST_F(Nivid, LibraryAnswersAndFailures) {
    put_library(lib_dir_, HALVANE_FAKE_NIVID_LIB);
    // The buffer is zeroed before the call; a positive result is a success.
    sb_.set_env("FAKE_NIVID_BYTES", std::nullopt);
    sb_.set_env("FAKE_NIVID_RESULT", "5");
    EXPECT_EQ(generate_nivid(test::paths(), search()).value(), std::string(32, '0'));
    // The success above was cached; left in place, that id would answer the next call and the
    // error code would never be seen.
    fs::remove(cache());

    sb_.set_env("FAKE_NIVID_BYTES", kBytes);
    sb_.set_env("FAKE_NIVID_RESULT", "-1");
    auto r = generate_nivid(test::paths(), search());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "NIVIDGetIdentify 返回错误码: -1");
    EXPECT_FALSE(fs::exists(cache()));
    // Back to a successful result, so that the next failure can only come from finding or loading
    // the library.
    sb_.set_env("FAKE_NIVID_RESULT", "0");

    // The program's folder is searched first.
    put_library(exe_dir_, HALVANE_FAKE_NIVID_NO_EXPORT_LIB);
    // A working library still lies in lib_dir_, yet the call fails: the search settles on the
    // first file that exists and does not move on when that file proves unusable.
    r = generate_nivid(test::paths(), search());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Failed to get NIVIDGetIdentify symbol: ")) << r.error();

    // This file fails while being loaded, one step before the symbol lookup, and the message names
    // the full path that was tried.
    sb_.write(exe_dir_ / platform::kNividLibraryName, "not a library");
    r = generate_nivid(test::paths(), search());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Failed to load libnivid.so (" + (exe_dir_ / "libnivid.so").string() + "): "))
        << r.error();

    fs::remove(exe_dir_ / platform::kNividLibraryName);
    fs::remove(lib_dir_ / platform::kNividLibraryName);
    r = generate_nivid(test::paths(), search());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "libnivid.so not found, searched: " + (exe_dir_ / "libnivid.so").string() + ", " +
                             (lib_dir_ / "libnivid.so").string());

    // The program's folder may be passed as an error instead of a path. That error is then
    // reported in place of the list of searched folders.
    r = generate_nivid(test::paths(), LibrarySearch{std::unexpected(std::string("gone")), lib_dir_});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Failed to get exe path: gone");
    EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(Nivid, CacheWriteFailuresOnlyWarn) {
    put_library(lib_dir_, HALVANE_FAKE_NIVID_LIB);
    log::init(log::Options{false, sb_.root() / "logs"});
    // Without HOME there is no cache path. Reading answers null rather than failing, and both
    // generate calls below reach the library because nothing could be stored, hence the count of
    // two.
    sb_.set_env("HOME", std::nullopt);
    EXPECT_EQ(test::call_command("get_cached_nivid").second, nullptr);
    EXPECT_EQ(generate_nivid(test::paths(), search()).value(), kId);
    EXPECT_EQ(generate_nivid(test::paths(), search()).value(), kId);
    EXPECT_EQ(calls(), 2u);

    sb_.set_env("HOME", sb_.home().string());
    // With HOME back the path is known again, but a plain file named .korvex keeps the nivid
    // folder from being created. The id is still returned and only the warning differs.
    sb_.write(sb_.home() / ".korvex", "a file where the folder belongs");
    EXPECT_EQ(generate_nivid(test::paths(), search()).value(), kId);
    log::shutdown();
    std::string logs = test::Sandbox::read(sb_.root() / "logs" / "logs.log");
    EXPECT_NE(logs.find("[WARN][korvex_app_lib::commands::nivid] [nivid] 写入缓存失败: Failed to determine cache path"),
              std::string::npos)
        << logs;
    EXPECT_NE(logs.find("[nivid] 写入缓存失败: Failed to create directory: "), std::string::npos) << logs;
}

TEST_F(Nivid, CommandsUseTheConfiguredFolder) {
    put_library(lib_dir_, HALVANE_FAKE_NIVID_LIB);
    for (const char* name : {"get_device_id", "generate_nivid"}) {
        // Without this the second command could pass merely by reading the id that the first one
        // cached.
        fs::remove(cache());
        auto [ok, value] = test::call_command(name, Json::object(), ctx_);
        ASSERT_TRUE(ok) << value.dump();
        EXPECT_EQ(value, kId);
    }
    EXPECT_EQ(test::call_command("get_cached_nivid").second, kId);
    fs::remove(cache());
    // Both the cache and the library must be gone; either one alone could still supply the id.
    fs::remove(lib_dir_ / platform::kNividLibraryName);
    auto [ok, value] = test::call_command("get_device_id", Json::object(), ctx_);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(value.get<std::string>().starts_with("libnivid.so not found, searched: ")) << value.dump();
}

// A union id is a decimal number from 1 to 65535, with at most one plus sign in front. Any other
// content gives the default 1111, as do a missing key and a missing value.
TEST(UnionId, RegistryValuesAndTheDefault) {
    test::Sandbox sb;
    const std::string key = "SOFTWARE\\Quollen\\Halvane";
    using platform::RegValue;
    auto store = platform::Registry::open(test::paths(), platform::Hive::LocalMachine);
    ASSERT_TRUE(store.has_value());
    EXPECT_EQ(read_union_id(test::paths()), 1111u);  // no key at all
    ASSERT_TRUE(store->create_key(key).has_value());
    EXPECT_EQ(read_union_id(test::paths()), 1111u);  // no value

    struct Case {
        RegValue value;
        uint32_t want;
    };
    // The stored type matters as well as the text: 42 as a DWORD or as binary gives the default,
    // while a multi-string with the single entry 42 is read as 42. The explicit length 4 keeps two
    // NUL characters after 33, which are ignored, whereas a space after 12 is not.
    const std::vector<Case> cases = {
        {RegValue::string("2001"), 2001},
        {RegValue::string("+7"), 7},
        {RegValue::string("1"), 1},
        {RegValue::string("65535"), 65535},
        {RegValue::string("65536"), 1111},
        {RegValue::string("0"), 1111},
        {RegValue::string("-5"), 1111},
        {RegValue::string(" 12"), 1111},
        {RegValue::string("12 "), 1111},
        {RegValue::string("12a"), 1111},
        {RegValue::string(""), 1111},
        {RegValue::string("+-3"), 1111},
        {RegValue::string("99999999999999999999"), 1111},
        {RegValue::string(std::string("33\0\0", 4)), 33},
        {RegValue::expand_string("300"), 300},
        {RegValue::expand_string("%X%"), 1111},
        {RegValue::dword_value(42), 1111},
        {RegValue::multi_string({"42"}), 42},
        {RegValue::multi_string({"4", "2"}), 1111},
        {RegValue::binary("42"), 1111},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(store->set(key, "union_id", c.value).has_value());
        EXPECT_EQ(read_union_id(test::paths()), c.want) << c.value.text;
        // The command reads the registry anew, so it has to agree with the direct call after every
        // change of the value.
        auto [ok, value] = test::call_command("get_union_id_cmd");
        EXPECT_TRUE(ok);
        EXPECT_EQ(value, c.want);
    }
}

}  // namespace
}  // namespace halvane::nivid
