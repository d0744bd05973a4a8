/*
 * Checks how the asset table unpacks Brotli streams and chooses the file that answers a request
 * path, along with the MIME type and percent-decoding rules. The table tests build a Fixture,
 * which compresses a small site and lists it as entries, and then query a table made from those
 * entries. The entries point into the fixture's own strings, so the fixture is kept alive while
 * its table is used.
 */
#include "app/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace halvane::app {
namespace {

std::string compress(const std::string& plain) {
    // `size` goes in as the room available and comes back as the length written, which the resize
    // below relies on.
    size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// A small table: the page document, a script, a PNG, and a damaged stream.
struct Fixture {
    std::map<std::string, std::string> packed;
    std::vector<AssetEntry> entries;

    explicit Fixture(const std::map<std::string, std::string>& plain, bool damage_script = false) {
        for (const auto& [path, bytes] : plain) packed[path] = compress(bytes);
        // Half a stream cannot be decoded to its end. The cut has to come before the entries are
        // built, because they record each string's address and length.
        if (damage_script) packed["/assets/app.js"].resize(packed["/assets/app.js"].size() / 2);
        for (const auto& [path, bytes] : packed)
            entries.push_back({path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }
    AssetTable table() const { return AssetTable(entries); }
};

const std::string kIndex = "<!doctype html><div id=\"root\"></div>";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

std::map<std::string, std::string> site() {
    return {{"/index.html", kIndex}, {"/assets/app.js", "console.log(1)"}, {"/assets/style.css", "body{}"},
            {"/logo.png", kPng},     {"/img/icon.svg", "<svg/>"},          {"/docs/index.html", "docs"},
            {"/about.html", "about"}};
}

// The cases cover an exact path, a path completed by ".html" or "/index.html", and the page
// document for whatever is left. A query is ignored, and "%69" is decoded to "i" before the
// lookup.
TEST(AssetTable, ServesPathsWithFallbacksAndTypes) {
    Fixture f(site());
    auto t = f.table();
    struct Case {
        const char* request;
        const char* served;
        const char* type;
    } cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html/", "/index.html", "text/html"},
        {"/dashboard", "/index.html", "text/html"},
        {"/deep/unknown/route", "/index.html", "text/html"},
        {"/Assets/app.js", "/index.html", "text/html"},  // case-sensitive
        {"/assets/app.js", "/assets/app.js", "text/javascript"},
        {"/assets/app.js?v=1", "/assets/app.js", "text/javascript"},
        {"/assets/style.css", "/assets/style.css", "text/css"},
        {"/img/icon.svg", "/img/icon.svg", "image/svg+xml"},
        {"/img/%69con.svg", "/img/icon.svg", "image/svg+xml"},
        {"/logo.png", "/logo.png", "image/png"},
        {"/about", "/about.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/../index.html", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        auto r = t.serve(c.request);
        ASSERT_TRUE(r) << c.request;
        EXPECT_EQ(r->path, c.served) << c.request;
        EXPECT_EQ(r->mime_type, c.type) << c.request;
    }
    EXPECT_EQ(t.serve("/nothing")->bytes, kIndex);
    EXPECT_EQ(t.serve("/logo.png")->bytes, kPng);
}

// get reports the broken script as absent, and serve then falls back to the page document as it
// does for an unknown path.
TEST(AssetTable, DamagedStreamCountsAsMissing) {
    Fixture f(site(), /*damage_script=*/true);
    auto t = f.table();
    EXPECT_FALSE(t.get("/assets/app.js"));
    EXPECT_EQ(t.serve("/assets/app.js")->path, "/index.html");
}

// Without "/index.html" there is nothing to fall back to, so an unknown path gives no result,
// while an exact match is still served.
TEST(AssetTable, NothingWithoutIndex) {
    Fixture f(std::map<std::string, std::string>{{"/a.js", "x"}});
    EXPECT_FALSE(f.table().serve("/missing"));
    EXPECT_EQ(f.table().serve("/a.js")->bytes, "x");
}

// PNG bytes decide the type even under another extension. Other content goes by its extension, and
// an unknown one gives the generic binary type.
TEST(AssetTable, PngRecognisedBySignatureNotName) {
    EXPECT_EQ(mime_type_for("/x.bin", kPng), "image/png");
    EXPECT_EQ(mime_type_for("/x.png", "not a png"), "image/png");
    EXPECT_EQ(mime_type_for("/x.unknown", "?"), "application/octet-stream");
}

// An incomplete or non-hex escape stays as written. "%ff" decodes to a lone 0xFF byte, which is
// not UTF-8 and becomes U+FFFD, the bytes EF BF BD.
TEST(AssetTable, PercentDecodingReplacesInvalidUtf8) {
    EXPECT_EQ(percent_decode("/a%20b"), "/a b");
    EXPECT_EQ(percent_decode("/100%"), "/100%");
    EXPECT_EQ(percent_decode("/%zz"), "/%zz");
    EXPECT_EQ(percent_decode("/%ff"), "/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace halvane::app
