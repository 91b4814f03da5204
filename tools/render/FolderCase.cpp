#include "tools/render/FolderCase.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

        Answer probe (int folderFd)
        {
            juce::Random random;
            for (int attempt = 0; attempt < 10; ++attempt)
            {
                const auto name = (".Quorl-Case-" + juce::String::toHexString (random.nextInt64()) + "-Probe").toStdString();
                const int fd = ::openat (folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd < 0)
                {
                    if (errno == EEXIST)
                        continue;
                    return Answer::unknown;
                }
                ::close (fd);
                // A name just made, found under the other case, is the folder folding it
                // (whatever inode number the file system gives each spelling).
                struct stat st {};
                const bool found = ::fstatat (folderFd, swapAsciiCase (name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
                const int lookUpError = errno;
                ::unlinkat (folderFd, name.c_str(), 0);
                return found ? Answer::folds : lookUpError == ENOENT ? Answer::keepsCase : Answer::unknown;
            }
            return Answer::unknown;
        }
    }

    bool foldsCase (const juce::File& folder)
    {
        const int folderFd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            return false;
        auto answer = lookAtEntries (folderFd);
        if (answer == Answer::unknown)
            answer = probe (folderFd);
        ::close (folderFd);
        return answer == Answer::folds;
    }

    juce::String fold (const juce::String& name)
    {
        return name.toLowerCase();
    }
}
