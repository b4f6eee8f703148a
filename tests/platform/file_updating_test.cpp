// Writing into an existing file at given offsets, as the finishing of a recording edits it where
// it lies: only the bytes written change, a write past the end lengthens the file, and what is no
// file to update is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace tessivo {
namespace {

using test::PathOf;

class FileUpdatingTest : public ::testing::Test {
protected:
    test::ScratchDir scratch_;
};

TEST_F(FileUpdatingTest, WritesChangeTheirBytesAloneAndMayLengthenTheFile) {
    const std::string path = scratch_.File("recording ünï.mkv");
    std::string expected(70000, '\x1a');
    std::ofstream(PathOf(path), std::ios::binary) << expected;
    platform::Handle file;
    ASSERT_TRUE(platform::OpenFileForUpdating(path, file));
    // Another reader keeps reading while the file is open for updating.
    platform::Handle reader;
    ASSERT_TRUE(platform::OpenFileForReading(path, reader));
    const std::string middle("\r\n\0mid", 6);
    const std::string tail = "tail after the end";
    ASSERT_TRUE(platform::WriteFileAt(file, 4, "head", 4));
    ASSERT_TRUE(platform::WriteFileAt(file, 65535, middle.data(), std::uint32_t(middle.size())));
    ASSERT_TRUE(
        platform::WriteFileAt(file, expected.size(), tail.data(), std::uint32_t(tail.size())));
    expected.replace(4, 4, "head");
    expected.replace(65535, middle.size(), middle);
    expected += tail;
    std::uint64_t size = 0;
    EXPECT_TRUE(platform::SizeOfFile(file, size));
    EXPECT_EQ(size, expected.size());
    char read[4] = {};
    std::uint32_t got = 0;
    EXPECT_TRUE(platform::ReadFileAt(reader, 4, read, 4, got));
    EXPECT_EQ(std::string(read, got), "head");
    EXPECT_TRUE(file.Close());
    reader.Close();
    EXPECT_EQ(test::ReadWholeFile(path), expected);
}

TEST_F(FileUpdatingTest, WhatIsNoFileToUpdateIsRefused) {
    for (const std::string& path :
         {std::string(), scratch_.File("missing"), scratch_.File("missing/child")}) {
        platform::Handle file;
        EXPECT_FALSE(platform::OpenFileForUpdating(path, file)) << path;
        EXPECT_FALSE(file.isOpen());
    }
    platform::Handle folder;
    EXPECT_FALSE(platform::OpenFileForUpdating(test::Utf8Of(scratch_.path()), folder))
        << "a folder";
    const platform::Handle closed;
    EXPECT_FALSE(platform::WriteFileAt(closed, 0, "x", 1));
}

}  // namespace
}  // namespace tessivo
