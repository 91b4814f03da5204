// Feeds arbitrary bytes to setStateInformation, as a host would hand back a damaged or
// foreign state block. Besides crashes, hangs and memory errors it checks that anything which
// is plainly not a packed "QuorlState" leaves the instance exactly as it was, and that a restore always ends
// with a usable preset name and an in-range scale.

#include "processor/QuorlAudioProcessor.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzSupport::initialise (true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& p = FuzzSupport::processor();
    const auto before = FuzzSupport::stateOf (p);

    p.setStateInformation (data, (int) size);

    // Without the marker, or without the name "QuorlState" anywhere in it, a block is not ours.
    // Only the name is looked for: the XML parser accepts white space, comments and processing
    // instructions between '<' and a tag name. (The framework's own unpacking is no oracle here:
    // it is what fails on damaged text.)
    const char* begin = reinterpret_cast<const char*> (data);
    const char* end = begin + size;
    const std::string_view tag ("QuorlState");
    const bool marked = size > 8 && std::memcmp (data, "VC2!", 4) == 0;
    if (! marked || std::search (begin + 8, end, tag.begin(), tag.end()) == end)
        FuzzSupport::check (FuzzSupport::stateOf (p) == before, "a foreign or damaged block changed the state");

    const float scale = p.uiScale.load();
    FuzzSupport::check (scale >= 0.6f && scale <= 1.3f, "uiScale outside 0.6 ... 1.3");
    FuzzSupport::check (p.presets.getCurrentPresetName().isNotEmpty(), "empty preset name");

    FuzzSupport::runPendingMessages();
    (void) p.presets.matchesPresetSnapshot();
    return 0;
}
