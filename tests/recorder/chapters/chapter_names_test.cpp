// The names chapter marks get from the host's: the default, UTF-8 checked as Unicode defines it,
// and long names cut at a character's boundary.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "recorder/chapters/chapter_names.h"

namespace tessivo {
namespace {

TEST(ChapterNamesTest, NamesAreKeptDefaultedOrCut) {
    const std::string a255(255, 'a');
    const std::string e = "\xC3\xA9";  // é, two bytes
    struct Case {
        const char* what;
        std::string given;
        std::string named;
    };
    const Case cases[] = {
        {"empty", "", "Chapter 7"},
        {"ASCII", "Intro", "Intro"},
        {"two, three and four bytes", "\xC3\xBC \xE7\xAB\xA0 \xF0\x9F\x8E\xAC",
         "\xC3\xBC \xE7\xAB\xA0 \xF0\x9F\x8E\xAC"},
        {"the largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"255 bytes", a255, a255},
        {"256 bytes", a255 + "b", a255},
        {"a character ending on byte 255", std::string(253, 'a') + e, std::string(253, 'a') + e},
        {"a character across byte 255", std::string(254, 'a') + e, std::string(254, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ChapterNameOf(c.given, 7), c.named);
    }
}

TEST(ChapterNamesTest, WhatIsNotUtf8IsRefused) {
    const char* const cases[] = {
        "\x80",                 // a continuation alone
        "\xFF",                 // never in UTF-8
        "ab\xC3",               // cut short at the end
        "\xE2\x82 ",            // cut short before a space
        "\xC0\xAF",             // an overlong '/'
        "\xE0\x80\xAF",         // an overlong '/' in three bytes
        "\xED\xA0\x80",         // a surrogate
        "\xF4\x90\x80\x80",     // past U+10FFFF
        "\xF8\x88\x80\x80\x80"  // five bytes
    };
    for (const char* given : cases) {
        SCOPED_TRACE(given);
        EXPECT_EQ(ChapterNameOf(given, 1), std::nullopt);
    }
    // A bad byte past the length kept still refuses the name.
    EXPECT_EQ(ChapterNameOf(std::string(300, 'a') + "\xFF", 1), std::nullopt);
}

}  // namespace
}  // namespace tessivo
