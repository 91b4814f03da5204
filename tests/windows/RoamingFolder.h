#pragma once

#include <string>

// The user's roaming application-data folder as Windows itself reports it (CSIDL_APPDATA),
// asked without going through JUCE; empty when the shell cannot say.
std::wstring roamingAppDataFolder();
