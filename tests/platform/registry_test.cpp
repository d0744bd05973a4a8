#include <gtest/gtest.h>

#include "platform/registry.hpp"
#include "support/sandbox.hpp"

namespace halvane::platform {
namespace {

TEST(RegistryStore, DamagedValuesAndDocumentsAreErrorsNotExceptions) {
    test::Sandbox sb;
    auto file = sb.root() / "reg.json";
    sb.set_env("HALVANE_REGISTRY_FILE", file.string());
    auto reg = Registry::open(test::paths(), Hive::CurrentUser);
    ASSERT_TRUE(reg);
    // Binary data that is not hex (or has an odd length) is a value that cannot be read.
    for (const char* data : {"zz", "0", "0g", "-1"}) {
        sb.write(file, std::string(R"({"keys": {"K": {"v": {"type": "REG_BINARY", "data": ")") + data + "\"}}}}");
        auto v = reg->get("K", "v");
        ASSERT_TRUE(v) << data;
        EXPECT_FALSE(v->has_value()) << data;
    }
    sb.write(file, R"({"keys": {"K": {"v": {"type": "REG_BINARY", "data": "00fF"}}}})");
    auto v = reg->get("K", "v");
    ASSERT_TRUE(v && v->has_value());
    EXPECT_EQ((*v)->text, std::string("\x00\xff", 2));
    // A number beyond double range, or nesting too deep to rewrite, makes the store damaged.
    for (std::string doc : {std::string(R"({"keys": {"K": {"v": {"type": "REG_DWORD", "data": 1e309}}}})"),
                            "{\"keys\": {}, \"x\": " + std::string(30000, '[') + std::string(30000, ']') + "}"}) {
        sb.write(file, doc);
        EXPECT_FALSE(reg->get("K", "v"));
        EXPECT_FALSE(reg->set("K", "w", RegValue::dword_value(1)));
        EXPECT_EQ(test::Sandbox::read(file), doc);
    }
}

}  // namespace
}  // namespace halvane::platform
