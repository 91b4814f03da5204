#include "tools/render/FolderCase.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

namespace FolderCase
{
    namespace
    {
        // The name with the case of its ASCII letters swapped (what every case-folding file
        // system folds); other characters are kept.
        std::string swapAsciiCase (const std::string& name)
        {
            std::string swapped = name;
            for (auto& c : swapped)
            {
                if (c >= 'a' && c <= 'z')
                    c = (char) (c - 'a' + 'A');
                else if (c >= 'A' && c <= 'Z')
                    c = (char) (c - 'A' + 'a');
            }
            return swapped;
        }

        enum class Answer { folds, keepsCase, unknown };

        // Looks the name up again with its case swapped.
        Answer lookUpSwapped (int folderFd, const std::string& name)
        {
            const auto swapped = swapAsciiCase (name);
            if (swapped == name)
                return Answer::unknown;

            struct stat original {}, other {};
            if (::fstatat (folderFd, name.c_str(), &original, AT_SYMLINK_NOFOLLOW) != 0)
                return Answer::unknown;
            if (::fstatat (folderFd, swapped.c_str(), &other, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT ? Answer::keepsCase : Answer::unknown;
            if (original.st_dev == other.st_dev && original.st_ino == other.st_ino)
                return Answer::folds;
            return Answer::unknown; // two files, or a file system whose inode numbers follow the name
        }

        Answer lookAtEntries (int folderFd)
        {
            const int readFd = ::dup (folderFd);
            DIR* entries = readFd >= 0 ? ::fdopendir (readFd) : nullptr;
            if (entries == nullptr)
            {
                if (readFd >= 0)
                    ::close (readFd);
                return Answer::unknown;
            }

            auto answer = Answer::unknown;
            int looked = 0;
            while (answer == Answer::unknown && looked < 256)
            {
                const auto* entry = ::readdir (entries);
                if (entry == nullptr)
                    break;
                const std::string name (entry->d_name);
                if (name == "." || name == ".." || swapAsciiCase (name) == name)
                    continue;
                ++looked;
                answer = lookUpSwapped (folderFd, name);
            }
            ::closedir (entries);
            return answer;
        }

        // Makes an empty file of a unique hidden name ending in `ending`, looks it up with that
        // ending replaced and removes it: a name just made, found under the other spelling, is
        // the folder folding it (whatever inode number the file system gives each spelling).
        Answer probe (int folderFd, const juce::String& ending, const juce::String& otherEnding)
        {
            juce::Random random;
            for (int attempt = 0; attempt < 10; ++attempt)
            {
                const auto stem = ".Quorl-Case-" + juce::String::toHexString (random.nextInt64()) + "-";
                const auto name = (stem + ending).toStdString();
                const int fd = ::openat (folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd < 0)
                {
                    if (errno == EEXIST)
                        continue;
                    return Answer::unknown;
                }
                ::close (fd);
                struct stat st {};
                const bool found = ::fstatat (folderFd, (stem + otherEnding).toRawUTF8(), &st, AT_SYMLINK_NOFOLLOW) == 0;
                const int lookUpError = errno;
                ::unlinkat (folderFd, name.c_str(), 0);
                return found ? Answer::folds : lookUpError == ENOENT ? Answer::keepsCase : Answer::unknown;
            }
            return Answer::unknown;
        }

        Answer probeAscii (int folderFd)
        {
            return probe (folderFd, "Probe", "pROBE");
        }

        // The C library's Unicode case tables, whatever locale the process runs in (in the
        // default "C" locale they cover ASCII only).
        locale_t unicodeLocale()
        {
            static const locale_t locale = [] {
                for (const auto* name : { "C.UTF-8", "C.utf8", "en_US.UTF-8" })
                    if (const auto l = ::newlocale (LC_CTYPE_MASK, name, (locale_t) nullptr))
                        return l;
                return (locale_t) nullptr;
            }();
            return locale;
        }
    }

    bool foldsCase (const juce::File& folder)
    {
        const int folderFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            return false;
        auto answer = lookAtEntries (folderFd);
        if (answer == Answer::unknown)
            answer = probeAscii (folderFd);
        ::close (folderFd);
        return answer == Answer::folds;
    }

    Names::Names (const juce::File& f) : folder (f) {}

    juce::String Names::key (const juce::String& name)
    {
        const auto locale = unicodeLocale();
        juce::String result;
        result.preallocateBytes (name.getNumBytesAsUTF8());
        for (auto p = name.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            if (c < 0x80)
                result += (juce::juce_wchar) (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            else if (locale != nullptr)
                result += (juce::juce_wchar) ::towlower_l (::towupper_l ((wint_t) c, locale), locale);
            else
                result += (juce::juce_wchar) 0xfffd;
        }
        return result;
    }

    bool Names::foldsAscii()
    {
        if (! asciiFolds.has_value())
            asciiFolds = foldsCase (folder);
        return *asciiFolds;
    }

    bool Names::folds (juce::juce_wchar a, juce::juce_wchar b)
    {
        const auto pair = std::minmax (a, b);
        if (const auto known = pairs.find (pair); known != pairs.end())
            return known->second;

        auto answer = Answer::unknown;
        const int folderFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0)
        {
            answer = probe (folderFd, juce::String::charToString (a), juce::String::charToString (b));
            ::close (folderFd);
        }
        // Where the folder cannot tell (it cannot hold such a name), it is taken to fold it as it
        // folds ASCII: refusing a pair it would keep apart is better than losing a file.
        const bool result = answer == Answer::unknown ? foldsAscii() : answer == Answer::folds;
        pairs[pair] = result;
        return result;
    }

    bool Names::same (const juce::String& a, const juce::String& b)
    {
        if (a == b)
            return true;
        if (a.length() != b.length() || key (a) != key (b) || ! foldsAscii())
            return false;

        for (auto pa = a.getCharPointer(), pb = b.getCharPointer(); ! pa.isEmpty();)
        {
            const auto ca = pa.getAndAdvance(), cb = pb.getAndAdvance();
            if (ca != cb && (ca >= 0x80 || cb >= 0x80) && ! folds (ca, cb))
                return false;
        }
        return true;
    }
}
