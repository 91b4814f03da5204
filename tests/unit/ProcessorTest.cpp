#include <gtest/gtest.h>

#include "processor/QuorlAudioProcessor.h"

TEST (Processor, ReportsItsName)
{
    QuorlAudioProcessor p;
    EXPECT_EQ (p.getName(), juce::String ("Quorl"));
}
