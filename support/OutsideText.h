#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

// Text and XML that come from outside the program (preset files, a host's state block, the
// standalone application's settings), bounded and checked before JUCE's strings and XML parser
// see them: the parser and the string copies are the framework's, and malformed or hostile input
// must not take the program down with them. Depends on JUCE's core only, so that presets, the
// processor and the standalone application read outside text by the same rules.
namespace OutsideText
{
    // Parses XML text that may come from anywhere. Nothing for text that is not XML, and also for
    // the few constructs the plug-in never writes and JUCE's parser cannot be trusted with: a
    // processing instruction after the leading XML declaration (the parser can loop forever on
    // one inside an element), a DOCTYPE (entity definitions, which it expands), an '&' that does
    // not start a well-formed reference to a character XML allows, and text beyond the bounds of
    // isWithinXmlLimits.
    std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text);

    // The most structure outside XML may have. The parser recurses once per level (tens of
    // thousands of levels overflow the stack) and building a tree from it costs the square of
    // the depth, so bounds are checked before it runs. Quorl writes two levels, fourteen elements
    // and about thirty attributes; these leave ample room for hand-edited files.
    inline constexpr int maxXmlDepth = 8;
    inline constexpr int maxXmlElements = 256;
    inline constexpr int maxXmlAttributes = 1024;

    // Every element the parser could possibly open starts at a '<', wherever its reading of the
    // text (quotes, broken tags) differs from the pass below; so the raw count of '<' bounds
    // the depth it can reach whatever it makes of the text. Quorl writes fifteen.
    inline constexpr int maxXmlAngleBrackets = 4 * maxXmlElements;

    // Whether UTF-8 text stays within those bounds, by one pass over it: at most
    // maxXmlAngleBrackets '<' in all, then element starts, end tags and "/>" are counted outside
    // comments, CDATA sections, processing instructions and quoted attribute values. Whatever it cannot place with certainty (an unterminated
    // comment, quote or tag, a '<' inside a tag, a tag without a name right after its '<', an
    // end tag with no element open, any other "<!" construct) fails: it only has to pass what
    // Quorl writes and ordinary XML.
    bool isWithinXmlLimits (const char* utf8, size_t numBytes) noexcept;

    // Whether bytes are well-formed UTF-8 without a NUL: no overlong forms, no surrogates,
    // nothing above U+10FFFF. The framework copies UTF-8 bytes into its strings as they come but
    // sizes later copies from the characters they decode to, so malformed bytes make those
    // copies run past their buffers: such text must never become a juce::String.
    bool isWellFormedUtf8 (const void* data, size_t size) noexcept;

    // A file's text: UTF-8 (a byte order mark is skipped) when it is well formed, UTF-16 after
    // its byte order mark, Windows-1252 when it is not UTF-8 at all; nothing for malformed UTF-8.
    // Only a regular file of at most maxFileBytes is read: nothing for a folder, a FIFO
    // (which would block), a device (which may never end) or anything larger.
    std::optional<juce::String> readText (const juce::File& file);

    // Text files larger than this are not read (the plug-in's presets are about 1 kB, the
    // standalone application's settings a few).
    inline constexpr juce::int64 maxFileBytes = 1 << 20;
}
