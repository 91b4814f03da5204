// Text from outside (preset files, host state blocks) before it reaches JUCE's strings and XML
// parser: malformed UTF-8 and broken character references are refused, everything the plug-in
// writes (and plain Windows-1252 files) still reads.

#include <gtest/gtest.h>

#include "presets/PresetFiles.h"
#include "tests/unit/PresetTestSupport.h"

#include <string>

TEST (PresetText, Utf8MustBeWellFormed)
{
    struct Case { std::string bytes; bool wellFormed; };
    const Case cases[] = {
        { "", true },
        { "plain <QuorlState/>", true },
        { "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true },   // 2, 3, 4 bytes, U+10FFFF
        { std::string ("a\0b", 3), false },                                      // a zero inside
        { "\xC0\x80", false },                                                   // overlong zero
        { "\xC1\xB2", false },                                                   // overlong 'r'
        { "\xE0\x80\xAF", false },                                               // overlong three bytes
        { "\xF0\x80\x80\xAF", false },                                           // overlong four bytes
        { "\xED\xA0\x80", false },                                               // a surrogate
        { "\xF4\x90\x80\x80", false },                                           // above U+10FFFF
        { "\xF5\x80\x80\x80", false },
        { "\xC3", false },                                                       // cut short
        { "\xE2\x82", false },
        { "\x80", false },                                                       // a lone continuation
        { "\xC3\x28", false },                                                   // a bad continuation
    };
    for (const auto& c : cases)
        EXPECT_EQ (PresetFiles::isWellFormedUtf8 (c.bytes.data(), c.bytes.size()), c.wellFormed)
            << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
}

TEST (PresetText, OnlyWellFormedReferencesAreParsed)
{
    struct Case { const char* reference; bool parsed; };
    const Case cases[] = {
        { "&amp;&lt;&gt;&quot;&apos;", true },
        { "&AMP;", true },                 // the parser ignores case here
        { "&#233;&#xE9;&#X1F600;&#9;", true },
        { "&#x", false },                  // unfinished: the parser would step past the text's end
        { "&#", false },
        { "&#;", false },
        { "&#x110000;", false },           // beyond Unicode
        { "&#xD800;", false },             // a surrogate
        { "&#0;", false },
        { "&#4294967337;", false },
        { "&#x12", false },
        { "&nbsp;", false },
        { "a & b", false },
    };
    for (const auto& c : cases)
    {
        const auto text = juce::String ("<QuorlState presetName=\"x") + c.reference + "\"/>";
        EXPECT_EQ (PresetFiles::parseXml (text) != nullptr, c.parsed) << c.reference;
    }
}

TEST (PresetText, FilesAreReadInTheirEncodingOrRefused)
{
    PresetTest::TemporaryHome home;
    const auto file = home.folder.getChildFile ("p.xml");
    auto textOf = [&] (const std::string& bytes)
    {
        file.replaceWithData (bytes.data(), bytes.size());
        return PresetFiles::readText (file);
    };

    EXPECT_EQ (textOf ("<a>caf\xC3\xA9</a>"), juce::String (juce::CharPointer_UTF8 ("<a>caf\xC3\xA9</a>")));
    EXPECT_EQ (textOf ("\xEF\xBB\xBF<a/>"), juce::String ("<a/>"));                     // byte order mark
    EXPECT_EQ (textOf ("<a>caf\xE9</a>"), juce::String (juce::CharPointer_UTF8 ("<a>caf\xC3\xA9</a>")));   // Windows-1252
    EXPECT_EQ (textOf (std::string ("\xFF\xFE<\0a\0/\0>\0", 10)), juce::String ("<a/>"));   // UTF-16
    EXPECT_FALSE (textOf ("<a>\xC1\xB2</a>").has_value());                               // overlong UTF-8
    EXPECT_FALSE (PresetFiles::readText (home.folder.getChildFile ("missing.xml")).has_value());
}
