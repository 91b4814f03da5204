#include "standalone/SettingsFile.h"

#include "support/OutsideText.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace SettingsFile
{
    namespace
    {
        // The framework's properties file: its root element, and the element and attribute of
        // each value.
        constexpr const char* fileTag = "PROPERTIES";
        constexpr const char* valueTag = "VALUE";
        constexpr const char* valueAttribute = "val";

        // As many links as the system itself follows before it gives up with ELOOP.
        constexpr int maxLinks = 40;

        // A damaged file set aside is renamed with this suffix, then "-2" and on, up to a bound.
        constexpr const char* damagedSuffix = ".damaged";
        constexpr int maxDamagedCopies = 100;

        juce::String describeError (int error)
        {
            return juce::String (std::strerror (error));
        }

        juce::String toString (const std::string& path)
        {
            return juce::String::fromUTF8 (path.data(), (int) path.size());
        }

        std::string folderOf (const std::string& path)
        {
            const auto slash = path.rfind ('/');
            if (slash == std::string::npos)
                return ".";
            return slash == 0 ? "/" : path.substr (0, slash);
        }

        std::string nameOf (const std::string& path)
        {
            const auto slash = path.rfind ('/');
            return slash == std::string::npos ? path : path.substr (slash + 1);
        }

        struct Resolved
        {
            std::string path;
            juce::String problem;
        };

        // The file that opening the path reaches through its symbolic links (it may not exist
        // yet), with each link's folder resolved as the system resolves it, so that a relative
        // link ("../dotfiles/Quorl.settings") leads where it leads for every other program.
        Resolved resolveLinks (std::string path)
        {
            for (int hop = 0; hop < maxLinks; ++hop)
            {
                struct stat info {};
                if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
                    return { path, {} };

                std::string target (PATH_MAX, '\0');
                const auto length = ::readlink (path.c_str(), target.data(), target.size());
                if (length <= 0)
                    return { path, "its symbolic link cannot be read (" + describeError (errno) + ")" };
                if ((size_t) length >= target.size())
                    return { path, "its symbolic link names a path that is too long" };
                target.resize ((size_t) length);
                if (! OutsideText::isWellFormedUtf8 (target.data(), target.size()))
                    return { path, "its symbolic link names a path that is not UTF-8" };

                const auto joined = target.front() == '/' ? target : folderOf (path) + "/" + target;
                const auto name = nameOf (joined);
                char realFolder[PATH_MAX];
                if (name.empty() || name == "." || name == ".."
                    || ::realpath (folderOf (joined).c_str(), realFolder) == nullptr)
                    path = joined;
                else
                    path = std::string (realFolder) + (std::strcmp (realFolder, "/") == 0 ? "" : "/") + name;
            }
            return { path, "its symbolic links form a loop" };
        }

        const char* kindOf (mode_t mode)
        {
            if (S_ISDIR (mode))  return "a folder";
            if (S_ISFIFO (mode)) return "a FIFO";
            if (S_ISSOCK (mode)) return "a socket";
            if (S_ISCHR (mode) || S_ISBLK (mode)) return "a device";
            return "not a regular file";
        }

        juce::String whyNotReadable (const juce::String& text)
        {
            if (text.contains ("<!DOCTYPE"))
                return "it declares a document type (DTD), which settings never hold";
            const auto* utf8 = text.toRawUTF8();
            if (! OutsideText::isWithinXmlLimits (utf8, std::strlen (utf8)))
                return "it is nested deeper or holds more elements than settings ever do";
            return "it is not XML as Quorl writes it";
        }

        // Why the framework must not read the file; nothing when it may (or when there is no
        // file to read).
        juce::String problemWith (const std::string& path)
        {
            struct stat info {};
            if (::lstat (path.c_str(), &info) != 0)
                return {};   // no file yet (or none the folder lets us see: the folder check tells)
            if (! S_ISREG (info.st_mode))
                return juce::String ("it is ") + kindOf (info.st_mode) + ", not a file";

            const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd < 0)
                return "it cannot be read (" + describeError (errno) + ")";
            ::close (fd);

            if (info.st_size > OutsideText::maxFileBytes)
                return "it is " + juce::File::descriptionOfSizeInBytes (info.st_size) + ", more than the "
                       + juce::File::descriptionOfSizeInBytes (OutsideText::maxFileBytes)
                       + " a settings file may hold";

            const auto text = OutsideText::readText (juce::File (toString (path)));
            if (! text.has_value())
                return "it is not text";
            const auto xml = OutsideText::parseXml (*text);
            if (xml == nullptr)
                return whyNotReadable (*text);
            if (xml->getTagName() != fileTag)
                return "it is not a settings file";

            // The framework parses each value again (when it reads the device setup, and when it
            // saves, to store XML as XML), so a value's own markup must pass the same reader.
            for (auto* value : xml->getChildWithTagNameIterator (valueTag))
            {
                const auto* child = value->getFirstChildElement();
                const auto content = child != nullptr
                                         ? child->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                         : value->getStringAttribute (valueAttribute);
                if (content.containsChar ('<') && OutsideText::parseXml (content) == nullptr)
                    return "one of its values holds markup that cannot be read safely";
            }
            return {};
        }

        struct SetAside
        {
            std::string path;
            juce::String problem;
        };

        // Renames the file (or link, or whatever it is) beside itself under the first free name.
        SetAside setAside (const std::string& path)
        {
            for (int n = 1; n <= maxDamagedCopies; ++n)
            {
                const auto candidate = path + damagedSuffix + (n > 1 ? "-" + std::to_string (n) : std::string());
                struct stat info {};
                if (::lstat (candidate.c_str(), &info) == 0)
                    continue;
                if (errno != ENOENT)
                    return { {}, describeError (errno) };
                if (::rename (path.c_str(), candidate.c_str()) != 0)
                    return { {}, describeError (errno) };
                return { candidate, {} };
            }
            return { {}, juce::String (maxDamagedCopies) + " damaged copies lie beside it already" };
        }

        // Why no settings can be saved in the folder: it is made if it is missing (as the
        // framework does before it saves) and a file is made in it and removed.
        juce::String problemSavingIn (const juce::File& folder)
        {
            const auto path = folder.getFullPathName().toStdString();
            struct stat info {};
            if (::stat (path.c_str(), &info) == 0 && ! S_ISDIR (info.st_mode))
                return "it is not a folder";
            if (const auto made = folder.createDirectory(); made.failed())
                return made.getErrorMessage();

            auto probe = path + "/.Quorl.settings-XXXXXX";
            const int fd = ::mkstemp (probe.data());
            if (fd < 0)
                return describeError (errno);
            ::close (fd);
            ::unlink (probe.c_str());
            return {};
        }
    }

    Prepared prepare (const juce::File& path)
    {
        Prepared result;
        const auto shown = path.getFullPathName();
        const auto resolved = resolveLinks (shown.toStdString());

        // A link that leads nowhere is set aside itself; otherwise the file it leads to.
        const bool linkIsBad = resolved.problem.isNotEmpty();
        const auto problem = linkIsBad ? resolved.problem : problemWith (resolved.path);
        result.file = linkIsBad ? path : juce::File (toString (resolved.path));

        if (problem.isNotEmpty())
        {
            const auto aside = setAside (linkIsBad ? shown.toStdString() : resolved.path);
            if (aside.problem.isNotEmpty())
            {
                result.notices.add ("The settings file " + shown + " could not be used (" + problem
                                    + ") nor set aside (" + aside.problem
                                    + "): Quorl started with its defaults and will not save its settings.");
                result.file = juce::File();
                return result;
            }
            result.notices.add ("The settings file " + shown + " could not be used (" + problem
                                + "): Quorl started with its defaults and kept the file as " + toString (aside.path) + ".");
        }

        const auto folder = result.file.getParentDirectory();
        if (const auto saving = problemSavingIn (folder); saving.isNotEmpty())
            result.notices.add ("Settings cannot be saved in " + folder.getFullPathName() + " (" + saving
                                + "): the audio setup and the plug-in's state will be lost when Quorl quits.");
        return result;
    }
}
