// The finish in place on files FFmpeg wrote in fragments, read back with ffprobe against FFmpeg's
// own regular file of the same packets: every packet's times, size and keyframe flag, each
// stream's frame count and duration, and what is left at every step a killed host could stop at.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <algorithm>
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

const std::vector<std::string> kFragmentOptions = {
    "-movflags", "+empty_moov+delay_moov+default_base_moof", "-frag_duration", "1000000"};

struct Shape {
    const char* name;
    const char* extension;
    bool picture;
    bool sound;
};

const Shape kShapes[] = {
    {"Mp4", "mp4", true, true},
    {"Mov", "mov", true, true},
    {"M4a", "m4a", false, true},
    {"Mp4PictureOnly", "mp4", true, false},
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// 2.5 s of a test pattern with B-frames and of a tone, as the library's FFmpeg encodes them: one
// thread, so that the same arguments give the same packets.
void Encode(const Shape& shape, const std::string& output, bool fragmented) {
    std::vector<std::string> arguments = {"-v", "error", "-y"};
    if (shape.picture) {
        for (const char* a : {"-f", "lavfi", "-i", "testsrc2=s=160x120:r=30"}) arguments.push_back(a);
    }
    if (shape.sound) {
        for (const char* a : {"-f", "lavfi", "-i", "sine=r=48000:f=440"}) arguments.push_back(a);
    }
    for (const char* a : {"-t", "2.5", "-threads", "1"}) arguments.push_back(a);
    if (shape.picture) {
        for (const char* a : {"-c:v", "libx264", "-g", "20", "-bf", "2"}) arguments.push_back(a);
    }
    if (shape.sound) {
        for (const char* a : {"-c:a", "aac"}) arguments.push_back(a);
    }
    if (fragmented) arguments.insert(arguments.end(), kFragmentOptions.begin(), kFragmentOptions.end());
    arguments.push_back(test::ToolPath(output));
    test::RunLibraryFfmpeg(arguments);
}

// What ffprobe reads of every packet and stream, each stream's packets together: the regular
// files of the two may interleave their streams' chunks differently. The movie's duration is
// left out: FFmpeg 4.1's own file gives a track with an edit the duration of all its media.
std::string Probe(const std::string& path) {
    std::istringstream lines(test::RunTool(
        {"ffprobe", "-v", "error", "-show_entries",
         "packet=stream_index,pts,dts,duration,flags,size:"
         "stream=index,nb_frames,start_pts,duration_ts",
         "-of", "compact", test::ToolPath(path)}));
    std::vector<std::string> sorted;
    for (std::string line; std::getline(lines, line);) sorted.push_back(line);
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return a.substr(0, 22) < b.substr(0, 22);
    });
    std::string text;
    for (const std::string& line : sorted) text += line + "\n";
    return text;
}

double MovieSeconds(const std::string& path) {
    return std::stod(test::RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                    "-of", "csv=p=0", test::ToolPath(path)}));
}

bool DecodesWithoutError(const std::string& path) {
    const std::string out = test::RunTool({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i",
                                           test::ToolPath(path), "-progress", "pipe:1", "-f",
                                           "null", "-"});
    return out.find("progress=end") != std::string::npos;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream file(test::PathOf(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream file(test::PathOf(path), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::string> TopLevelTypes(const Bytes& bytes) {
    std::vector<std::string> types;
    const MemorySource source(bytes);
    const auto boxes = TopLevelBoxes(source);
    if (!boxes) return {"unreadable"};
    for (const Box& box : *boxes) {
        const char type[4] = {char(box.type >> 24), char(box.type >> 16), char(box.type >> 8),
                              char(box.type)};
        types.emplace_back(type, 4);
    }
    return types;
}

bool Has(const std::vector<std::string>& types, const std::string& type) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

void Apply(Bytes& bytes, const FileWrite& write) {
    if (bytes.size() < write.offset + write.bytes.size()) bytes.resize(write.offset + write.bytes.size());
    std::copy(write.bytes.begin(), write.bytes.end(), bytes.begin() + std::ptrdiff_t(write.offset));
}

class InPlaceFinishTest : public ::testing::TestWithParam<Shape> {
protected:
    ScratchDir scratch;
    std::string fragmented = scratch.File(std::string("take.") + GetParam().extension);
    std::string plain = scratch.File(std::string("plain.") + GetParam().extension);
};

TEST_P(InPlaceFinishTest, GivesTheRegularFileOfTheSamePackets) {
    Encode(GetParam(), fragmented, true);
    Encode(GetParam(), plain, false);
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
    const std::optional<InPlacePlan> plan = PlanInPlaceFinish(source, {});
    ASSERT_TRUE(plan);
    const std::string step = scratch.File(std::string("step.") + GetParam().extension);
    const auto expectPlays = [&](const Bytes& state, const std::string& what) {
        WriteBytes(step, state);
        EXPECT_TRUE(DecodesWithoutError(step)) << what;
    };
    Bytes halfAppended = bytes;
    Apply(halfAppended, {plan->appended.offset,
                         Bytes(plan->appended.bytes.begin(),
                               plan->appended.bytes.begin() + std::ptrdiff_t(plan->appended.bytes.size() / 2))});
    expectPlays(halfAppended, "half the index appended");
    Apply(bytes, plan->appended);
    expectPlays(bytes, "the index appended");
    Apply(bytes, plan->hideFragments);
    expectPlays(bytes, "the fragments hidden");
    WriteBytes(step, bytes);
    EXPECT_EQ(Probe(step), expected) << "the fragments hidden";
    for (std::size_t i = 0; i < plan->freeBoxes.size(); ++i) {
        Apply(bytes, plan->freeBoxes[i]);
        if (i == plan->freeBoxes.size() / 2) expectPlays(bytes, "half the fragments freed");
    }
    Apply(bytes, plan->shrink);
    WriteBytes(step, bytes);
    EXPECT_EQ(Probe(step), expected) << "finished";
}

INSTANTIATE_TEST_SUITE_P(Shapes, InPlaceFinishTest, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessivo
