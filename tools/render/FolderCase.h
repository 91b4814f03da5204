#pragma once

#include <juce_core/juce_core.h>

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

    // A name as a case-folding folder compares it. Unicode lower case, which folds at least
    // what such a folder does (FAT folds ASCII, NTFS and macOS whole alphabets): two names that
    // a folder might take for one are caught, at the cost of refusing a pair it would tell
    // apart.
    juce::String fold (const juce::String& name);
}
