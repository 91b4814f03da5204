#include "presets/PresetFiles.h"

#include "params/ParameterLayout.h"
#include "params/StateKeys.h"
#include "presets/PresetList.h"
#include "support/OutsideText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <climits>
 #include <cstdlib>
 #include <dirent.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace PresetFiles
{
    namespace
    {
        const juce::Identifier presetNameId { StateKeys::presetName };
        const juce::Identifier idId { StateKeys::parameterId };
        const juce::Identifier valueId { StateKeys::parameterValue };

       #if ! JUCE_WINDOWS
        // The path with every symbolic link resolved; an empty file when that fails.
        juce::File realPathOf (const juce::File& file)
        {
            char buffer[PATH_MAX];
            if (::realpath (file.getFullPathName().toRawUTF8(), buffer) == nullptr)
                return {};
            return juce::File (juce::String::fromUTF8 (buffer));
        }
       #endif

        bool isSymbolicLink (const juce::File& file)
        {
           #if JUCE_WINDOWS
            return file.isSymbolicLink();
           #else
            struct stat info {};
            return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
           #endif
        }

        // Removes one entry of the factory folder before the install: a link itself (never what
        // it points to), or a regular file that really lies inside the preset root. Anything
        // else (a FIFO, a device, a socket) is left alone.
        void removeFactoryEntry (const juce::File& file, const juce::File& realRoot)
        {
           #if JUCE_WINDOWS
            (void) realRoot;
            if (file.isSymbolicLink() || file.existsAsFile())
                (void) file.deleteFile();   // a link is removed as a link
           #else
            struct stat info {};
            if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
                return;
            if (S_ISLNK (info.st_mode))
            {
                (void) ::unlink (file.getFullPathName().toRawUTF8());
                return;
            }
            if (! S_ISREG (info.st_mode))
                return;
            const auto realFile = realPathOf (file);
            if (realRoot != juce::File() && realFile != juce::File() && realFile.isAChildOf (realRoot))
                (void) ::unlink (file.getFullPathName().toRawUTF8());
           #endif
        }
    }

    bool isReplaceableFile (const juce::File& file)
    {
        if (file == juce::File())
            return false;
       #if JUCE_WINDOWS
        if (file.isSymbolicLink())
            return false;
        return ! file.exists() || file.existsAsFile();
       #else
        struct stat info {};
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
            return errno == ENOENT;
        return S_ISREG (info.st_mode);
       #endif
    }

    const std::array<FactoryPreset, 12>& factoryPresets()
    {
        //  qu_quorl pitch blur  wash  decay shimmer depth tone drift freeze mix  gain
        static const std::array<FactoryPreset, 12> table { {
            { "Init",           ParameterTable::presetDefaults },
            { "Soft Focus",     { 0.35f, 0.0f, 0.3f,  0.35f, 0.45f, 0.0f,  0.4f,  0.55f, 0.15f, 0.0f, 0.5f,  0.0f } },
            { "Candy Cloud",    { 0.6f,  0.3f, 0.45f, 0.5f,  0.55f, 0.25f, 0.55f, 0.6f,  0.3f,  0.0f, 0.7f,  0.0f } },
            { "Cathedral Melt", { 0.5f,  0.0f, 0.5f,  0.8f,  0.8f,  0.0f,  0.8f,  0.4f,  0.2f,  0.0f, 0.8f,  0.0f } },
            { "Ghost Choir",    { 0.7f,  0.5f, 0.6f,  0.7f,  0.7f,  0.4f,  0.7f,  0.35f, 0.4f,  0.0f, 0.75f, 0.0f } },
            { "Shimmer Lift",   { 0.55f, 0.2f, 0.4f,  0.6f,  0.65f, 0.8f,  0.6f,  0.7f,  0.25f, 0.0f, 0.7f,  0.0f } },
            { "Frozen Lake",    { 0.6f,  0.0f, 0.5f,  0.7f,  0.9f,  0.3f,  0.7f,  0.45f, 0.1f,  1.0f, 0.8f,  0.0f } },
            { "Tape Drip",      { 0.45f, 0.1f, 0.75f, 0.4f,  0.5f,  0.0f,  0.5f,  0.3f,  0.6f,  0.0f, 0.85f, 0.0f } },
            { "Deep Violet",    { 0.65f, 0.0f, 0.55f, 0.65f, 0.75f, 0.15f, 0.9f,  0.25f, 0.35f, 0.0f, 0.8f,  0.0f } },
            { "Washed Out",     { 0.8f,  0.2f, 0.6f,  0.9f,  0.7f,  0.2f,  0.6f,  0.5f,  0.3f,  0.0f, 1.0f,  0.0f } },
            { "Haunted Pad",    { 0.75f, 0.6f, 0.65f, 0.75f, 0.8f,  0.5f,  0.75f, 0.3f,  0.5f,  0.0f, 0.9f,  0.0f } },
            { "Endless Sunday", { 0.9f,  0.4f, 0.7f,  1.0f,  0.94f, 0.6f,  0.85f, 0.55f, 0.4f,  0.0f, 1.0f,  0.0f } },
        } };
        return table;
    }

    juce::StringArray factoryPresetNames()
    {
        juce::StringArray names;
        for (const auto& preset : factoryPresets())
            names.add (preset.name);
        return names;
    }

    juce::File rootFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
            .getChildFile ("Application Support")
            .getChildFile ("Mirvane")
            .getChildFile ("Quorl")
            .getChildFile ("Presets");
    }

    juce::File factoryFolder() { return rootFolder().getChildFile ("Factory"); }
    juce::File userFolder() { return rootFolder().getChildFile ("User"); }
    juce::File installMarker() { return rootFolder().getChildFile (".factory-v1"); }

    juce::String fileNameFor (const juce::String& presetName)
    {
        return juce::File::createLegalFileName (presetName) + ".xml";
    }

    juce::File fileIn (const juce::File& folder, const juce::String& presetName)
    {
        // Join by hand rather than with getChildFile: a name starting with '~' would be taken
        // there as a path of its own (another user's home folder).
        const auto file = juce::File (juce::File::addTrailingSeparator (folder.getFullPathName())
                                      + fileNameFor (presetName));
        return file.getParentDirectory() == folder ? file : juce::File();
    }

    juce::File locate (const juce::String& presetName)
    {
        const auto factoryFile = fileIn (factoryFolder(), presetName);
        if (factoryFile != juce::File() && factoryFile.existsAsFile())
            return factoryFile;
        return fileIn (userFolder(), presetName);
    }

    std::vector<NamedPreset> namedPresets()
    {
        std::vector<NamedPreset> presets;
        const auto names = factoryPresetNames();
        for (const auto& name : names)
        {
            const auto file = fileIn (factoryFolder(), name);
            if (file != juce::File() && file.existsAsFile())
                presets.push_back ({ name, file, false });
        }

        const auto taken = [&] (const juce::String& name) {
            return std::any_of (presets.begin(), presets.end(), [&] (const NamedPreset& p) { return p.name == name; });
        };
        for (const auto& file : PresetList::listUserFiles (userFolder()))
        {
            const auto stem = file.getFileName().dropLastCharacters (4);   // listUserFiles: "*.xml" in any case
            auto name = names.contains (stem) || stem.startsWith (userPrefix) ? userPrefix + stem : stem;
            if (stem.isEmpty() || taken (name))
                name = userPrefix + file.getFileName();
            presets.push_back ({ name, file, true });
        }
        return presets;
    }

    juce::File locateNamed (const juce::String& name)
    {
        const auto presets = namedPresets();
        for (const auto& preset : presets)
            if (preset.name == name)
                return preset.file;
        if (! name.startsWith (userPrefix))
            return locate (name);

        // userPrefix before any user preset's name picks it, listed with the prefix or not.
        const auto userName = name.substring ((int) std::strlen (userPrefix));
        for (const auto& preset : presets)
            if (preset.isUser && preset.file.getFileName().dropLastCharacters (4) == userName)
                return preset.file;
        return fileIn (userFolder(), userName);
    }

    std::optional<PresetValues> read (const juce::XmlElement& root, const juce::String& fallbackName)
    {
        if (root.getTagName() != StateKeys::stateType)   // exact: hasTagName would ignore case
            return std::nullopt;

        const auto tree = juce::ValueTree::fromXml (root);
        if (! tree.isValid())
            return std::nullopt;

        PresetValues result;
        for (std::size_t i = 0; i < numPresetParameters; ++i)
        {
            const juce::String id (ParameterTable::presetParameterIds[i]);
            for (const auto& child : tree)
            {
                if (child.getProperty (idId).toString() != id || ! child.hasProperty (valueId))
                    continue;

                // A NaN would pass the parameter's range clamp untouched: treat it as no value.
                const auto value = (float) (double) child.getProperty (valueId);
                if (! std::isnan (value))
                    result.values[i] = value;
                break;
            }
        }

        result.name = tree.getProperty (presetNameId).toString();
        if (result.name.isEmpty())
            result.name = fallbackName;
        return result;
    }

    std::optional<PresetValues> read (const juce::File& file)
    {
        // Parsed from its text rather than through parseXML (file), which would also open
        // other files named inside it (an external DTD). readText reads regular files only.
        const auto text = OutsideText::readText (file);
        if (! text.has_value())
            return std::nullopt;
        const auto xml = OutsideText::parseXml (*text);
        if (xml == nullptr)
            return std::nullopt;

        return read (*xml, file.getFileNameWithoutExtension());
    }

    bool write (const juce::ValueTree& state, const juce::File& file)
    {
        // The write ends by renaming a temporary file over the target, which would replace (or
        // first delete) a folder, a FIFO, a device or a link standing there.
        if (! isReplaceableFile (file))
            return false;

        const auto xml = state.createXml();
        return xml != nullptr && xml->writeTo (file);
    }

    namespace
    {
        // The folder and each one above it, from the top down.
        juce::Array<juce::File> foldersFromTop (const juce::File& folder)
        {
            juce::Array<juce::File> chain;
            for (auto f = folder;; f = f.getParentDirectory())
            {
                chain.insert (0, f);
                if (f.getParentDirectory() == f)
                    return chain;
            }
        }

       #if ! JUCE_WINDOWS
        juce::String reasonFor (int error) { return juce::String (std::strerror (error)); }

        juce::String notAFolder (const juce::File& file, mode_t mode)
        {
            const char* kind = S_ISREG (mode) ? "a regular file" : S_ISFIFO (mode) ? "a FIFO" : S_ISSOCK (mode) ? "a socket"
                             : S_ISCHR (mode) || S_ISBLK (mode) ? "a device" : "not a folder";
            return file.getFullPathName() + " is not a folder (it is " + kind + ")";
        }

        // Why the path cannot stand as a folder, or empty when it is one (or is not there).
        juce::String whyNotAFolder (const juce::File& file)
        {
            struct stat info {};
            if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0)
                return S_ISDIR (info.st_mode) ? juce::String() : notAFolder (file, info.st_mode);
            if (errno == ENOENT)
            {
                if (::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode))
                    return file.getFullPathName() + " is a symbolic link that leads nowhere";
                return {};
            }
            return "cannot reach " + file.getFullPathName() + " (" + reasonFor (errno) + ")";
        }
       #endif

        juce::String makeFolder (const juce::File& folder)
        {
           #if JUCE_WINDOWS
            if (folder.isDirectory())
                return {};
            if (folder.exists())
                return folder.getFullPathName() + " is not a folder";
            const auto result = folder.createDirectory();
            if (folder.isDirectory())
                return {};
            return "cannot create " + folder.getFullPathName() + " (" + result.getErrorMessage() + ")";
           #else
            for (const auto& f : foldersFromTop (folder))
            {
                if (f.isDirectory())
                    continue;
                if (auto problem = whyNotAFolder (f); problem.isNotEmpty())
                    return problem;
                if (::mkdir (f.getFullPathName().toRawUTF8(), 0777) != 0 && errno != EEXIST)
                    return "cannot create " + f.getFullPathName() + " (" + reasonFor (errno) + ")";
            }
            return whyNotAFolder (folder);
           #endif
        }
    }

    juce::String prepareFolder (const juce::File& folder)
    {
        if (auto problem = makeFolder (folder); problem.isNotEmpty())
            return problem;
       #if ! JUCE_WINDOWS
        DIR* entries = ::opendir (folder.getFullPathName().toRawUTF8());
        if (entries == nullptr)
            return "cannot read " + folder.getFullPathName() + " (" + reasonFor (errno) + ")";
        ::closedir (entries);
       #endif
        return {};
    }

    namespace
    {
        // Writes a factory preset as a new file; empty when it is all there, else the reason
        // (naming the file it is meant for).
        juce::String writeFactoryFile (const FactoryPreset& preset, juce::ValueTree state, const juce::File& file,
                                       const juce::File& meantFor)
        {
            state.setProperty (presetNameId, juce::String (preset.name), nullptr);
            for (std::size_t i = 0; i < numPresetParameters; ++i)
            {
                const juce::String id (ParameterTable::presetParameterIds[i]);
                for (auto child : state)
                {
                    if (child.getProperty (idId).toString() == id)
                    {
                        child.setProperty (valueId, (double) preset.values[i], nullptr);
                        break;
                    }
                }
            }

            const auto xml = state.createXml();
            if (xml == nullptr)
                return "the plug-in's state cannot be written as XML";
            juce::Result status = juce::Result::ok();
            {
                juce::FileOutputStream out (file);
                if (out.openedOk())
                {
                    xml->writeTo (out, {});
                    out.flush();   // and synced, so that a full disk shows here
                }
                status = out.getStatus();
            }
            if (status.failed())
                (void) file.deleteFile();
            return status.failed() ? "cannot write " + meantFor.getFullPathName() + " (" + status.getErrorMessage() + ")"
                                   : juce::String();
        }

        const juce::String stagingPattern = ".Factory-*.incoming";

        // A new, empty folder of a unique hidden name inside root, after removing any that an
        // install which never finished (the process killed) left there long ago.
        juce::File makeStagingFolder (const juce::File& root, juce::String& problem)
        {
            const auto longAgo = juce::Time::getCurrentTime() - juce::RelativeTime::hours (1);
            for (const auto& old : root.findChildFiles (juce::File::findDirectories, false, stagingPattern, juce::File::FollowSymlinks::no))
                if (! isSymbolicLink (old) && old.getLastModificationTime() < longAgo)
                    (void) old.deleteRecursively (false);

            juce::Random random;
            for (int attempt = 0; attempt < 10; ++attempt)
            {
                const auto folder = root.getChildFile (stagingPattern.replace ("*", juce::String::toHexString (random.nextInt64())));
               #if JUCE_WINDOWS
                if (! folder.exists() && folder.createDirectory().wasOk())
                    return folder;
               #else
                if (::mkdir (folder.getFullPathName().toRawUTF8(), 0777) == 0)
                    return folder;
                if (errno == EEXIST)
                    continue;
                problem = "cannot create a folder in " + root.getFullPathName() + " (" + reasonFor (errno) + ")";
                return {};
               #endif
            }
            problem = "cannot create a folder in " + root.getFullPathName();
            return {};
        }

        // Renames a file over another in one step (a reader finds the old file or the new one);
        // empty when done, else why not.
        juce::String moveFileOver (const juce::File& file, const juce::File& target)
        {
           #if JUCE_WINDOWS
            if (file.replaceFileIn (target))
                return {};
            return "cannot move " + file.getFullPathName() + " to " + target.getFullPathName();
           #else
            if (::rename (file.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
                return {};
            return "cannot write " + target.getFullPathName() + " (" + reasonFor (errno) + ")";
           #endif
        }

        // Why isReplaceableFile is false for a file.
        juce::String whyNotReplaceable (const juce::File& file)
        {
           #if ! JUCE_WINDOWS
            struct stat info {};
            if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
                return "cannot reach " + file.getFullPathName() + " (" + reasonFor (errno) + ")";
           #endif
            return file.getFullPathName() + " is in the way (not a regular file)";
        }

        // Moves a folder to a path where there is none (or an empty one), in one step.
        bool moveFolderInto (const juce::File& folder, const juce::File& target)
        {
           #if JUCE_WINDOWS
            return ! target.exists() && folder.moveFileTo (target);
           #else
            return ::rename (folder.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
           #endif
        }
    }

    juce::String installFactoryPresets (const std::function<juce::ValueTree()>& copyState)
    {
        const auto root = rootFolder();
        const auto factory = factoryFolder();
        const auto marker = installMarker();
        const bool installed = marker.existsAsFile();

        // A factory folder that is a link leads to a folder that is not ours: emptying it would
        // delete someone else's files.
        if (isSymbolicLink (factory))
            return factory.getFullPathName() + " is a symbolic link; factory presets are installed only into a folder of Quorl's own";

        if (auto problem = makeFolder (root); problem.isNotEmpty())
            return problem;
        (void) makeFolder (userFolder());

        // Once installed, only what is missing is written again; a file the user changed stays.
        std::vector<const FactoryPreset*> missing;
        for (const auto& preset : factoryPresets())
            if (! installed || ! fileIn (factory, preset.name).existsAsFile())
                missing.push_back (&preset);
        if (missing.empty())
            return {};

        juce::String problem;
        const auto staging = makeStagingFolder (root, problem);
        if (staging == juce::File())
            return problem;

        int written = 0;
        for (const auto* preset : missing)
        {
            const auto failure = writeFactoryFile (*preset, copyState(), fileIn (staging, preset->name), fileIn (factory, preset->name));
            if (failure.isEmpty())
                ++written;
            else if (problem.isEmpty())
                problem = failure;
        }

        // A folder not there yet appears whole; otherwise each file is renamed into it, replacing
        // (never first removing) the one it takes the place of.
        const bool placedAsFolder = written == (int) missing.size() && ! factory.exists() && moveFolderInto (staging, factory);
        if (! placedAsFolder)
        {
            if (auto folderProblem = makeFolder (factory); folderProblem.isNotEmpty())
                problem = folderProblem;
            else
            {
                // A reset: every other file goes, and a link in a preset's place (never its target).
               #if JUCE_WINDOWS
                const juce::File realRoot;
               #else
                const auto realRoot = realPathOf (root);
               #endif
                const auto names = factoryPresetNames();
                if (! installed)
                    for (const auto& file : factory.findChildFiles (juce::File::findFiles, false, "*"))
                        if (! names.contains (file.getFileNameWithoutExtension()) || file.getFileExtension() != ".xml"
                            || isSymbolicLink (file))
                            removeFactoryEntry (file, realRoot);

                for (const auto* preset : missing)
                {
                    const auto staged = fileIn (staging, preset->name), target = fileIn (factory, preset->name);
                    if (! staged.existsAsFile())
                        continue;
                    if (! isReplaceableFile (target))
                    {
                        if (problem.isEmpty())
                            problem = whyNotReplaceable (target);
                    }
                    else if (auto failure = moveFileOver (staged, target); failure.isNotEmpty() && problem.isEmpty())
                        problem = failure;
                }
            }
            (void) staging.deleteRecursively();
        }

        // The marker says that all twelve were written; it is written only when that is true.
        const bool allThere = std::all_of (factoryPresets().begin(), factoryPresets().end(), [&] (const FactoryPreset& p) {
            return fileIn (factory, p.name).existsAsFile();
        });
        if (! allThere)
            return problem.isNotEmpty() ? problem : "the factory presets could not all be written to " + factory.getFullPathName();
        if (! installed && (! isReplaceableFile (marker) || ! marker.replaceWithText ("1", false, false, nullptr)))
            return "cannot write " + marker.getFullPathName();
        return {};
    }

    juce::ValueTree defaultStateTree()
    {
        // The framework keeps one child per parameter, ordered by identifier, holding the
        // default value mapped through the range as the framework does it (without a final snap).
        std::map<juce::String, double> defaults;
        for (const auto& info : ParameterTable::table)
        {
            const auto param = ParameterLayout::createParameter (info);
            defaults[info.id] = (double) param->getNormalisableRange().convertFrom0to1 (param->getDefaultValue());
        }

        juce::ValueTree state (StateKeys::stateType);
        for (const auto& [id, value] : defaults)
        {
            juce::ValueTree child (StateKeys::parameterType);
            child.setProperty (idId, id, nullptr);
            child.setProperty (valueId, value, nullptr);
            state.appendChild (child, nullptr);
        }
        return state;
    }
}
