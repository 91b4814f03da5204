/*
 * Asks the Windows shell for the folder and returns empty on anything but S_OK.
 */
#include "RoamingFolder.h"

#include <windows.h>
#include <shlobj.h>

std::wstring roamingAppDataFolder()
{
    wchar_t path[MAX_PATH] = {};
    if (SHGetFolderPathW (nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK)
        return {};
    return path;
}
