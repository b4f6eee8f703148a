// Finding FFmpeg and probing an encoder, through the exports: the search's three places in their
// order, the all-or-nothing copy of the path, and a probe's answer and reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "tessivo/tessivo.h"

namespace tessivo {
namespace {

// The separator is a backslash only on Windows, so this picks the platform's file name without a
// preprocessor branch.
std::string ProgramName() {
    return std::filesystem::path::preferred_separator == '\\' ? "ffmpeg.exe" : "ffmpeg";
}

// A program file named as FFmpeg in `folder`: a copy of the stand-in, which starts anywhere.
std::string PlaceProgram(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / test::PathOf(ProgramName());
    // Overwriting lets a test place a program twice in one folder without an error.
    std::filesystem::copy_file(test::PathOf(test::StandinPath()), program,
                               std::filesystem::copy_options::overwrite_existing);
    return test::Utf8Of(program);
}

// Sets an environment variable for the life of the object, then puts back what it was.
class ScopedVariable {
public:
    // saved_ must read name_, not the parameter, which has been moved from by then. The old value
    // is taken here, before the body replaces it.
    ScopedVariable(std::string name, const std::string& value)
        : name_(std::move(name)), saved_(test::GetEnvironment(name_)) {
        test::SetEnvironment(name_, value);
    }
    // Nested objects unwind in reverse order, so an inner one restores the value set by the outer
    // one, not the one the process began with.
    ~ScopedVariable() { test::SetEnvironment(name_, saved_); }
    // A copy would restore the variable a second time, possibly after a later change.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Declared before saved_ because members are initialised in declaration order and saved_ is
    // read through this name.
    std::string name_;
    std::string saved_;
};

// Runs a search and gives the path, or an empty string when it fails. The function is a parameter
// so that the same checks can run on the export of a separately loaded copy of the library.
std::string Found(std::uint8_t (*find)(char*, std::int32_t) = &Tessivo_FindFFmpeg) {
    // The filler text shows whether a failed search really emptied the buffer or merely left it
    // alone.
    char path[4096] = "untouched";
    if (find(path, sizeof path) != 1) {
        EXPECT_STREQ(path, "") << "a failed search leaves an empty path";
        return "";
    }
    return path;
}

class FindFFmpegTest : public ::testing::Test {
protected:
    // Declared first because emptyPath_ takes its folder from it. Destruction runs the other way,
    // so the variables are restored before the scratch folder goes.
    test::ScratchDir scratch_;
    // No program anywhere the search looks but where a test puts one.
    ScopedVariable noVariable_{"TESSIVO_FFMPEG", ""};
    // This folder is not created, so the PATH names a place with nothing in it.
    ScopedVariable emptyPath_{"PATH", test::Utf8Of(scratch_.path() / "nothing")};
};

TEST_F(FindFFmpegTest, EachPlaceInItsOrder) {
    EXPECT_EQ(Found(), "") << "nowhere to find one";

    const std::string onPath = PlaceProgram(scratch_.path() / "on-path");
    // Despite its name, this folder comes last on the PATH below; it also serves as the target of
    // the variable.
    const std::string other = PlaceProgram(scratch_.path() / "earlier");
    {
        // The first folder does not exist, so the search has to step over it and reach the second.
        // Two later folders both hold a program, which makes the order visible.
        test::ScopedSearchPath path({test::Utf8Of(scratch_.path() / "missing"),
                                     test::Utf8Of(scratch_.path() / "on-path"),
                                     test::Utf8Of(scratch_.path() / "earlier")});
        EXPECT_EQ(Found(), onPath) << "the first folder of the PATH that has it";
        {
            // Lives only in this block; at its end the variable returns to the value the fixture
            // gave it.
            ScopedVariable variable("TESSIVO_FFMPEG", other);
            EXPECT_EQ(Found(), other) << "the variable comes first";
        }
        {
            ScopedVariable variable("TESSIVO_FFMPEG", test::Utf8Of(scratch_.path() / "no-such"));
            EXPECT_EQ(Found(), onPath) << "a variable naming no program is passed over";
        }
        {
            // The folder exists, so a search that tested only for existence would wrongly accept
            // it.
            ScopedVariable variable("TESSIVO_FFMPEG", test::Utf8Of(scratch_.path()));
            EXPECT_EQ(Found(), onPath) << "nor is a folder a program";
        }
    }
}

// The library's own file is a copy in a folder of the test's, with a program beside it.
TEST_F(FindFFmpegTest, AProgramBesideTheLibraryComesBeforeThePath) {
    const std::filesystem::path folder = scratch_.path() / "bundle";
    const std::filesystem::path built = test::PathOf(test::BuiltLibraryPath());
    std::filesystem::create_directories(folder);
    // A copy is loaded because the search looks beside the library's own file: the test can then
    // add a program there without touching the build folder.
    const std::filesystem::path copy = folder / built.filename();
    std::filesystem::copy_file(built, copy);
    PlaceProgram(scratch_.path() / "on-path");
    // A program is on the PATH from the start, so finding the one beside the library later proves
    // precedence and not just presence.
    test::ScopedSearchPath path({test::Utf8Of(scratch_.path() / "on-path")});

    test::LoadedLibrary library(test::Utf8Of(copy));
    ASSERT_TRUE(library.loaded());
    // The symbol comes back without a type, so this signature has to match the export's
    // declaration exactly.
    auto find = reinterpret_cast<std::uint8_t (*)(char*, std::int32_t)>(
        library.Symbol("Tessivo_FindFFmpeg"));
    ASSERT_NE(find, nullptr);
    // The PATH answer comes first as a baseline: with the same setup, only the program placed next
    // changes the result.
    EXPECT_EQ(Found(find), test::Utf8Of(scratch_.path() / "on-path" / test::PathOf(ProgramName())))
        << "nothing beside the copy yet";
    const std::string beside = PlaceProgram(folder);
    EXPECT_EQ(Found(find), beside);
    {
        const std::string other = PlaceProgram(scratch_.path() / "named");
        ScopedVariable variable("TESSIVO_FFMPEG", other);
        EXPECT_EQ(Found(find), other) << "the variable still comes first";
    }
}

TEST_F(FindFFmpegTest, APathThatDoesNotFitWholeIsNotGiven) {
    const std::string program = PlaceProgram(scratch_.path() / "on-path");
    test::ScopedSearchPath path({test::Utf8Of(scratch_.path() / "on-path")});
    // One more than the path's length, for the terminating zero: a path of 20 bytes needs a
    // capacity of 21.
    const auto exact = static_cast<std::int32_t>(program.size() + 1);
    // The buffer is larger than the capacity passed, so a write slightly past that capacity would
    // still land in memory the test owns.
    std::string buffer(program.size() + 8, 'x');
    EXPECT_EQ(Tessivo_FindFFmpeg(buffer.data(), exact), 1);
    EXPECT_EQ(std::string(buffer.c_str()), program);
    // Filled again so that the zero checked below can only come from the second call.
    buffer.assign(program.size() + 8, 'x');
    EXPECT_EQ(Tessivo_FindFFmpeg(buffer.data(), exact - 1), 0) << "one byte short";
    EXPECT_EQ(buffer[0], '\0');
    // With no capacity or no buffer there is nowhere to put even a terminator, so only the result
    // is checked.
    EXPECT_EQ(Tessivo_FindFFmpeg(buffer.data(), 0), 0);
    EXPECT_EQ(Tessivo_FindFFmpeg(nullptr, 64), 0);
}

// Covers two different failures: a named program that is not there, and no name given, where the
// search itself comes up empty. The reason text tells them apart.
TEST(ProbeEncoderTest, AProgramThatCannotRunSaysSoAndNoneFoundSaysSo) {
    test::ScratchDir scratch;
    char reason[512] = "untouched";
    const std::string missing = test::Utf8Of(scratch.path() / "no-ffmpeg");
    EXPECT_EQ(Tessivo_ProbeEncoder(missing.c_str(), TESSIVO_ENCODER_H264, reason, sizeof reason), 0);
    EXPECT_NE(std::string(reason).find("could not be started"), std::string::npos) << reason;

    // The probes from here on name no program and fall back to the search, so both the variable
    // and the PATH must lead nowhere.
    ScopedVariable noVariable("TESSIVO_FFMPEG", "");
    // The scratch folder exists but holds no program.
    ScopedVariable emptyPath("PATH", test::Utf8Of(scratch.path()));
    EXPECT_EQ(Tessivo_ProbeEncoder(nullptr, TESSIVO_ENCODER_H264, reason, sizeof reason), 0);
    EXPECT_NE(std::string(reason).find("no FFmpeg"), std::string::npos) << reason;
    // A null reason with capacity 0 must be accepted, as a host may want only the answer.
    EXPECT_EQ(Tessivo_ProbeEncoder("", TESSIVO_ENCODER_H264, nullptr, 0), 0) << "no reason asked";
}

// The stand-in says what it is told and exits with the code it is told: a probe reads how it
// ended, and its messages are the reason.
TEST(ProbeEncoderTest, TheAnswerIsHowTheEncodeEndedAndIsKept) {
    test::ScratchDir scratch;
    ScopedVariable report("TESSIVO_STANDIN_REPORT", scratch.File("report"));
    // Two messages and exit code 3: the nonzero code is what makes the probe answer 0.
    test::SetStandinMode("say=2,code=3");
    const std::string standin = test::StandinPath();
    char reason[512] = "untouched";
    EXPECT_EQ(Tessivo_ProbeEncoder(standin.c_str(), TESSIVO_ENCODER_VP8, reason, sizeof reason), 0);
    // The lines are joined by newlines, with none after the last.
    EXPECT_STREQ(reason, "stand-in message 1\nstand-in message 2\nstand-in done");
    // Left unset on purpose of the check below: a length of 7 can be measured only if the call
    // wrote the terminator in the eighth byte.
    char shortReason[8];
    EXPECT_EQ(Tessivo_ProbeEncoder(standin.c_str(), TESSIVO_ENCODER_VP8, shortReason,
                                   sizeof shortReason),
              0);
    EXPECT_EQ(std::string(shortReason).size(), sizeof shortReason - 1) << "cut to its capacity";
    test::SetStandinMode("read");
    EXPECT_EQ(Tessivo_ProbeEncoder(standin.c_str(), TESSIVO_ENCODER_VP8, reason, sizeof reason), 0)
        << "the first answer is kept";
    EXPECT_EQ(Tessivo_ProbeEncoder(standin.c_str(), TESSIVO_ENCODER_VP9, reason, sizeof reason), 1)
        << "each kind has its own";
    // A successful probe clears the buffer, which still held the text of the earlier failure.
    EXPECT_STREQ(reason, "");
}

}  // namespace
}  // namespace tessivo
