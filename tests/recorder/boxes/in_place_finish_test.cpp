// The finish in place on files FFmpeg wrote in fragments, read back with ffprobe against FFmpeg's
// own regular file of the same packets: every packet's times, size and keyframe flag, each
// stream's frame count and duration, and what is left at every step a killed host could stop at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "recorder/boxes/box_bytes.h"
#include "recorder/boxes/box_layout.h"
#include "recorder/boxes/in_place_finish.h"
#include "recorder/boxes/in_place_plan.h"
#include "support/media_tools.h"
#include "support/test_support.h"

namespace tessivo {
namespace {

using test::ScratchDir;
using Bytes = std::vector<std::uint8_t>;

// Fragments of about one second, as -frag_duration counts microseconds, so 2.5 s of media gives
// several. The refusal tests count on that, as they spoil the second moof by its index. With
// empty_moov the first moov describes the tracks but lists no samples; those are in the moof
// boxes.
const std::vector<std::string> kFragmentOptions = {
    "-movflags", "+empty_moov+delay_moov+default_base_moof", "-frag_duration", "1000000"};

// One kind of file to encode. The two flags choose which test sources go in and which encoders are
// named, so a shape with neither would leave FFmpeg without an input.
struct Shape {
    const char* name;
    const char* extension;
    bool picture;
    bool sound;
};

// The order matters: the tests below that are not parameterized pick shapes by index, 0 for
// picture and sound in mp4, 1 for mov and 2 for sound only. New shapes belong at the end.
const Shape kShapes[] = {
    {"Mp4", "mp4", true, true},
    {"Mov", "mov", true, true},
    {"M4a", "m4a", false, true},
    {"Mp4PictureOnly", "mp4", true, false},
};

// GoogleTest finds this by argument-dependent lookup and prints the name. Without it a failing
// parameter would be shown as the raw bytes of its pointers and flags.
void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// 2.5 s of a test pattern with B-frames and of a tone, as the library's FFmpeg encodes them: one
// thread, so that the same arguments give the same packets.
void Encode(const Shape& shape, const std::string& output, bool fragmented) {
    // FFmpeg applies an option to the next file named, so the order is fixed: inputs first, then
    // the options of the output, then its path. The picture goes in before the sound, which makes
    // it stream 0 wherever both exist.
    std::vector<std::string> arguments = {"-v", "error", "-y"};
    if (shape.picture) {
        for (const char* a : {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=30"})
            arguments.push_back(a);
    }
    if (shape.sound) {
        for (const char* a : {"-f", "lavfi", "-i", "sine=r=48000:f=440"}) arguments.push_back(a);
    }
    // Placed after the inputs, -t limits the output. Both lavfi sources run without end, so
    // nothing else would stop the encode.
    for (const char* a : {"-t", "2.5", "-threads", "1"}) arguments.push_back(a);
    if (shape.picture) {
        // A keyframe at least every 20 frames puts several among the 75 pictures (2.5 s at 30 a
        // second), so a lost or misplaced keyframe flag shows. B-frames make presentation and
        // decode times differ, so the two cannot be mixed up unnoticed.
        for (const char* a : {"-c:v", "libx264", "-g", "20", "-bf", "2"}) arguments.push_back(a);
    }
    if (shape.sound) {
        for (const char* a : {"-c:a", "aac"}) arguments.push_back(a);
    }
    if (fragmented)
        arguments.insert(arguments.end(), kFragmentOptions.begin(), kFragmentOptions.end());
    arguments.push_back(test::ToolPath(output));
    test::RunLibraryFfmpeg(arguments);
}

// What ffprobe reads of every packet and stream, each stream's packets together: the regular
// files of the two may interleave their streams' chunks differently. The movie's duration is
// left out: FFmpeg 4.1's own file gives a track with an edit the duration of all its media.
std::string Probe(const std::string& path) {
    std::istringstream lines(test::RunTool({"ffprobe", "-v", "error", "-show_entries",
                                            "packet=stream_index,pts,dts,duration,flags,size:"
                                            "stream=index,nb_frames,start_pts,duration_ts",
                                            "-of", "compact", test::ToolPath(path)}));
    std::vector<std::string> sorted;
    for (std::string line; std::getline(lines, line);) sorted.push_back(line);
    // The key is the start of a compact line: "packet|stream_index=0|" is exactly 22 characters,
    // so packets group by stream and come before the "stream|" lines. The sort has to be stable:
    // packets of one stream have equal keys, and their order in the file is part of what is
    // compared. A stream index of two digits would need a longer key.
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, 22) < b.substr(0, 22);
    });
    std::string text;
    for (const std::string& line : sorted) text += line + "\n";
    return text;
}

// The conversion ignores the newline after the number and throws if ffprobe printed no number,
// which fails the test.
double MovieSeconds(const std::string& path) {
    return std::stod(test::RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                    "-of", "csv=p=0", test::ToolPath(path)}));
}

// With -xerror FFmpeg gives up at an error, before the closing progress report, so finding
// progress=end tells a whole decode from one broken off. It does not tell how many frames were
// decoded; Probe compares those.
bool DecodesWithoutError(const std::string& path) {
    const std::string out =
        test::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", test::ToolPath(path),
                       "-progress", "pipe:1", "-f", "null", "-"});
    return out.find("progress=end") != std::string::npos;
}

// A file that cannot be opened reads as empty.
Bytes ReadBytes(const std::string& path) {
    std::ifstream file(test::PathOf(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// Truncation matters where one path is written again and again: a shorter state must not keep the
// tail of a longer one.
void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream file(test::PathOf(path), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A layout that cannot be read gives one made-up type, so a check for a last moov fails on it
// instead of passing over an empty list.
std::vector<std::string> TopLevelTypes(const Bytes& bytes) {
    std::vector<std::string> types;
    const MemorySource source(bytes);
    const auto boxes = TopLevelBoxes(source);
    if (!boxes) return {"unreadable"};
    for (const Box& box : *boxes) {
        // The type is a number with its first letter in the highest byte: 0x6D6F6F76 gives 'm',
        // 'o', 'o', 'v'. The array has no terminating zero, hence the explicit length of 4 below.
        const char type[4] = {char(box.type >> 24), char(box.type >> 16), char(box.type >> 8),
                              char(box.type)};
        types.emplace_back(type, 4);
    }
    return types;
}

bool Has(const std::vector<std::string>& types, const std::string& type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// Does to a buffer what a write at an offset does to a file: overwrites in place and grows the end
// if needed. Ten bytes at offset 100 of a 100-byte buffer make it 110 long. The resize comes first
// because it may move the storage and invalidate iterators.
void Apply(Bytes& bytes, const FileWrite& write) {
    if (bytes.size() < write.offset + write.bytes.size())
        bytes.resize(write.offset + write.bytes.size());
    std::copy(write.bytes.begin(), write.bytes.end(), bytes.begin() + std::ptrdiff_t(write.offset));
}

// The scratch directory is declared before the two paths because their initializers call it, and
// members are initialized in order of declaration.
class InPlaceFinishTest : public ::testing::TestWithParam<Shape> {
protected:
    ScratchDir scratch;
    std::string fragmented = scratch.File(std::string("take.") + GetParam().extension);
    std::string plain = scratch.File(std::string("plain.") + GetParam().extension);
};

TEST_P(InPlaceFinishTest, GivesTheRegularFileOfTheSamePackets) {
    Encode(GetParam(), fragmented, true);
    Encode(GetParam(), plain, false);
    // Taken before the finish, which changes this same file.
    const std::uint64_t fragmentedSize = ReadBytes(fragmented).size();
    ASSERT_EQ(FinishFragmentsInPlace(fragmented, {}), InPlaceFinish::Finished);
    const Bytes finished = ReadBytes(fragmented);
    const std::vector<std::string> types = TopLevelTypes(finished);
    EXPECT_FALSE(Has(types, "moof"));
    EXPECT_FALSE(Has(types, "mfra"));
    EXPECT_EQ(types.back(), "moov");
    // Only the index was added: the media stayed where it was.
    EXPECT_LT(finished.size() - fragmentedSize, 64u * 1024);
    EXPECT_EQ(Probe(fragmented), Probe(plain));
    // The margin is a little more than one AAC frame, 1024 / 48000 = 0.0213 s, and less than one
    // picture, 0.0333 s, so a picture too many or too few in the duration would show.
    EXPECT_NEAR(MovieSeconds(fragmented), MovieSeconds(plain), 0.025);
    EXPECT_TRUE(DecodesWithoutError(fragmented));
}

// After each write the finish makes, the file plays whole: as the fragmented file until the
// first moov is hidden, as the regular one from then.
TEST_P(InPlaceFinishTest, PlaysWholeAfterEveryWrite) {
    Encode(GetParam(), fragmented, true);
    Encode(GetParam(), plain, false);
    const std::string expected = Probe(plain);
    Bytes bytes = ReadBytes(fragmented);
    const MemorySource source(bytes);
    // Planned once, from the untouched file. The writes are then applied to the buffer one at a
    // time, in an order that is itself under test.
    const std::optional<InPlacePlan> plan = PlanInPlaceFinish(source, {});
    ASSERT_TRUE(plan);
    const std::string step = scratch.File(std::string("step.") + GetParam().extension);
    const auto expectPlays = [&](const Bytes& state, const std::string& what) {
        WriteBytes(step, state);
        EXPECT_TRUE(DecodesWithoutError(step)) << what;
    };
    Bytes halfAppended = bytes;
    // A host killed in the middle of the append: the first half of the new index lies at its final
    // offset and the file ends inside it. The old moov and the fragments are untouched, so a
    // reader must still get through.
    Apply(halfAppended,
          {plan->appended.offset,
           Bytes(plan->appended.bytes.begin(),
                 plan->appended.bytes.begin() + std::ptrdiff_t(plan->appended.bytes.size() / 2))});
    expectPlays(halfAppended, "half the index appended");
    Apply(bytes, plan->appended);
    expectPlays(bytes, "the index appended");
    Apply(bytes, plan->hideFragments);
    expectPlays(bytes, "the fragments hidden");
    // The brand is a separate, optional write. The state without it was decoded just above, and
    // the packet comparison follows once it is in.
    if (plan->brand) Apply(bytes, *plan->brand);
    WriteBytes(step, bytes);
    EXPECT_EQ(Probe(step), expected) << "the fragments hidden";
    for (std::size_t i = 0; i < plan->freeBoxes.size(); ++i) {
        Apply(bytes, plan->freeBoxes[i]);
        // One check in the middle stands for the whole loop, as a check starts a process. With
        // four boxes it runs at i = 2, after the third is written; with one box, at i = 0.
        if (i == plan->freeBoxes.size() / 2) expectPlays(bytes, "half the fragments freed");
    }
    // This has to come last. Until now one large free box covers the old fragments, and readers
    // skip it whole; shrinking it sooner would bring moof boxes not yet freed back to the top
    // level.
    Apply(bytes, plan->shrink);
    WriteBytes(step, bytes);
    EXPECT_EQ(Probe(step), expected) << "finished";
}

// GoogleTest builds the test names from these, so shape names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, InPlaceFinishTest, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessivo

namespace tessivo {
namespace {

// Reads `count` bytes, at most 8, which must lie inside the buffer. The bytes 00 00 01 F4 give
// 500.
std::uint64_t BigEndianAt(const Bytes& bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | bytes[at + i];
    return value;
}

// Overwrites `count` bytes and leaves the buffer's length alone, so box offsets found earlier stay
// valid. Higher bits that do not fit are dropped. For 0x1234 in 4 bytes the shifts are 24, 16, 8
// and 0, giving 00 00 12 34.
void PutBigEndian(Bytes& bytes, std::size_t at, std::uint64_t value, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        bytes[at + i] = std::uint8_t(value >> (8 * (count - 1 - i)));
}

// The children of the box at `box` (a whole box of `bytes`), their offsets from the file's start.
std::vector<Box> ChildrenAt(const Bytes& bytes, const Box& box) {
    // The parser sees just the payload and counts from its start, so the payload's offset is added
    // back below: in a box at 1000 with an 8-byte header, a child at 0 is placed at 1008. A
    // payload that cannot be read gives no children.
    const auto children =
        ChildBoxes(std::span(bytes).subspan(box.payloadOffset(), box.payloadSize()));
    std::vector<Box> placed = children.value_or(std::vector<Box>{});
    for (Box& child : placed) child.offset += box.payloadOffset();
    return placed;
}

std::vector<Box> TopLevel(const Bytes& bytes) {
    const MemorySource source(bytes);
    return TopLevelBoxes(source).value_or(std::vector<Box>{});
}

// In file order, so index 0 is the earliest fragment and back() the last.
std::vector<Box> Fragments(const Bytes& bytes) {
    std::vector<Box> moofs;
    for (const Box& box : TopLevel(bytes)) {
        if (box.type == FourCc("moof")) moofs.push_back(box);
    }
    return moofs;
}

// The pointer leads into the vector passed in. Callers that pass a temporary copy the box, or read
// its offset, within the same expression; a pointer kept longer would dangle.
const Box* Child(const std::vector<Box>& boxes, const char* type) {
    return FindBox(boxes, FourCc(type));
}

// Holds one good fragmented file in memory. Each case changes a copy of it, so cases do not build
// on one another and their order is free.
class InPlaceRefusalTest : public ::testing::Test {
protected:
    void SetUp() override {
        Encode(kShapes[0], fragmented, true);
        bytes = ReadBytes(fragmented);
    }

    // The file `change` makes stays exactly as it is.
    void ExpectLeftAsItIs(const char* what, const std::function<void(Bytes&)>& change) {
        SCOPED_TRACE(what);
        Bytes changed = bytes;
        change(changed);
        WriteBytes(fragmented, changed);
        EXPECT_EQ(FinishFragmentsInPlace(fragmented, {}), InPlaceFinish::LeftFragmented);
        // The result alone would not show a write made before the refusal, so the whole file is
        // compared too.
        EXPECT_TRUE(ReadBytes(fragmented) == changed);
    }

    ScratchDir scratch;
    std::string fragmented = scratch.File("take.mp4");
    Bytes bytes;
};

// A file the finish cannot read whole stays as FFmpeg left it, which plays as its fragments.
TEST_F(InPlaceRefusalTest, LeavesAFileItCannotReadWholeAsItIs) {
    ExpectLeftAsItIs("the last fragment cut short", [](Bytes& b) { b.resize(b.size() - 100); });
    ExpectLeftAsItIs("a moof claiming past the file's end", [](Bytes& b) {
        // The size field is the first 4 bytes of a box. This moof does not start at 0, so a size
        // equal to the whole file's must end past it.
        PutBigEndian(b, std::size_t(Fragments(b)[1].offset), b.size(), 4);
    });
    ExpectLeftAsItIs("a traf claiming past its moof", [](Bytes& b) {
        const Box moof = Fragments(b)[0];
        const Box traf = *Child(ChildrenAt(b, moof), "traf");
        // The traf starts after the moof's header, so the moof's own size reaches beyond the
        // moof's end.
        PutBigEndian(b, std::size_t(traf.offset), moof.size, 4);
    });
    ExpectLeftAsItIs("a fragment of a track the moov has not", [](Bytes& b) {
        const Box traf = *Child(ChildrenAt(b, Fragments(b)[1]), "traf");
        // In a tfhd the track ID follows the 4 bytes of version and flags. The file has two
        // tracks, and 9 is the ID of neither.
        PutBigEndian(b, std::size_t(Child(ChildrenAt(b, traf), "tfhd")->payloadOffset() + 4), 9, 4);
    });
    ExpectLeftAsItIs("samples claiming more than their mdat holds", [](Bytes& b) {
        const Box traf = *Child(ChildrenAt(b, Fragments(b).back()), "traf");
        const Box trun = *Child(ChildrenAt(b, traf), "trun");
        // The count of samples follows the version and flags.
        const std::size_t count = std::size_t(trun.payloadOffset() + 4);
        // Just the count changes; the trun's size and the mdat stay as they were, so the boxes
        // still nest correctly and the count itself has to be checked.
        PutBigEndian(b, count, BigEndianAt(b, count, 4) + 1000000, 4);
    });
    ExpectLeftAsItIs("a sample outside every mdat", [](Bytes& b) {
        for (const Box& box : TopLevel(b)) {
            if (box.type == FourCc("mdat")) {
                // The type follows the 4-byte size. With the size kept, the top level still reads
                // whole, but the samples of this mdat now point into a free box. One such box is
                // enough, so the loop stops.
                PutBigEndian(b, std::size_t(box.offset + 4), FourCc("free"), 4);
                break;
            }
        }
    });
    // This case writes and finishes the file itself, then hands the finished bytes back, so the
    // helper runs a second finish on them. That one must report LeftFragmented and change nothing.
    ExpectLeftAsItIs("no fragments: a file finished already", [&](Bytes& b) {
        WriteBytes(fragmented, b);
        ASSERT_EQ(FinishFragmentsInPlace(fragmented, {}), InPlaceFinish::Finished);
        b = ReadBytes(fragmented);
    });
}

// A track whose first fragment starts after 0, as a file cut from a longer recording has it,
// starts after an empty edit of that length.
TEST(InPlaceStartTest, AFirstFragmentAfterZeroStartsAfterAnEmptyEdit) {
    ScratchDir scratch;
    const std::string path = scratch.File("part.mp4");
    Encode(kShapes[0], path, true);
    Bytes bytes = ReadBytes(path);
    const std::string unshifted = scratch.File("whole.mp4");
    // The copy with its original times, finished as well, gives the frame counts to compare with.
    WriteBytes(unshifted, bytes);
    ASSERT_EQ(FinishFragmentsInPlace(unshifted, {}), InPlaceFinish::Finished);
    // Each track's time scale, by track ID.
    std::map<std::uint64_t, std::uint64_t> timeScales;
    for (const Box& top : TopLevel(bytes)) {
        if (top.type != FourCc("moov")) continue;
        for (const Box& trak : ChildrenAt(bytes, top)) {
            if (trak.type != FourCc("trak")) continue;
            const std::vector<Box> inTrak = ChildrenAt(bytes, trak);
            // In a version 0 tkhd the track ID comes after version and flags and two 4-byte dates,
            // 4 + 4 + 4 = 12 bytes in. The time scale has the same place in a version 0 mdhd.
            const std::uint64_t id =
                BigEndianAt(bytes, std::size_t(Child(inTrak, "tkhd")->payloadOffset() + 12), 4);
            const Box mdhd = *Child(ChildrenAt(bytes, *Child(inTrak, "mdia")), "mdhd");
            timeScales[id] = BigEndianAt(bytes, std::size_t(mdhd.payloadOffset() + 12), 4);
        }
    }
    // Guards the shift below too: looking up an ID missing from the map would insert a time scale
    // of 0 and leave that track where it was.
    ASSERT_EQ(timeScales.size(), 2u);
    constexpr std::uint64_t kStartSeconds = 3;
    for (const Box& moof : Fragments(bytes)) {
        for (const Box& traf : ChildrenAt(bytes, moof)) {
            if (traf.type != FourCc("traf")) continue;
            const std::vector<Box> inTraf = ChildrenAt(bytes, traf);
            const std::uint64_t id =
                BigEndianAt(bytes, std::size_t(Child(inTraf, "tfhd")->payloadOffset() + 4), 4);
            const Box tfdt = *Child(inTraf, "tfdt");
            // The first payload byte is the version: 1 stores the decode time in 8 bytes, 0 in 4.
            // The field is rewritten at its own width, so no box changes size.
            const std::size_t wide = bytes[std::size_t(tfdt.payloadOffset())] == 1 ? 8 : 4;
            const std::size_t at = std::size_t(tfdt.payloadOffset() + 4);
            // Decode times count in the track's own time scale. At 48000 units a second, 3 s adds
            // 144000. Every fragment of a track moves by the same amount, which keeps the
            // distances between them.
            PutBigEndian(bytes, at, BigEndianAt(bytes, at, wide) + kStartSeconds * timeScales[id],
                         wide);
        }
    }
    WriteBytes(path, bytes);
    const auto starts = [](const std::string& file) {
        std::vector<double> seconds;
        std::istringstream lines(test::RunTool({"ffprobe", "-v", "error", "-show_entries",
                                                "stream=start_time", "-of", "csv=p=0",
                                                test::ToolPath(file)}));
        // Reading stops at the first word that is not a number, such as N/A, so the callers check
        // the count before they index.
        for (double start = 0; lines >> start;) seconds.push_back(start);
        return seconds;
    };
    // Each stream starts where the fragmented file presents it: the picture 3 s later, the sound
    // with what its edit skipped at the start now its own (a part's sound, not priming).
    const std::vector<double> fragmentedStarts = starts(path);
    ASSERT_EQ(fragmentedStarts.size(), 2u);
    // Checks the edited file itself before the finish is judged by it. These starts must be read
    // first, as the finish rewrites the same path.
    EXPECT_DOUBLE_EQ(fragmentedStarts[0], 3.0);
    ASSERT_EQ(FinishFragmentsInPlace(path, {}), InPlaceFinish::Finished);
    const auto streams = [](const std::string& file) {
        return test::RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=nb_frames", "-of",
                              "csv=p=0", test::ToolPath(file)});
    };
    // Frame counts alone, since the times differ by the shift.
    EXPECT_EQ(streams(path), streams(unshifted));
    const std::vector<double> finishedStarts = starts(path);
    ASSERT_EQ(finishedStarts.size(), 2u);
    for (std::size_t stream = 0; stream < 2; ++stream) {
        EXPECT_NEAR(finishedStarts[stream], fragmentedStarts[stream], 0.001) << stream;
    }
    // The empty edit counts towards the movie's length.
    EXPECT_NEAR(MovieSeconds(path), 3 + 2.5, 0.05);
    EXPECT_TRUE(DecodesWithoutError(path));
}

}  // namespace
}  // namespace tessivo

namespace tessivo {
namespace {

// Times are in seconds, as ffprobe prints them, while the marks given to the finish are in
// microseconds.
struct ReadChapter {
    double start = 0;
    double end = 0;
    std::string title;
};

// With section names and keys turned off, a chapter is one line such as 0.000000|0.900000|Opening.
// The title takes the rest of the line after the second bar.
std::vector<ReadChapter> ChaptersOf(const std::string& path) {
    std::istringstream lines(test::RunTool(
        {"ffprobe", "-v", "error", "-show_chapters", "-of", "compact=p=0:nk=1", "-show_entries",
         "chapter=start_time,end_time:chapter_tags=title", test::ToolPath(path)}));
    std::vector<ReadChapter> chapters;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string start, end, title;
        std::getline(fields, start, '|');
        std::getline(fields, end, '|');
        std::getline(fields, title);
        chapters.push_back({std::stod(start), std::stod(end), title});
    }
    return chapters;
}

// The marks become chapters that FFmpeg reads from the QuickTime chapter track and from Nero's
// list alike, once each: in the order of their times, each until the next and the last until
// the end; a mark past the end has none.
TEST(InPlaceChaptersTest, FfmpegReadsEachMarkOnceAtItsTime) {
    constexpr double kFrame = 1.0 / 30;
    struct Case {
        const char* name;
        Shape shape;
        std::vector<ChapterMark> marks;
        std::vector<ReadChapter> expected;
    };
    // In the first case the mark at 9 s lies past the 2.5 s of media, so four marks give three
    // chapters, sorted by time. In the second, nothing is expected before 0.5 s: no chapter is
    // made up for the start.
    const std::vector<Case> cases = {
        {"from the start, given out of order",
         kShapes[0],
         {{0, "Opening"},
          {1'800'000, "Finale"},
          {900'000, "Middle \xc3\xa9t\xc3\xa9"},
          {9'000'000, "after the end"}},
         {{0, 0.9, "Opening"}, {0.9, 1.8, "Middle \xc3\xa9t\xc3\xa9"}, {1.8, 2.5, "Finale"}}},
        {"the first after the start",
         kShapes[1],
         {{500'000, "Later"}, {2'000'000, "Last"}},
         {{0.5, 2.0, "Later"}, {2.0, 2.5, "Last"}}},
        {"sound only", kShapes[2], {{1'250'000, "Half"}}, {{1.25, 2.5, "Half"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch;
        const std::string path = scratch.File(std::string("take.") + c.shape.extension);
        Encode(c.shape, path, true);
        ASSERT_EQ(FinishFragmentsInPlace(path, c.marks), InPlaceFinish::Finished);
        const std::vector<ReadChapter> chapters = ChaptersOf(path);
        // A mark read from both chapter lists would double the count. It also keeps the indexing
        // below in range.
        ASSERT_EQ(chapters.size(), c.expected.size());
        for (std::size_t i = 0; i < chapters.size(); ++i) {
            EXPECT_EQ(chapters[i].title, c.expected[i].title);
            EXPECT_NEAR(chapters[i].start, c.expected[i].start, kFrame) << c.expected[i].title;
            // Ends get more room because the last one follows the media's end, and sound comes in
            // whole frames: 2.5 s is 120000 samples, which takes 118 frames of 1024, or 2.517 s.
            EXPECT_NEAR(chapters[i].end, c.expected[i].end, 0.05) << c.expected[i].title;
        }
        EXPECT_TRUE(DecodesWithoutError(path));
        // The chapters must not lengthen the movie, even with a mark given at 9 s.
        EXPECT_NEAR(MovieSeconds(path), 2.5, 0.05);
    }
}

}  // namespace
}  // namespace tessivo
