// The part writer's pieces on bytes: the top-level boxes cut from a stream that arrives in any
// pieces, a fragment's runs read and its times moved, the parts' names and where they end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "recorder/parts/box_stream.h"
#include "recorder/parts/fragment_boxes.h"
#include "recorder/parts/part_cuts.h"
#include "recorder/parts/part_names.h"

namespace tessivo {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Append32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(std::uint8_t(value >> shift));
}

void Append64(Bytes& bytes, std::uint64_t value) {
    Append32(bytes, std::uint32_t(value >> 32));
    Append32(bytes, std::uint32_t(value));
}

Bytes MakeBox(const char* type, const Bytes& content) {
    Bytes box;
    Append32(box, std::uint32_t(8 + content.size()));
    box.insert(box.end(), type, type + 4);
    box.insert(box.end(), content.begin(), content.end());
    return box;
}

// A full box: version and flags before the content.
Bytes MakeFullBox(const char* type, std::uint8_t version, std::uint32_t flags, const Bytes& content) {
    Bytes body;
    Append32(body, std::uint32_t(version) << 24 | flags);
    body.insert(body.end(), content.begin(), content.end());
    return MakeBox(type, body);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<std::uint32_t> TypesOf(BoxStream& stream) {
    std::vector<std::uint32_t> types;
    while (std::optional<Box> box = stream.Next()) types.push_back(box->type);
    return types;
}

TEST(BoxStreamTest, BoxesComeWholeWhateverThePiecesTheyArriveIn) {
    const Bytes stream = Concat({MakeBox("ftyp", Bytes(20, 1)), MakeBox("moov", Bytes(300, 2)),
                                 MakeBox("moof", Bytes(50, 3)), MakeBox("mdat", Bytes(4000, 4))});
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{333}, stream.size()}) {
        SCOPED_TRACE(piece);
        BoxStream boxes;
        std::vector<std::uint32_t> types;
        std::size_t bytes = 0;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            boxes.Feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
            while (std::optional<Box> box = boxes.Next()) {
                types.push_back(box->type);
                bytes += box->bytes.size();
            }
        }
        boxes.Finish();
        EXPECT_EQ(types, (std::vector<std::uint32_t>{BoxType("ftyp"), BoxType("moov"),
                                                     BoxType("moof"), BoxType("mdat")}));
        EXPECT_EQ(bytes, stream.size());
        EXPECT_EQ(boxes.LeftOver(), 0u);
    }
}

TEST(BoxStreamTest, ABoxCutShortIsNeverHandedOn) {
    const Bytes whole = MakeBox("moof", Bytes(40, 3));
    const Bytes cut = MakeBox("mdat", Bytes(1000, 4));
    BoxStream boxes;
    boxes.Feed(Concat({whole, Bytes(cut.begin(), cut.begin() + 600)}));
    boxes.Finish();
    EXPECT_EQ(TypesOf(boxes), std::vector<std::uint32_t>{BoxType("moof")});
    EXPECT_EQ(boxes.LeftOver(), 600u);
}

TEST(BoxStreamTest, ALargeSizeAndASizeToTheEndAreRead) {
    Bytes large;
    Append32(large, 1);
    large.insert(large.end(), {'m', 'd', 'a', 't'});
    Append64(large, 16 + 100);
    large.resize(large.size() + 100, 9);
    Bytes toEnd;
    Append32(toEnd, 0);
    toEnd.insert(toEnd.end(), {'m', 'd', 'a', 't'});
    toEnd.resize(toEnd.size() + 50, 8);
    BoxStream boxes;
    boxes.Feed(Concat({large, toEnd}));
    // The box that runs to the end is whole only once the stream has ended.
    EXPECT_EQ(TypesOf(boxes), std::vector<std::uint32_t>{BoxType("mdat")});
    boxes.Finish();
    const std::optional<Box> last = boxes.Next();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->bytes.size(), toEnd.size());
    EXPECT_EQ(boxes.LeftOver(), 0u);
}

TEST(BoxStreamTest, ASizeSmallerThanItsHeaderEndsTheStream) {
    Bytes broken;
    Append32(broken, 4);
    broken.insert(broken.end(), {'f', 'r', 'e', 'e'});
    BoxStream boxes;
    boxes.Feed(Concat({broken, MakeBox("moof", Bytes(8, 0))}));
    EXPECT_FALSE(boxes.Next());
    EXPECT_TRUE(boxes.broken());
}

// A moov of two tracks as FFmpeg writes them: video at 15360 with every sample non-sync by
// default, sound at 48000 behind an edit list that hides 1024 samples of priming.
Bytes MakeMovie() {
    const auto track = [](std::uint32_t id, std::uint32_t timescale, const char* handler,
                          std::int32_t mediaTime) {
        Bytes tkhd(20, 0);
        tkhd[11] = std::uint8_t(id);
        Bytes mdhd(8, 0);
        Append32(mdhd, timescale);
        Bytes hdlr(4, 0);
        hdlr.insert(hdlr.end(), handler, handler + 4);
        Bytes elst;
        Append32(elst, 1);
        Append32(elst, 1000);
        Append32(elst, std::uint32_t(mediaTime));
        Append32(elst, 0x10000);
        return MakeBox("trak", Concat({MakeFullBox("tkhd", 0, 3, tkhd),
                                       MakeBox("edts", MakeFullBox("elst", 0, 0, elst)),
                                       MakeBox("mdia", Concat({MakeFullBox("mdhd", 0, 0, mdhd),
                                                               MakeFullBox("hdlr", 0, 0, hdlr)}))}));
    };
    const auto trex = [](std::uint32_t id, std::uint32_t duration, std::uint32_t flags) {
        Bytes content;
        Append32(content, id);
        Append32(content, 1);
        Append32(content, duration);
        Append32(content, 0);
        Append32(content, flags);
        return MakeFullBox("trex", 0, 0, content);
    };
    return MakeBox("moov", Concat({track(1, 15360, "vide", 0), track(2, 48000, "soun", 1024),
                                   MakeBox("mvex", Concat({trex(1, 512, 0x1010000),
                                                           trex(2, 1024, 0x2000000)}))}));
}

// A traf: tfhd with only its track, a version 1 tfdt and a trun of `count` samples, the first
// flagged sync when `firstSync`; `moreFlags` claims fields of the trun's that are not there.
Bytes MakeTraf(std::uint32_t id, std::uint64_t decodeTime, std::uint32_t count, bool firstSync,
               std::uint32_t moreFlags = 0) {
    Bytes tfhd;
    Append32(tfhd, id);
    Bytes tfdt;
    Append64(tfdt, decodeTime);
    Bytes trun;
    Append32(trun, count);
    Append32(trun, 0);  // data offset
    if (firstSync) Append32(trun, 0x2000000);
    return MakeBox("traf", Concat({MakeFullBox("tfhd", 0, 0x20000, tfhd),
                                   MakeFullBox("tfdt", 1, 0, tfdt),
                                   MakeFullBox("trun", 0, (firstSync ? 0x5 : 0x1) | moreFlags,
                                               trun)}));
}

TEST(FragmentBoxesTest, RunsTellTheirTracksTimesLengthsAndKeyframes) {
    const std::vector<MovieTrack> tracks = ReadMovieTracks(MakeMovie());
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_TRUE(tracks[0].isVideo);
    EXPECT_EQ(tracks[1].timescale, 48000u);
    EXPECT_EQ(tracks[1].mediaTime, 1024);
    for (const bool sync : {true, false}) {
        SCOPED_TRACE(sync);
        Bytes moof = MakeBox("moof", Concat({MakeTraf(1, 30720, 30, sync),
                                             MakeTraf(2, 94208, 47, false)}));
        const auto runs = ReadFragmentRuns(moof, tracks);
        ASSERT_TRUE(runs);
        ASSERT_EQ(runs->size(), 2u);
        const TrackRun& video = (*runs)[0];
        EXPECT_EQ(video.decodeTime, 30720u);
        EXPECT_EQ(video.samples, 30u);
        EXPECT_EQ(video.duration, 30u * 512);
        EXPECT_EQ(video.startsWithSync, sync);
        // Sound's defaults make every sample a sync sample.
        EXPECT_TRUE((*runs)[1].startsWithSync);
        EXPECT_EQ(FirstPresentation((*runs)[1], tracks[1]), 94208 - 1024);
        ASSERT_TRUE(RewriteDecodeTime(moof, (*runs)[1], 1024));
        const auto moved = ReadFragmentRuns(moof, tracks);
        ASSERT_TRUE(moved);
        EXPECT_EQ((*moved)[1].decodeTime, 1024u);
        EXPECT_EQ((*moved)[0].decodeTime, 30720u);
    }
}

TEST(FragmentBoxesTest, ATrafCutShortIsNotRead) {
    const std::vector<MovieTrack> tracks = ReadMovieTracks(MakeMovie());
    // The trun claims a duration for each sample, and holds none.
    const Bytes moof = MakeBox("moof", MakeTraf(1, 0, 30, true, 0x100));
    EXPECT_FALSE(ReadFragmentRuns(moof, tracks));
}

TEST(PartNamesTest, TheNumberGoesBeforeTheExtension) {
    const struct {
        const char* output;
        std::int32_t part;
        const char* expected;
    } cases[] = {
        {"take.mp4", 1, "take-0001.mp4"},
        {"take", 2, "take-0002"},
        {"dir.v2/take", 3, "dir.v2/take-0003"},
        {"C:\\rec.d\\take.final.mov", 12, "C:\\rec.d\\take.final-0012.mov"},
        {".m4a", 1, ".m4a-0001"},
        {"take.mp4", 12345, "take-12345.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(PartPath(c.output, c.part), c.expected) << c.output;
}

TEST(PartCutsTest, TimeCutsAtTheFirstChanceAfterTheLengthAndSizeBeforeTheLimit) {
    PartCuts byTime({3, 0, 2'000'000});
    byTime.Begin(0, 1000);
    byTime.Add(50'000);
    EXPECT_FALSE(byTime.EndsBefore(2'000'000));
    byTime.Add(50'000);
    EXPECT_TRUE(byTime.EndsBefore(4'000'000));

    // 100 kB a second, chances every 2 s: the next stretch would take it to 600 kB at least.
    PartCuts bySize({0, 600'000, 2'000'000});
    bySize.Begin(0, 1000);
    bySize.Add(200'000);
    EXPECT_FALSE(bySize.EndsBefore(2'000'000));
    bySize.Add(200'000);
    EXPECT_TRUE(bySize.EndsBefore(4'000'000));
    // A part that has just begun goes on, its largest stretch kept from the last.
    bySize.Begin(4'000'000, 1000);
    bySize.Add(100'000);
    EXPECT_FALSE(bySize.EndsBefore(6'000'000));
}

}  // namespace
}  // namespace tessivo
