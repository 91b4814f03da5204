// Linked into the programs the build runs on the plug-in (cmake/QuorlFactoryPresets.cmake says
// which and why): before main, HOME becomes the build's own home folder, QUORL_BUILD_TOOLS_HOME,
// and the XDG folders that would override it go, so that what the plug-in writes when it first
// runs (its factory presets below ~/.config) stays in the build folder.

#include <cstdlib>
#include <initializer_list>
#include <sys/stat.h>

namespace
{
    const bool homeMoved = [] {
        ::mkdir (QUORL_BUILD_TOOLS_HOME, 0755);
        for (const char* name : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
            ::unsetenv (name);
        return ::setenv ("HOME", QUORL_BUILD_TOOLS_HOME, 1) == 0;
    }();
}
