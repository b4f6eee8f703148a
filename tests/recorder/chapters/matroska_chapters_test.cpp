// Chapters added to Matroska and WebM files that the library's FFmpeg wrote as a recording's are
// (FFmpeg 5.1 here, 4.1 in the Windows suite): read back by ffprobe and MKVToolNix, the file after
// each of the three writes still read whole, and files the editor cannot read whole left byte for
// byte as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/chapter_readers.h"
#include "e2e/ffprobe.h"
#include "platform/platform.h"
#include "recorder/chapters/ebml.h"
#include "recorder/chapters/matroska_chapters.h"
#include "support/media_tools.h"
#include "support/test_support.h"

namespace tessivo {
namespace {

using test::PathOf;

struct Container {
    const char* extension;
    const char* videoEncoder;
    const char* audioEncoder;
};

// gtest's own printing would read the struct's padding.
void PrintTo(const Container& container, std::ostream* out) { *out << container.extension; }

const Container kContainers[] = {
    {"mkv", "libx264", "aac"},
    {"webm", "libvpx-vp9", "libopus"},
};

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(PathOf(path), std::ios::binary | std::ios::trunc) << bytes;
}

const std::vector<ChapterMark> kMarks = {
    {0, "Chapter 1"}, {1'000'000, "Zwischenspiel ünï 章"}, {1'500'000, "Chapter 3"}};

class MatroskaChaptersTest : public ::testing::TestWithParam<Container> {
protected:
    // Two seconds of picture and sound, with the options the recorder gives these containers.
    static void SetUpTestSuite() {
        for (const Container& container : kContainers) {
            const std::string path = Scratch().File(std::string("made.") + container.extension);
            test::RunLibraryFfmpeg({"-nostdin",
                                    "-v",
                                    "error",
                                    "-y",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "testsrc=size=64x48:rate=30",
                                    "-f",
                                    "lavfi",
                                    "-i",
                                    "sine=r=48000",
                                    "-t",
                                    "2",
                                    "-c:v",
                                    container.videoEncoder,
                                    "-c:a",
                                    container.audioEncoder,
                                    "-cluster_time_limit",
                                    "1000",
                                    "-flush_packets",
                                    "1",
                                    path});
        }
    }

    static test::ScratchDir& Scratch() {
        static test::ScratchDir scratch;
        return scratch;
    }

    // A copy of the made file of the test's container, to edit.
    std::string Copy(const std::string& name = "edited") const {
        const std::string made = Scratch().File(std::string("made.") + GetParam().extension);
        const std::string path = scratch_.File(name + "." + GetParam().extension);
        WriteBytes(path, test::ReadWholeFile(made));
        return path;
    }

    test::ScratchDir scratch_;
};

TEST_P(MatroskaChaptersTest, BothReadersFindEachNameAtItsTime) {
    const std::string path = Copy();
    const std::vector<std::string> packets = test::VideoPacketDigests(path);
    ASSERT_FALSE(packets.empty()) << "FFmpeg made no file";
    ASSERT_TRUE(WriteMatroskaChapters(path, kMarks));

    const std::vector<test::ProbedChapter> probed = test::ProbeChapters(path);
    ASSERT_EQ(probed.size(), kMarks.size());
    for (std::size_t i = 0; i < kMarks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(probed[i].title, kMarks[i].name);
        EXPECT_NEAR(probed[i].startSeconds, double(kMarks[i].timeUs) / 1e6, 1e-6);
        // Each ends where the next begins, the last where the file does.
        const double end = i + 1 < kMarks.size() ? double(kMarks[i + 1].timeUs) / 1e6 : 2.0;
        EXPECT_NEAR(probed[i].endSeconds, end, 0.05);
    }
    EXPECT_EQ(test::VideoPacketDigests(path), packets);
    if (!test::MkvToolNixPresent()) GTEST_SKIP() << "MKVToolNix is not installed";
    EXPECT_TRUE(test::MkvmergeRecognizes(path));
    const std::vector<test::ExtractedChapter> extracted = test::ExtractChapters(path);
    ASSERT_EQ(extracted.size(), kMarks.size());
    for (std::size_t i = 0; i < kMarks.size(); ++i) {
        EXPECT_EQ(extracted[i].name, kMarks[i].name);
        EXPECT_NEAR(extracted[i].startSeconds, double(kMarks[i].timeUs) / 1e6, 0.001);
    }
}

// A host that ends between two writes leaves the file as the writes before made it: every state
// reads whole, the pictures unchanged, and only the last has chapters.
TEST_P(MatroskaChaptersTest, TheFileReadsWholeAfterEachWrite) {
    const std::string path = Copy();
    const std::vector<std::string> packets = test::VideoPacketDigests(path);
    ASSERT_FALSE(packets.empty()) << "FFmpeg made no file";
    std::vector<FileWrite> writes;
    {
        platform::Handle file;
        ASSERT_TRUE(platform::OpenFileForReading(path, file));
        auto planned = PlanMatroskaChapters(file, kMarks);
        ASSERT_TRUE(planned);
        writes = std::move(*planned);
    }
    ASSERT_EQ(writes.size(), 3u);
    for (std::size_t step = 0; step < writes.size(); ++step) {
        SCOPED_TRACE(step);
        platform::Handle file;
        ASSERT_TRUE(platform::OpenFileForUpdating(path, file));
        ASSERT_TRUE(platform::WriteFileAt(file, writes[step].offset, writes[step].bytes.data(),
                                          std::uint32_t(writes[step].bytes.size())));
        file.Close();
        EXPECT_EQ(test::VideoPacketDigests(path), packets);
        EXPECT_EQ(test::ProbeChapters(path).size(), step + 1 == writes.size() ? kMarks.size() : 0u);
        if (test::MkvToolNixPresent()) {
            EXPECT_TRUE(test::MkvmergeRecognizes(path));
        }
    }
}

// A second edit finds the chapters of the first and leaves them alone.
TEST_P(MatroskaChaptersTest, AFileWithChaptersIsLeftAsItIs) {
    const std::string path = Copy();
    ASSERT_TRUE(WriteMatroskaChapters(path, kMarks));
    const std::string once = test::ReadWholeFile(path);
    const std::vector<ChapterMark> again = {{0, "again"}};
    EXPECT_FALSE(WriteMatroskaChapters(path, again));
    EXPECT_EQ(test::ReadWholeFile(path), once);
    EXPECT_EQ(test::ProbeChapters(path).size(), kMarks.size());
}

std::span<const std::uint8_t> BytesFrom(const std::string& bytes, std::size_t at) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, bytes.size() - at};
}

// The element whose ID (as written) is found last in the file, or first.
struct Found {
    std::size_t at = 0;
    ebml::ElementHeader header;
};
Found Element(const std::string& bytes, std::string_view id, bool last = false) {
    const std::size_t at = last ? bytes.rfind(id) : bytes.find(id);
    return {at, ebml::ReadHeader(BytesFrom(bytes, at)).value()};
}

// `bytes` with the element's size field written anew, as long as it was.
std::string WithSize(std::string bytes, const Found& element, std::uint64_t size) {
    std::vector<std::uint8_t> field;
    ebml::PutSize(field, size, element.header.sizeBytes);
    const std::size_t sizeAt = element.at + element.header.headerBytes - element.header.sizeBytes;
    return bytes.replace(sizeAt, field.size(), reinterpret_cast<const char*>(field.data()),
                         field.size());
}

const std::string_view kSegmentId("\x18\x53\x80\x67", 4);
const std::string_view kSeekHeadId("\x11\x4D\x9B\x74", 4);
const std::string_view kCuesId("\x1C\x53\xBB\x6B", 4);

// Where the Void after the SeekHead begins, and its length.
Found RoomAfterSeekHead(const std::string& bytes) {
    const Found seekHead = Element(bytes, kSeekHeadId);
    const std::size_t at = seekHead.at + seekHead.header.headerBytes + seekHead.header.size;
    return {at, ebml::ReadHeader(BytesFrom(bytes, at)).value()};
}

TEST_P(MatroskaChaptersTest, AFileThatDoesNotReadWholeIsLeftByteForByte) {
    const std::string made = test::ReadWholeFile(Copy("made"));
    ASSERT_NE(made.find(kSeekHeadId), std::string::npos) << "FFmpeg made no file";
    ASSERT_EQ(RoomAfterSeekHead(made).header.id, ebml::kVoid);
    struct Case {
        const char* name;
        std::function<std::string(std::string)> spoil;
    };
    const Case cases[] = {
        {"empty", [](std::string) { return std::string(); }},
        {"not EBML", [](std::string) { return std::string("RIFF\x10\0\0\0WAVEfmt ", 16); }},
        {"another document type",
         [](std::string b) {
             const std::size_t at = b.find("matroska");
             return b.replace(at != std::string::npos ? at : b.find("webm"), 4, "qxyz");
         }},
        {"cut inside the EBML header", [](std::string b) { return b.substr(0, 10); }},
        {"cut short by a byte", [](std::string b) { return b.substr(0, b.size() - 1); }},
        {"a byte after the Segment", [](std::string b) { return b + '\0'; }},
        {"the Segment's size unknown",
         [](std::string b) {
             const Found segment = Element(b, kSegmentId);
             return WithSize(b, segment, (std::uint64_t{1} << (7 * segment.header.sizeBytes)) - 1);
         }},
        {"the Segment's size past the file",
         [](std::string b) { return WithSize(b, Element(b, kSegmentId), b.size()); }},
        {"the last element's size past the Segment",
         [](std::string b) {
             const Found cues = Element(b, kCuesId, true);
             return WithSize(b, cues, cues.header.size + 1);
         }},
        {"the last element's size a byte short",
         [](std::string b) {
             const Found cues = Element(b, kCuesId, true);
             return WithSize(b, cues, cues.header.size - 1);
         }},
        {"a malformed ID after the SeekHead",
         [](std::string b) {
             b[RoomAfterSeekHead(b).at] = '\0';
             return b;
         }},
        {"no Void after the SeekHead",
         [](std::string b) {
             b[RoomAfterSeekHead(b).at] = '\xEA';
             return b;
         }},
        {"a Void of two bytes after the SeekHead",
         [](std::string b) {
             const Found room = RoomAfterSeekHead(b);
             std::vector<std::uint8_t> split;
             ebml::PutVoidHeader(split, 2);
             ebml::PutId(split, 0xEA);
             ebml::PutSize(split, room.header.headerBytes + room.header.size - 2 - 9, 8);
             return b.replace(room.at, split.size(), reinterpret_cast<const char*>(split.data()),
                              split.size());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string spoiled = c.spoil(made);
        const std::string path = scratch_.File(std::string("spoiled.") + GetParam().extension);
        WriteBytes(path, spoiled);
        EXPECT_FALSE(WriteMatroskaChapters(path, kMarks));
        EXPECT_EQ(test::ReadWholeFile(path), spoiled);
    }
    EXPECT_FALSE(WriteMatroskaChapters(scratch_.File("missing.mkv"), kMarks));
}

// Every byte of the file's top level spoiled in turn (the headers, the SeekHead, the Info and
// the Tracks): the editor refuses the file and leaves it as it was, or reads it and adds its
// chapters, never reading outside it.
TEST_P(MatroskaChaptersTest, AnyByteOfTheHeadSpoiledIsRefusedOrRead) {
    const std::string made = test::ReadWholeFile(Copy("made"));
    ASSERT_GT(made.size(), 1024u) << "FFmpeg made no file";
    const std::string path = scratch_.File(std::string("spoiled.") + GetParam().extension);
    int refused = 0;
    for (std::size_t at = 0; at < 1024; ++at) {
        std::string spoiled = made;
        spoiled[at] = char(spoiled[at] ^ 0xFF);
        WriteBytes(path, spoiled);
        if (WriteMatroskaChapters(path, kMarks)) continue;
        ++refused;
        ASSERT_EQ(test::ReadWholeFile(path), spoiled) << "byte " << at;
    }
    EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Containers, MatroskaChaptersTest, ::testing::ValuesIn(kContainers),
                         [](const auto& info) { return std::string(info.param.extension); });

// The Void that fills the SeekHead's room takes every byte count but one, its header's size
// field one byte longer where one byte cannot say the rest.
TEST(EbmlTest, AVoidHeaderAccountsForEveryByteOfTheRoom) {
    for (std::uint64_t room : {0u, 1u, 2u, 9u, 128u, 129u, 130u, 16385u, 16386u}) {
        SCOPED_TRACE(room);
        std::vector<std::uint8_t> header;
        const bool made = ebml::PutVoidHeader(header, room);
        ASSERT_EQ(made, room != 1);
        if (room < 2) continue;
        header.resize(std::size_t(room), 0);
        const auto read = ebml::ReadHeader(header);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->id, ebml::kVoid);
        EXPECT_EQ(read->headerBytes + read->size, room);
    }
}

TEST(EbmlTest, SizesReadBackAsWrittenAndAllOnesIsUnknown) {
    for (std::uint64_t size : {0ull, 126ull, 127ull, 16382ull, 16383ull, (1ull << 56) - 2}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> bytes;
        ebml::PutId(bytes, ebml::kChapters);
        ebml::PutSize(bytes, size);
        bytes.push_back(0);
        const auto read = ebml::ReadHeader(bytes);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->id, ebml::kChapters);
        EXPECT_EQ(read->size, size);
    }
    const std::uint8_t unknown[] = {0xEC, 0xFF};
    EXPECT_FALSE(ebml::ReadHeader(unknown));
    const std::uint8_t noMarker[] = {0x00, 0x81};
    EXPECT_FALSE(ebml::ReadHeader(noMarker));
}

TEST(EbmlTest, TheChecksumIsZlibsCrc32) {
    const std::string text = "123456789";
    EXPECT_EQ(ebml::Crc32({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}),
              0xCBF43926u);
}

}  // namespace
}  // namespace tessivo
