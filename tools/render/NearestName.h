#pragma once

#include <juce_core/juce_core.h>

// What the user probably meant by a name the tool does not know: the candidate closest to it,
// letters compared without regard to case, when one is close enough to be a typing slip (a letter
// missing, added, changed or two swapped; one such slip in a short name, two in a longer one), or
// when the name is the start of exactly one candidate. Empty when none is.
juce::String nearestName (const juce::StringArray& candidates, const juce::String& typed);
