#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/QuorlAudioProcessorEditor.h"
#include "processor/QuorlAudioProcessor.h"

#include <cstdlib>
#include <memory>

#include "tests/support/TemporaryHome.h"

namespace EditorTest
{
    using TestSupport::TemporaryHome;
    using TestSupport::runPendingMessages;

    // A processor and its editor, built as a host would, in a temporary home.
    struct EditorFixture
    {
        EditorFixture() { processor = std::make_unique<QuorlAudioProcessor>(); }

        ~EditorFixture()
        {
            // The editor goes first because it works on the processor. Messages still queued then
            // run while `home` exists, as members outlive this body.
            editor.reset();
            processor.reset();
            runPendingMessages();
        }

        QuorlAudioProcessorEditor& open()
        {
            // On a repeated call the new editor is built before the old one is deleted.
            editor.reset (dynamic_cast<QuorlAudioProcessorEditor*> (processor->createEditor()));
            return *editor;
        }

        // Opens the window at a scale kept in the processor, as a project restored with it does.
        QuorlAudioProcessorEditor& openAt (float scale)
        {
            processor->uiScale.store (scale);
            return open();
        }

        void close() { editor.reset(); }

        juce::RangedAudioParameter& param (const char* id) { return *processor->parameters.getParameter (id); }

        float raw (const char* id) { return processor->parameters.getRawParameterValue (id)->load(); }

        // Sets a parameter in its own units, as the host or a knob would.
        void set (const char* id, float value)
        {
            auto& p = param (id);
            p.setValueNotifyingHost (p.convertTo0to1 (value));
        }

        // Declared first, so it is destroyed last.
        TemporaryHome home;
        std::unique_ptr<QuorlAudioProcessor> processor;
        std::unique_ptr<QuorlAudioProcessorEditor> editor;
    };

    inline juce::File userFolder() { return PresetManager::getUserPresetFolder(); }

    inline juce::File writeUserPreset (const juce::String& fileName, const juce::String& presetName, float quorl = 0.5f)
    {
        userFolder().createDirectory();
        auto file = userFolder().getChildFile (fileName);
        // Replaces a file of the same name; `qu_quorl` is the only parameter stored.
        file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorlState presetName=\"" + presetName
                              + "\"><PARAM id=\"qu_quorl\" value=\"" + juce::String (quorl) + "\"/></QuorlState>\n");
        return file;
    }
}
