#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <utility>

// Whether a folder tells upper from lower case in its names. Music drives are often FAT, exFAT
// or NTFS, Samba shares and macOS disks fold case too, and so may an ext4 folder: there
// "Song.wav" and "song.wav" are one file, which comparing names as text does not see.
namespace FolderCase
{
    // Known by looking, not by the kind of file system (a FUSE or network mount does not say):
    // an entry of the folder whose name has ASCII letters is looked up again with their case
    // swapped; found as the same file, the folder folds case, not found, it does not. In a
    // folder without such an entry (or where every swapped name finds another file, as on a
    // file system without stable inode numbers) an empty probe file of a mixed-case unique
    // name is created, looked up the same way and removed at once. False when nothing can be
    // told (the folder cannot be read or written).
    bool foldsCase (const juce::File& folder);

    // Names as one folder compares them. Case-folding file systems fold more than ASCII: exFAT
    // through the up-case table on the drive, NTFS, Samba shares and macOS disks whole alphabets,
    // FAT through its code page or not at all. So which characters a folder folds is asked of the
    // folder itself, as foldsCase asks about ASCII letters: for each pair of other letters that
    // two names differ in, an empty probe file named with one of them is made, looked up under
    // the other and removed at once (once a pair for each folder). Pairs are only ever tried for
    // names that Unicode's case mappings make equal, and only in a folder that folds ASCII.
    class Names
    {
    public:
        explicit Names (const juce::File& folder);

        // Equal for any two names a folder might take for one: each character mapped to upper
        // and then to lower case by Unicode's simple mappings, whatever the locale (without the
        // system's Unicode tables, every character beyond ASCII maps to one and the same).
        static juce::String key (const juce::String& name);

        // Whether the folder takes the two names for one file.
        bool same (const juce::String& a, const juce::String& b);

    private:
        bool foldsAscii();
        bool folds (juce::juce_wchar a, juce::juce_wchar b);

        juce::File folder;
        std::optional<bool> asciiFolds;
        std::map<std::pair<juce::juce_wchar, juce::juce_wchar>, bool> pairs;
    };
}
