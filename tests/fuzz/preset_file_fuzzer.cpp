// Feeds arbitrary bytes as a preset file to the preset reader and to loadPreset. Besides
// crashes and memory errors it checks that a file that cannot be read changes nothing, that a
// file that loads leaves bypass alone and shows as unedited, and that the file itself is never
// modified.

#include "presets/PresetFiles.h"
#include "processor/QuorlAudioProcessor.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzSupport::initialise (false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                 .getChildFile ("fuzzed preset.xml");
    const juce::MemoryBlock bytes (data, size);
    if (! file.replaceWithData (data, size))
        return 0;

    auto& p = FuzzSupport::processor();
    auto* bypass = p.parameters.getParameter ("bypass");
    bypass->setValueNotifyingHost (size % 2 == 0 ? 1.0f : 0.0f);
    const float bypassBefore = bypass->getValue();
    const auto before = FuzzSupport::stateOf (p);

    const auto read = PresetFiles::read (file);
    if (read)
    {
        FuzzSupport::check (read->name.isNotEmpty(), "a preset read without a name");
        for (const auto& value : read->values)
            FuzzSupport::check (! value || ! std::isnan (*value), "a NaN preset value");
    }

    const bool loaded = p.presets.loadPreset (file, false);
    FuzzSupport::check (loaded == read.has_value(), "loadPreset disagrees with the reader");
    if (loaded)
    {
        FuzzSupport::check (p.presets.matchesPresetSnapshot(), "a freshly loaded preset shows as edited");
        FuzzSupport::check (p.presets.getCurrentPresetName() == read->name, "the record does not name the preset");
    }
    else
    {
        FuzzSupport::check (FuzzSupport::stateOf (p) == before, "an unreadable file changed the state");
    }
    FuzzSupport::check (bypass->getValue() == bypassBefore, "a preset touched bypass");

    juce::MemoryBlock after;
    file.loadFileAsData (after);
    FuzzSupport::check (after == bytes, "the preset file was modified");

    FuzzSupport::runPendingMessages();
    return 0;
}
