#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The standalone application's settings file (~/.config/Quorl.settings), looked at before the
// framework's properties file reads it. The framework reads whatever the file holds without a
// bound (a deeply nested file overflows its stack, a DTD makes it read other files, a file of many
// values takes a time that grows with the square of their number, to start and again to quit)
// and replaces a symbolic link by a regular file when it saves. So at each start:
//  - a symbolic link is followed to its target, which the framework then reads and writes (its
//    atomic write goes to the target's folder, and the link stays);
//  - a file the framework cannot be trusted with (not a regular file, unreadable, larger than a
//    settings file can be, not text, beyond the bounds of the bounded XML reader, a DTD, another
//    root than the framework's, a value with markup that reader refuses) is renamed beside itself
//    ("Quorl.settings.damaged", "-2", ...) and the application starts with its defaults;
//  - the folder is tried for a write, so a settings folder that cannot be written is told at the
//    start rather than lost at the quit.
namespace SettingsFile
{
    struct Prepared
    {
        // The file for the framework to read and write: the path with its links resolved, or no
        // file (the settings stay in memory) when a damaged file could not be set aside.
        juce::File file;
        // What the user must be told, one sentence each.
        juce::StringArray notices;
    };

    Prepared prepare (const juce::File& path);
}
