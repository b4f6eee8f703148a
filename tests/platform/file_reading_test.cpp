// Reading a file the host names, byte for byte, while others may still be writing or removing it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace tessivo {
namespace {

using test::PathOf;

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(PathOf(path), std::ios::binary) << bytes;
}

// Reads the rest of the file through chunks of `chunk` bytes.
std::string ReadRest(const platform::Handle& file, std::uint32_t chunk) {
    std::string bytes;
    std::string buffer(chunk, '\0');
    std::uint32_t got = 0;
    while (platform::ReadFromFile(file, buffer.data(), chunk, got) && got > 0) {
        bytes.append(buffer, 0, got);
    }
    return bytes;
}

class FileReadingTest : public ::testing::Test {
protected:
    test::ScratchDir scratch_;
};

TEST_F(FileReadingTest, BytesArriveUnchangedThroughAnyChunkSize) {
    std::string bytes = "FLV\x01\r\n\x1a\r\r\n";
    bytes += std::string(1, '\0') + std::string(70000, '\x1a') + "\n\r";
    const std::string path = scratch_.File("relay ünï €.flv");
    WriteFile(path, bytes);
    for (std::uint32_t chunk : {1u, 7u, 65536u, 1u << 20}) {
        platform::Handle file;
        ASSERT_TRUE(platform::OpenFileForReading(path, file)) << chunk;
        EXPECT_EQ(ReadRest(file, chunk), bytes) << chunk;
        EXPECT_TRUE(file.Close());
    }
}

TEST_F(FileReadingTest, AnEmptyFileReadsAsItsEnd) {
    const std::string path = scratch_.File("empty");
    WriteFile(path, "");
    platform::Handle file;
    ASSERT_TRUE(platform::OpenFileForReading(path, file));
    char byte = 0;
    std::uint32_t got = 99;
    EXPECT_TRUE(platform::ReadFromFile(file, &byte, 1, got));
    EXPECT_EQ(got, 0u);
    file.Close();
}

TEST_F(FileReadingTest, WhatIsNoReadableFileIsRefused) {
    for (const std::string& path :
         {std::string(), scratch_.File("missing"), scratch_.File("missing/child")}) {
        platform::Handle file;
        EXPECT_FALSE(platform::OpenFileForReading(path, file)) << path;
        EXPECT_FALSE(file.isOpen());
    }
    // A folder may open, but it never reads as a file.
    platform::Handle folder;
    if (platform::OpenFileForReading(test::Utf8Of(scratch_.path()), folder)) {
        char byte = 0;
        std::uint32_t got = 0;
        EXPECT_FALSE(platform::ReadFromFile(folder, &byte, 1, got));
        folder.Close();
    }
}

TEST_F(FileReadingTest, AFileStillOpenForWritingCanBeReadAndRemovedWhileRead) {
    const std::string path = scratch_.File("growing.flv");
    std::ofstream writer(PathOf(path), std::ios::binary);
    writer << "first" << std::flush;
    platform::Handle file;
    ASSERT_TRUE(platform::OpenFileForReading(path, file)) << "the writer must not keep us out";
    writer << " second" << std::flush;
    writer.close();
    // The host may delete or replace a file while a send still reads it.
    std::error_code error;
    EXPECT_TRUE(std::filesystem::remove(PathOf(path), error)) << error.message();
    EXPECT_EQ(ReadRest(file, 4), "first second");
    file.Close();
}

}  // namespace
}  // namespace tessivo
