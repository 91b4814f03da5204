#include "support/OutsideText.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace OutsideText
{
    namespace
    {
        bool isXmlChar (juce::int64 c) noexcept
        {
            return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
                   || (c >= 0x10000 && c <= 0x10FFFF);
        }

        // Every '&' must start a reference the parser reads safely: one of the five named ones,
        // or a numeric one of a character XML allows. (JUCE's parser steps past the end of the
        // text after an unfinished "&#x", and turns out-of-range numbers into characters that
        // its own string copies then measure wrongly.)
        bool referencesAreWellFormed (const juce::String& text)
        {
            static const char* const named[] = { "amp;", "lt;", "gt;", "quot;", "apos;" };
            for (auto p = text.getCharPointer(); ! p.isEmpty();)
            {
                if (p.getAndAdvance() != '&')
                    continue;

                bool isNamed = false;
                for (const auto* name : named)
                    if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), (int) std::strlen (name)) == 0)
                        isNamed = true;
                if (isNamed)
                    continue;

                if (*p != '#')
                    return false;
                ++p;
                const bool hex = *p == 'x' || *p == 'X';
                if (hex)
                    ++p;

                juce::int64 value = 0;
                int digits = 0;
                for (;; ++p)
                {
                    const auto c = *p;
                    const int digit = hex ? juce::CharacterFunctions::getHexDigitValue (c)
                                          : (c >= '0' && c <= '9' ? (int) (c - '0') : -1);
                    if (digit < 0)
                        break;
                    if (++digits > 8)
                        return false;
                    value = value * (hex ? 16 : 10) + digit;
                }
                if (digits == 0 || *p != ';' || ! isXmlChar (value))
                    return false;
                ++p;
            }
            return true;
        }
    }

    namespace
    {
        // Where the text continues after the first occurrence of what at or after from; null
        // when it does not occur.
        const char* skipPast (const char* from, const char* end, std::string_view what) noexcept
        {
            const std::string_view rest (from, (size_t) (end - from));
            const auto at = rest.find (what);
            return at == std::string_view::npos ? nullptr : from + at + what.size();
        }

        bool startsWith (const char* p, const char* end, std::string_view what) noexcept
        {
            return (size_t) (end - p) >= what.size() && std::memcmp (p, what.data(), what.size()) == 0;
        }

        // The first character of a tag name. The parser would also skip white space (and
        // comments) here and take digits, '-' or '.'; XML allows none of these, and neither do we.
        bool startsName (char c) noexcept
        {
            const auto u = (unsigned char) c;
            return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
        }
    }

    bool isWithinXmlLimits (const char* text, size_t numBytes) noexcept
    {
        // Byte by byte: no byte of a multi-byte UTF-8 sequence is ASCII, so the markup found
        // here is the markup the parser finds.
        const char* p = text;
        const char* const end = text + numBytes;
        int depth = 0, elements = 0, attributes = 0;

        // First the bound that holds however the parser reads the text.
        if (std::count (text, end, '<') > maxXmlAngleBrackets)
            return false;

        while (p != nullptr && p < end)
        {
            p = static_cast<const char*> (std::memchr (p, '<', (size_t) (end - p)));
            if (p == nullptr)
                break;

            if (startsWith (p, end, "<!--"))
            {
                p = skipPast (p + 4, end, "-->");
                if (p == nullptr)
                    return false;
                continue;
            }
            if (startsWith (p, end, "<![CDATA["))
            {
                // Each section becomes an element of its own in the parsed tree.
                if (++elements > maxXmlElements)
                    return false;
                p = skipPast (p + 9, end, "]]>");
                if (p == nullptr)
                    return false;
                continue;
            }
            if (startsWith (p, end, "<?"))
            {
                p = skipPast (p + 2, end, "?>");
                if (p == nullptr)
                    return false;
                continue;
            }
            if (startsWith (p, end, "</"))
            {
                if (--depth < 0)
                    return false;
                p = skipPast (p + 2, end, ">");
                if (p == nullptr)
                    return false;
                continue;
            }

            // An element's start tag, up to its '>'.
            if (p + 1 >= end || ! startsName (p[1]))
                return false;
            if (++elements > maxXmlElements || ++depth > maxXmlDepth)
                return false;

            bool emptyElement = false;
            for (++p;; ++p)
            {
                if (p >= end)
                    return false;
                const char c = *p;
                if (c == '"' || c == '\'')
                {
                    p = static_cast<const char*> (std::memchr (p + 1, c, (size_t) (end - p - 1)));
                    if (p == nullptr)
                        return false;
                    emptyElement = false;
                    continue;
                }
                if (c == '<')
                    return false;
                if (c == '=' && ++attributes > maxXmlAttributes)
                    return false;
                if (c == '>')
                {
                    ++p;
                    break;
                }
                emptyElement = c == '/';   // only "/>" with nothing between closes the element
            }
            if (emptyElement)
                --depth;
        }
        return true;
    }

    bool isWellFormedUtf8 (const void* data, size_t size) noexcept
    {
        const auto* s = static_cast<const unsigned char*> (data);
        const auto* end = s + size;
        auto continuation = [] (unsigned char c) { return (c & 0xC0) == 0x80; };
        while (s < end)
        {
            const unsigned char c = *s;
            if (c == 0)
                return false;
            if (c < 0x80)
            {
                ++s;
                continue;
            }

            int extra = 0;
            unsigned char low = 0x80, high = 0xBF;   // the range of the second byte
            if (c >= 0xC2 && c <= 0xDF)
                extra = 1;
            else if (c >= 0xE0 && c <= 0xEF)
            {
                extra = 2;
                if (c == 0xE0)
                    low = 0xA0;        // no overlong forms
                else if (c == 0xED)
                    high = 0x9F;       // no surrogates
            }
            else if (c >= 0xF0 && c <= 0xF4)
            {
                extra = 3;
                if (c == 0xF0)
                    low = 0x90;
                else if (c == 0xF4)
                    high = 0x8F;       // nothing above U+10FFFF
            }
            else
                return false;

            if (end - s <= extra || s[1] < low || s[1] > high)
                return false;
            for (int i = 2; i <= extra; ++i)
                if (! continuation (s[i]))
                    return false;
            s += extra + 1;
        }
        return true;
    }

    namespace
    {
        // The whole content of a regular file of at most maxBytes; nothing for anything else.
        // What the file is gets checked on the open handle, so it cannot be swapped for
        // something else in between.
        std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, juce::int64 maxBytes)
        {
            juce::MemoryBlock bytes;
           #if JUCE_WINDOWS
            if (! file.existsAsFile() || file.getSize() > maxBytes)
                return std::nullopt;
            juce::FileInputStream in (file);
            if (! in.openedOk())
                return std::nullopt;
            in.readIntoMemoryBlock (bytes, (ssize_t) maxBytes + 1);
           #else
            // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd < 0)
                return std::nullopt;
            struct Closer
            {
                int fd;
                ~Closer() { ::close (fd); }
            } closer { fd };

            struct stat info {};
            if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size > maxBytes)
                return std::nullopt;

            // Read to the end, but never more than the bound: the file may grow meanwhile.
            char chunk[16384];
            while ((juce::int64) bytes.getSize() <= maxBytes)
            {
                const auto got = ::read (fd, chunk, sizeof (chunk));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got < 0)
                    return std::nullopt;
                if (got == 0)
                    break;
                bytes.append (chunk, (size_t) got);
            }
           #endif
            if ((juce::int64) bytes.getSize() > maxBytes)
                return std::nullopt;
            return bytes;
        }
    }

    std::optional<juce::String> readText (const juce::File& file)
    {
        const auto content = readRegularFile (file, maxFileBytes);
        if (! content.has_value())
            return std::nullopt;
        const auto& bytes = *content;
        const auto* data = static_cast<const char*> (bytes.getData());
        const auto size = bytes.getSize();

        if (size >= 2 && (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (data)
                          || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (data)))
            return juce::String::createStringFromData (data, (int) size);

        const size_t skip = size >= 3 && juce::CharPointer_UTF8::isByteOrderMark (data) ? 3 : 0;
        if (isWellFormedUtf8 (data + skip, size - skip))
            return juce::String::fromUTF8 (data + skip, (int) (size - skip));

        // What the framework would take for UTF-8 but is not well formed is refused; anything
        // else is read as Windows-1252, as the framework reads it.
        if (juce::CharPointer_UTF8::isValidString (data + skip, (int) (size - skip)))
            return std::nullopt;
        return juce::String::createStringFromData (data, (int) size);
    }

    std::unique_ptr<juce::XmlElement> parseXml (const juce::String& text)
    {
        int searchFrom = 0;
        const auto trimmed = text.trimStart();
        if (trimmed.startsWith ("<?"))
        {
            const int declarationStart = text.length() - trimmed.length();
            const int declarationEnd = text.indexOf (declarationStart + 2, "?>");
            if (declarationEnd < 0)
                return nullptr;
            searchFrom = declarationEnd + 2;
        }

        // The structure is bounded first, in one linear pass, before anything else looks at it.
        const auto* utf8 = text.toRawUTF8();
        if (! isWithinXmlLimits (utf8, std::strlen (utf8)))
            return nullptr;

        if (text.indexOf (searchFrom, "<?") >= 0 || text.contains ("<!DOCTYPE") || ! referencesAreWellFormed (text))
            return nullptr;

        return juce::parseXML (text);
    }
}
