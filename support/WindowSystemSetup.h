#pragma once

#include <initializer_list>

#if defined (__linux__)
 #include <dlfcn.h>
#endif

// JUCE looks up atoms such as "WM_PROTOCOLS" and "WM_STATE" when it first connects to the X
// server and, on a bare server with no window manager (Xvfb in CI), finds none: its first
// top-level window then sets or reads a property named by atom 0 and Xlib's default error
// handler ends the process. Interning the
// atom from a connection of our own, before JUCE connects, avoids that. The connection stays
// open for the life of the process, since a server whose last client leaves resets and forgets
// its atoms.
namespace WindowSystemSetup
{
    // Returns whether the X server could be reached: JUCE itself ends the process when it
    // cannot connect, so a tool that needs a window asks here first.
    inline bool prepareDisplay()
    {
       #if defined (__linux__)
        static void* const display = []() -> void* {
            void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
            if (x11 == nullptr)
                return nullptr;

            using OpenDisplay = void* (*) (const char*);
            using InternAtom = unsigned long (*) (void*, const char*, int);
            using Sync = int (*) (void*, int);
            auto openDisplay = reinterpret_cast<OpenDisplay> (::dlsym (x11, "XOpenDisplay"));
            auto internAtom = reinterpret_cast<InternAtom> (::dlsym (x11, "XInternAtom"));
            auto sync = reinterpret_cast<Sync> (::dlsym (x11, "XSync"));
            if (openDisplay == nullptr || internAtom == nullptr || sync == nullptr)
                return nullptr;

            void* d = openDisplay (nullptr);
            if (d == nullptr)
                return nullptr;

            for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE" })
                internAtom (d, name, 0);
            sync (d, 0);
            return d;
        }();
        return display != nullptr;
       #else
        return true;
       #endif
    }
}
