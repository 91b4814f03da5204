; Windows x86-64 installer of the Quorl VST3 plug-in.
;
; It puts the Quorl.vst3 bundle into the common VST3 folder (C:\Program Files\Common Files\VST3,
; where every VST3 host looks), the factory presets into %ProgramData%\VST3 Presets\<company>\
; <product> (where VST3 hosts list them), writes an uninstaller below Program Files\<company>\
; <product> and registers it in Windows' list of installed programs.
;
; Built by CMake (target Quorl_Installer in cmake/QuorlWindows.cmake, run by
; scripts/build-windows.sh), which takes the names and the version from the plug-in's own
; settings and passes them as defines:
;   QUORL_PRODUCT  product name, also the bundle's name (Quorl -> Quorl.vst3)
;   QUORL_COMPANY  publisher
;   QUORL_VERSION  major.minor.patch
;   QUORL_BUNDLE   the built bundle folder
;   QUORL_PRESETS_NSH  the include that installs and removes the factory presets' files
;   QUORL_OUTFILE  the setup program to write
;
; Command line: setup.exe [/S] [/D=VST3 folder]      uninstaller: "Uninstall Quorl.exe" [/S]
; /S runs without any window; /D replaces the VST3 folder (it must be the last argument).

; 64-bit installer by default: the module only runs in 64-bit hosts, and 32-bit Windows refuses to
; start a 64-bit program at all. A 32-bit build (makensis -DQUORL_TARGET=x86-unicode) checks the
; Windows it runs on itself, in .onInit.
!ifndef QUORL_TARGET
    !define QUORL_TARGET amd64-unicode
!endif
Target ${QUORL_TARGET}
Unicode true

!macro QuorlRequireDefine NAME
    !ifndef ${NAME}
        !error "${NAME} is not defined: build the installer through CMake (scripts/build-windows.sh)"
    !endif
!macroend
!insertmacro QuorlRequireDefine QUORL_PRODUCT
!insertmacro QuorlRequireDefine QUORL_COMPANY
!insertmacro QuorlRequireDefine QUORL_VERSION
!insertmacro QuorlRequireDefine QUORL_BUNDLE
!insertmacro QuorlRequireDefine QUORL_PRESETS_NSH
!insertmacro QuorlRequireDefine QUORL_OUTFILE

; Windows' version numbers have four parts; the plug-in's three are completed with a 0. A version
; of another form stops the build here.
!searchparse "${QUORL_VERSION}" "" QUORL_VERSION_MAJOR "." QUORL_VERSION_MINOR "." QUORL_VERSION_PATCH
!define QUORL_VERSION_QUAD "${QUORL_VERSION_MAJOR}.${QUORL_VERSION_MINOR}.${QUORL_VERSION_PATCH}.0"

!define BUNDLE_NAME "${QUORL_PRODUCT}.vst3"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${QUORL_PRODUCT}"
!define UNINSTALLER_NAME "Uninstall ${QUORL_PRODUCT}.exe"
; The uninstaller stays out of the VST3 folder, which hosts scan for plug-ins only.
!define UNINSTALLER_DIR "$PROGRAMFILES64\${QUORL_COMPANY}\${QUORL_PRODUCT}"
; The factory presets' VST3 preset files, below the all-users application-data folder
; (%ProgramData%), where VST3 hosts list a plug-in's factory presets. QUORL_PRESETS_NSH, written
; by the build, installs and removes them file by file.
!define PRESETS_PARENT "VST3 Presets"
!define PRESETS_SUBDIR "${PRESETS_PARENT}\${QUORL_COMPANY}\${QUORL_PRODUCT}"
!include "${QUORL_PRESETS_NSH}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

Name "${QUORL_PRODUCT} ${QUORL_VERSION}"
OutFile "${QUORL_OUTFILE}"
; Both the VST3 folder and the registry key of installed programs need administrator rights.
RequestExecutionLevel admin
InstallDir "$COMMONFILES64\VST3"
SetCompressor /SOLID lzma
ManifestDPIAware true
ShowInstDetails show
ShowUninstDetails show
BrandingText "${QUORL_COMPANY} ${QUORL_PRODUCT} ${QUORL_VERSION}"
; A file that cannot be written (a host still has the module loaded) may be retried or the
; install cancelled, but never skipped: a half-replaced bundle does not load.
AllowSkipFiles off

!define MUI_ABORTWARNING
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup will install ${BUNDLE_NAME} into the folder below. VST3 hosts look for plug-ins in the common VST3 folder, which is already selected; choose another folder only if your host scans it."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "VST3 folder"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${QUORL_VERSION_QUAD}"
VIFileVersion "${QUORL_VERSION_QUAD}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${QUORL_COMPANY}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${QUORL_PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${QUORL_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${QUORL_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${QUORL_PRODUCT} ${QUORL_VERSION} setup (VST3 plug-in, Windows x64)"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright (C) 2026 ${QUORL_COMPANY}"

; Stops with a message (shown unless silent) and exit code 740, ERROR_ELEVATION_REQUIRED, when
; not run as an administrator: RequestExecutionLevel is only a request, and without
; virtualisation the writes below would fail one by one.
!macro QuorlRequireAdmin
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "admin"
        MessageBox MB_OK|MB_ICONSTOP "${QUORL_PRODUCT} can only be installed and removed by an administrator: run this program as an administrator." /SD IDOK
        SetErrorLevel 740
        Quit
    ${EndIf}
!macroend

Function .onInit
    !if ${NSIS_PTR_SIZE} <= 4
        ${IfNot} ${RunningX64}
            MessageBox MB_OK|MB_ICONSTOP "${QUORL_PRODUCT} needs 64-bit Windows (x64). This Windows is 32-bit: nothing was installed." /SD IDOK
            SetErrorLevel 1
            Quit
        ${EndIf}
    !endif
    ; The 64-bit registry: the one 64-bit Windows lists installed programs from.
    SetRegView 64
    !insertmacro QuorlRequireAdmin
FunctionEnd

Section "${BUNDLE_NAME}"
    SectionIn RO

    ; An update replaces the bundle as a whole, so no file of an earlier version outlives it.
    RMDir /r "$INSTDIR\${BUNDLE_NAME}"
    SetOutPath "$INSTDIR\${BUNDLE_NAME}"
    File /r "${QUORL_BUNDLE}/*.*"

    ; $APPDATA is %ProgramData% while the context is all users.
    SetShellVarContext all
    SetOutPath "$APPDATA\${PRESETS_SUBDIR}"
    !insertmacro QuorlInstallPresets
    SetShellVarContext current

    SetOutPath "${UNINSTALLER_DIR}"
    WriteUninstaller "${UNINSTALLER_DIR}\${UNINSTALLER_NAME}"

    ${GetSize} "$INSTDIR\${BUNDLE_NAME}" "/S=0K /G=1" $0 $1 $2
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${QUORL_PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${QUORL_VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${QUORL_COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "${UNINSTALLER_DIR}\${UNINSTALLER_NAME},0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"${UNINSTALLER_DIR}\${UNINSTALLER_NAME}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"${UNINSTALLER_DIR}\${UNINSTALLER_NAME}" /S'
    ; The uninstaller reads back from here which bundle to remove.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR\${BUNDLE_NAME}"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
    SetRegView 64
    !insertmacro QuorlRequireAdmin
FunctionEnd

; Removes exactly what the installer wrote: the bundle, the factory presets' files (and their
; folders when they are left empty), the uninstaller (and its folders when they are left empty)
; and the registry key. The user's presets, below the roaming application-data folder or saved by
; a host beside the factory files, are the user's own work and stay where they are.
Section "Uninstall"
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == ""
        StrCpy $0 "$COMMONFILES64\VST3\${BUNDLE_NAME}"
    ${EndIf}
    ; A folder is only deleted with everything in it when it is this plug-in's bundle: the
    ; registry value may have been edited, and a wrong path here must not empty another folder.
    ${GetFileName} "$0" $1
    ${If} $1 == "${BUNDLE_NAME}"
    ${AndIf} ${FileExists} "$0\Contents\*.*"
        RMDir /r "$0"
    ${EndIf}

    SetShellVarContext all
    !insertmacro QuorlRemovePresets
    RMDir "$APPDATA\${PRESETS_SUBDIR}"
    RMDir "$APPDATA\${PRESETS_PARENT}\${QUORL_COMPANY}"
    RMDir "$APPDATA\${PRESETS_PARENT}"
    SetShellVarContext current

    ; $INSTDIR is the uninstaller's own folder here.
    Delete "$INSTDIR\${UNINSTALLER_NAME}"
    RMDir "$INSTDIR"
    RMDir "$PROGRAMFILES64\${QUORL_COMPANY}"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
