; The Windows installer: the VST3 bundle into Common Files\VST3, the app, the tool and
; their documents into Program Files\Plumpifier, a Start-menu shortcut to the app, and
; optionally that folder on the system PATH. Built by make-installer.sh, which passes
;   VERSION   x.y.z from the build
;   STAGE     the `cmake --install` staging folder
;   ICON      the icon for the installer, the uninstaller, the shortcut and Programs and Features
;   SIZE_KB   the installed size, for Programs and Features
;   OUTFILE   where the installer goes
;
; Command line (besides NSIS's own /S for silent and /D=folder, which must come last):
;   /ADDTOPATH   selects "Add to PATH", which is off by default; a silent install puts
;                the folder on the PATH only when given it.
; The uninstaller takes /S too and removes everything, the PATH entry included.

Unicode true
; A 64-bit program: it sees the 64-bit Program Files and registry without redirection.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
; Installed files get the time of installation; nothing about the machine that made the
; installer goes into it.
SetDateSave off
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh

!define PRODUCT "Plumpifier"
!define PUBLISHER "Orvanic"
!define WEBSITE "https://orvanic.example"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define VST3_BUNDLE "$COMMONFILES64\VST3\${PRODUCT}.vst3"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PUBLISHER} ${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}, GNU General Public License version 3 or later"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\share\doc\plumpifier\LICENSE"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

!include "${__FILEDIR__}\path.nsh"
!insertmacro PLUMPIFIER_PATH_WITHOUT ""
!insertmacro PLUMPIFIER_PATH_WITHOUT "un."
!insertmacro PLUMPIFIER_PATH_APPEND

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "${PRODUCT}" SEC_MAIN
    SectionIn RO

    ; A new version replaces the whole bundle, so no file of an older one stays behind.
    RMDir /r "${VST3_BUNDLE}"
    SetOutPath "$COMMONFILES64\VST3"
    File /r "${STAGE}\lib\vst3\${PRODUCT}.vst3"

    SetOutPath "$INSTDIR"
    File "${STAGE}\bin\plumpifier-standalone.exe"
    File "${STAGE}\bin\plumpifier.exe"
    File "${STAGE}\share\doc\plumpifier\README.md"
    File "${STAGE}\share\doc\plumpifier\LICENSE"
    File "/oname=plumpifier.ico" "${ICON}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\plumpifier-standalone.exe" "" "$INSTDIR\plumpifier.ico" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${WEBSITE}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\plumpifier.ico"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section /o "Add to the system PATH" SEC_PATH
    ClearErrors
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    ; An error here is a PATH longer than NSIS can hold; writing back what was read would cut it short.
    ${If} ${Errors}
        DetailPrint "The system PATH is too long to change here; add $INSTDIR to it yourself."
        MessageBox MB_OK|MB_ICONEXCLAMATION "The system PATH is too long to change here; add $INSTDIR to it yourself." /SD IDOK
        Return
    ${EndIf}
    StrCpy $1 "$INSTDIR"
    Call PathAppend
    ; Already there (a reinstall): whoever put it there also takes it out.
    ${If} $3 == 1
        Return
    ${EndIf}
    StrLen $3 $2
    ${If} $3 >= ${NSIS_MAX_STRLEN}
        DetailPrint "The system PATH is too long to add $INSTDIR to it."
        MessageBox MB_OK|MB_ICONEXCLAMATION "The system PATH is too long to add $INSTDIR to it; add it yourself." /SD IDOK
        Return
    ${EndIf}
    ; REG_EXPAND_SZ, as Windows keeps it: its entries name %SystemRoot% and the like.
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $2
    ; Told to the uninstaller, which takes out only an entry this installer made.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "PathEntry" "$INSTDIR"
    !insertmacro PLUMPIFIER_BROADCAST_ENVIRONMENT
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SEC_MAIN} "The VST3 plug-in (in Common Files\VST3, where hosts look), the standalone app with its Start-menu shortcut, and the command-line tool plumpifier."
    !insertmacro MUI_DESCRIPTION_TEXT ${SEC_PATH} "Lets a console run plumpifier by name. The uninstaller takes the entry out again."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; After the sections, whose numbers it uses.
Function .onInit
    SetRegView 64
    SetShellVarContext all
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/ADDTOPATH" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SEC_PATH}
    ${EndIf}
FunctionEnd

Section "Uninstall"
    ClearErrors
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "PathEntry"
    ${IfNot} ${Errors}
    ${AndIf} $1 != ""
        ClearErrors
        ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
        ${IfNot} ${Errors}
            Call un.PathWithout
            ${If} $3 == 1
                WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $2
                !insertmacro PLUMPIFIER_BROADCAST_ENVIRONMENT
            ${EndIf}
        ${Else}
            DetailPrint "The system PATH is too long to change here; take $1 out of it yourself."
        ${EndIf}
    ${EndIf}

    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    RMDir /r "${VST3_BUNDLE}"
    ; The shared folder goes only if nothing else is in it.
    RMDir "$COMMONFILES64\VST3"

    Delete "$INSTDIR\plumpifier-standalone.exe"
    Delete "$INSTDIR\plumpifier.exe"
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\LICENSE"
    Delete "$INSTDIR\plumpifier.ico"
    Delete "$INSTDIR\Uninstall.exe"
    ; Not /r: the folder may have been chosen by hand and hold the user's own files.
    RMDir "$INSTDIR"

    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
