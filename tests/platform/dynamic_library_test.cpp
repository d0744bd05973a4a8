/*
 * Checks how functions are looked up in a shared library at run time. bind() answers with a bool
 * and fills the caller's typed pointer, while one error string is passed through several calls and
 * keeps the first reason.
 */
#include "platform/dynamic_library.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace halvane::platform {
namespace {

TEST(DynamicLibrary, BindsExportsAndKeepsTheFirstFailure) {
    auto lib = DynamicLibrary::open("libc.so.6");
    ASSERT_TRUE(lib) << lib.error();
    std::string error;
    decltype(&std::strlen) length = nullptr;
    EXPECT_TRUE(lib->bind("strlen", length, error));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
    EXPECT_TRUE(error.empty());

    // Starts out non-null, so that a failed bind which cleared it would be noticed.
    decltype(&std::strlen) missing = length;
    EXPECT_FALSE(lib->bind("halvane_no_such_export", missing, error));
    EXPECT_EQ(missing, length);  // left alone
    EXPECT_NE(error.find("halvane_no_such_export"), std::string::npos) << error;
    const std::string first = error;
    // A caller can thus bind a whole list and report the first missing name.
    EXPECT_FALSE(lib->bind("halvane_another_missing_export", missing, error));
    EXPECT_EQ(error, first);
}

TEST(DynamicLibrary, MissingLibraryGivesTheLoadersReason) {
    auto lib = DynamicLibrary::open("libhalvane-no-such-library.so.9");
    ASSERT_FALSE(lib);
    EXPECT_NE(lib.error().find("libhalvane-no-such-library.so.9"), std::string::npos) << lib.error();
}

}  // namespace
}  // namespace halvane::platform
