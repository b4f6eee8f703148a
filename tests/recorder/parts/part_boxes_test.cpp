// The part writer's pieces on bytes: the top-level boxes cut from a stream that arrives in any
// pieces, a fragment's runs read and its times moved, the parts' names and where they end.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "recorder/parts/box_stream.h"
#include "recorder/parts/fragment_boxes.h"
#include "recorder/parts/fragment_split.h"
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
Bytes MakeFullBox(const char* type, std::uint8_t version, std::uint32_t flags,
                  const Bytes& content) {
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
    while (std::optional<StreamBox> box = stream.Next()) types.push_back(box->type);
    return types;
}

TEST(BoxStreamTest, BoxesComeWholeWhateverThePiecesTheyArriveIn) {
    const Bytes stream = Concat({MakeBox("ftyp", Bytes(20, 1)), MakeBox("moov", Bytes(300, 2)),
                                 MakeBox("moof", Bytes(50, 3)), MakeBox("mdat", Bytes(4000, 4))});
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{7}, std::size_t{333}, stream.size()}) {
        SCOPED_TRACE(piece);
        BoxStream boxes;
        std::vector<std::uint32_t> types;
        std::size_t bytes = 0;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            boxes.Feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
            while (std::optional<StreamBox> box = boxes.Next()) {
                types.push_back(box->type);
                bytes += box->bytes.size();
            }
        }
        boxes.Finish();
        EXPECT_EQ(types, (std::vector<std::uint32_t>{FourCc("ftyp"), FourCc("moov"),
                                                     FourCc("moof"), FourCc("mdat")}));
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
    EXPECT_EQ(TypesOf(boxes), std::vector<std::uint32_t>{FourCc("moof")});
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
    EXPECT_EQ(TypesOf(boxes), std::vector<std::uint32_t>{FourCc("mdat")});
    boxes.Finish();
    const std::optional<StreamBox> last = boxes.Next();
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
        return MakeBox("trak",
                       Concat({MakeFullBox("tkhd", 0, 3, tkhd),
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
    return MakeBox(
        "moov",
        Concat({track(1, 15360, "vide", 0), track(2, 48000, "soun", 1024),
                MakeBox("mvex", Concat({trex(1, 512, 0x1010000), trex(2, 1024, 0x2000000)}))}));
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
    return MakeBox("traf",
                   Concat({MakeFullBox("tfhd", 0, 0x20000, tfhd), MakeFullBox("tfdt", 1, 0, tfdt),
                           MakeFullBox("trun", 0, (firstSync ? 0x5 : 0x1) | moreFlags, trun)}));
}

TEST(FragmentBoxesTest, RunsTellTheirTracksTimesLengthsAndKeyframes) {
    const std::vector<MovieTrack> tracks = ReadMovieTracks(MakeMovie());
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_TRUE(tracks[0].isVideo);
    EXPECT_EQ(tracks[1].timescale, 48000u);
    EXPECT_EQ(tracks[1].mediaTime, 1024);
    for (const bool sync : {true, false}) {
        SCOPED_TRACE(sync);
        Bytes moof =
            MakeBox("moof", Concat({MakeTraf(1, 30720, 30, sync), MakeTraf(2, 94208, 47, false)}));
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

// A fragment as FFmpeg writes it: picture then sound, each one trun of sample sizes (the
// picture's first sample sync) whose data lie one after the other in the mdat, offsets from the
// moof. Sample i of track t holds bytes of value 16 * t + i.
Fragment MakeFragment(std::uint64_t videoTime, std::uint64_t soundTime,
                      const std::vector<std::uint32_t>& videoSizes,
                      const std::vector<std::uint32_t>& soundSizes) {
    const auto traf = [](std::uint32_t id, std::uint64_t time,
                         const std::vector<std::uint32_t>& sizes, bool firstSync) {
        Bytes tfhd;
        Append32(tfhd, id);
        Bytes tfdt;
        Append64(tfdt, time);
        Bytes trun;
        Append32(trun, std::uint32_t(sizes.size()));
        Append32(trun, 0);
        if (firstSync) Append32(trun, 0x2000000);
        for (std::uint32_t size : sizes) Append32(trun, size);
        return MakeBox(
            "traf", Concat({MakeFullBox("tfhd", 0, 0x20000, tfhd), MakeFullBox("tfdt", 1, 0, tfdt),
                            MakeFullBox("trun", 0, (firstSync ? 0x205 : 0x201), trun)}));
    };
    Bytes mfhd;
    Append32(mfhd, 7);
    Fragment fragment;
    fragment.moof = MakeBox(
        "moof", Concat({MakeFullBox("mfhd", 0, 0, mfhd), traf(1, videoTime, videoSizes, true),
                        traf(2, soundTime, soundSizes, false)}));
    Bytes payload;
    for (std::size_t i = 0; i < videoSizes.size(); ++i)
        payload.resize(payload.size() + videoSizes[i], std::uint8_t(16 + i));
    for (std::size_t i = 0; i < soundSizes.size(); ++i)
        payload.resize(payload.size() + soundSizes[i], std::uint8_t(32 + i));
    fragment.mdat = MakeBox("mdat", payload);
    // The data offsets: after the moof and the mdat's header, picture first.
    const auto runs = [&] {
        std::vector<std::size_t> offsets;
        for (std::size_t at = 0; at + 8 <= fragment.moof.size(); ++at) {
            if (std::string(fragment.moof.begin() + std::ptrdiff_t(at + 4),
                            fragment.moof.begin() + std::ptrdiff_t(at + 8)) == "trun") {
                offsets.push_back(at + 16);
            }
        }
        return offsets;
    }();
    std::uint32_t videoBytes = 0;
    for (std::uint32_t size : videoSizes) videoBytes += size;
    WriteU32(fragment.moof, runs[0], std::uint32_t(fragment.moof.size() + 8));
    WriteU32(fragment.moof, runs[1], std::uint32_t(fragment.moof.size() + 8 + videoBytes));
    return fragment;
}

// Each sample's bytes as the fragment's runs point to them: (track, first byte, size).
std::vector<std::tuple<std::uint32_t, std::uint8_t, std::uint32_t>> SamplesOf(
    const Fragment& fragment) {
    std::vector<std::tuple<std::uint32_t, std::uint8_t, std::uint32_t>> samples;
    for (const BoxPlace& traf : ChildBoxes(fragment.moof, 8, fragment.moof.size())) {
        if (traf.type != FourCc("traf")) continue;
        const std::uint32_t id =
            ReadU32(fragment.moof, FindChild(fragment.moof, traf, FourCc("tfhd"))->content + 4);
        const BoxPlace trun = *FindChild(fragment.moof, traf, FourCc("trun"));
        const bool firstFlags = ReadU32(fragment.moof, trun.content) & 0x4;
        const std::uint32_t count = ReadU32(fragment.moof, trun.content + 4);
        std::size_t data = ReadU32(fragment.moof, trun.content + 8) - fragment.moof.size();
        std::size_t entry = trun.content + 12 + (firstFlags ? 4 : 0);
        for (std::uint32_t i = 0; i < count; ++i, entry += 4) {
            const std::uint32_t size = ReadU32(fragment.moof, entry);
            samples.emplace_back(id, fragment.mdat[data], size);
            for (std::size_t b = 0; b < size; ++b)
                EXPECT_EQ(fragment.mdat[data + b], fragment.mdat[data]);
            data += size;
        }
    }
    return samples;
}

TEST(FragmentSplitTest, SoundThatEndsByTheKeyframeMovesIntoAFragmentOfItsOwn) {
    const std::vector<MovieTrack> tracks = ReadMovieTracks(MakeMovie());
    // The keyframe at 2 s (30720 at 15360); four sound packets of 1024 from 1.9413 s on (their
    // decode times less the 1024 of priming): the first two end by 2 s, the third lasts past it.
    const Fragment fragment = MakeFragment(30720, 94208, {40, 10, 10}, {3, 4, 5, 6});
    const std::optional<SplitFragment> split = SplitBefore(fragment, tracks, 2'000'000);
    ASSERT_TRUE(split);
    using Sample = std::tuple<std::uint32_t, std::uint8_t, std::uint32_t>;
    EXPECT_EQ(SamplesOf(split->early), (std::vector<Sample>{{2, 32, 3}, {2, 33, 4}}));
    EXPECT_EQ(SamplesOf(split->rest),
              (std::vector<Sample>{{1, 16, 40}, {1, 17, 10}, {1, 18, 10}, {2, 34, 5}, {2, 35, 6}}));
    const auto early = ReadFragmentRuns(split->early.moof, tracks);
    const auto rest = ReadFragmentRuns(split->rest.moof, tracks);
    ASSERT_TRUE(early && rest);
    ASSERT_EQ(early->size(), 1u);
    EXPECT_EQ((*early)[0].decodeTime, 94208u);
    ASSERT_EQ(rest->size(), 2u);
    EXPECT_TRUE((*rest)[0].startsWithSync);
    EXPECT_EQ((*rest)[0].decodeTime, 30720u);
    EXPECT_EQ((*rest)[1].decodeTime, 94208u + 2 * 1024);

    // Nothing to move: the sound starts after the keyframe.
    EXPECT_FALSE(SplitBefore(MakeFragment(30720, 97280, {40}, {3, 4}), tracks, 2'000'000));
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

    // The same fragments, a tenth of them moof in one: the index the finishing writes from them
    // takes the part to the limit a chance sooner.
    PartCuts bare({0, 1'000'000, 1'000'000});
    PartCuts indexed({0, 1'000'000, 1'000'000});
    bare.Begin(0, 0);
    indexed.Begin(0, 0);
    for (int second = 1; second <= 3; ++second) {
        bare.Add(150'000);
        indexed.Add(150'000, 15'000);
        EXPECT_FALSE(bare.EndsBefore(second * 1'000'000));
        EXPECT_FALSE(indexed.EndsBefore(second * 1'000'000));
    }
    bare.Add(150'000);
    indexed.Add(150'000, 15'000);
    EXPECT_FALSE(bare.EndsBefore(4'000'000));
    EXPECT_TRUE(indexed.EndsBefore(4'000'000));
}

}  // namespace
}  // namespace tessivo
