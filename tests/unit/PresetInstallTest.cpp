// The factory install when several instances run it at once (plug-in windows opening together,
// renders started on a fresh account): each finds every factory preset once its own install has
// returned, and a reader never finds one gone that was there.

#include <gtest/gtest.h>

#include "presets/PresetFiles.h"
#include "tests/unit/PresetTestSupport.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
    bool allFactoryPresetsRead()
    {
        for (const auto& preset : PresetFiles::factoryPresets())
            if (! PresetFiles::read (PresetFiles::fileIn (PresetFiles::factoryFolder(), preset.name)).has_value())
                return false;
        return true;
    }

    void install() { (void) PresetFiles::installFactoryPresets ([] { return PresetFiles::defaultStateTree(); }); }
}

TEST (PresetInstall, ConcurrentInstallsNeverHideAFactoryPresetFromAnother)
{
    constexpr int rounds = 16, installers = 4;
    int missedAfterInstall = 0, missedWhileReading = 0, markers = 0, leftBehind = 0;

    for (int round = 0; round < rounds; ++round)
    {
        PresetTest::TemporaryHome home;

        // Odd rounds reset an installed folder (the marker removed) while readers look on;
        // even ones are first runs on a fresh account.
        const bool reset = round % 2 == 1;
        if (reset)
        {
            install();
            ASSERT_TRUE (PresetFiles::installMarker().deleteFile());
        }

        std::atomic<bool> installing { true };
        std::atomic<int> afterInstall { 0 }, whileReading { 0 };
        std::vector<std::thread> threads;
        for (int i = 0; i < installers; ++i)
            threads.emplace_back ([&] {
                install();
                if (! allFactoryPresetsRead())
                    ++afterInstall;
            });
        std::thread reader ([&] {
            while (reset && installing)
                if (! allFactoryPresetsRead())
                    ++whileReading;
        });
        for (auto& t : threads)
            t.join();
        installing = false;
        reader.join();

        missedAfterInstall += afterInstall;
        missedWhileReading += whileReading;
        markers += PresetFiles::installMarker().existsAsFile() ? 1 : 0;
        leftBehind += PresetFiles::rootFolder().findChildFiles (juce::File::findFilesAndDirectories, false, "*").size() - 3;
    }

    EXPECT_EQ (missedAfterInstall, 0);
    EXPECT_EQ (missedWhileReading, 0);
    EXPECT_EQ (markers, rounds);
    EXPECT_EQ (leftBehind, 0);   // no folder of an install's own is left beside Factory and User
}
