; The Windows installer: the three programs in Program Files, a Start-menu entry, an entry in the list of
; installed programs, "Open with" for videos, and the command-line programs on PATH unless the user unticks
; them (in a silent install: /NOPATH).
;
; NSIS rather than an MSI made by msitools' wixl: wixl builds no dialogs, so its MSI could not offer the PATH
; choice as a page; NSIS has the components page, and Debian's nsis ships both 32- and 64-bit stubs, so each
; installer runs in the registry and Program Files view of the programs it installs.
;
; makensis -DARCH=x64|x86 -DVERSION=1.2.3 -DWINDOW=... -DBATCH=... -DMP4TAG=... -DREADME=... -DICON=...
;          -DOUTFILE=...

Unicode true
!if "${ARCH}" == "x64"
  Target amd64-unicode
  InstallDir "$PROGRAMFILES64\Vantrelle"
!else
  Target x86-unicode
  InstallDir "$PROGRAMFILES32\Vantrelle"
!endif

!include FileFunc.nsh
!include LogicLib.nsh
!include MUI2.nsh
!include Sections.nsh
!include WinMessages.nsh
!include x64.nsh

Name "Vantrelle"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "Vantrelle"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "Vantrelle setup"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vantrelle"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define PROGID "Vantrelle.Video"
!define OPEN_COMMAND '"$INSTDIR\vantrelle.exe" "%1"'

; The file types offered "Open with Vantrelle"; the default program of each stays as it is.
!macro ForEachVideoType MACRO
  !insertmacro ${MACRO} .mp4
  !insertmacro ${MACRO} .m4v
  !insertmacro ${MACRO} .mov
  !insertmacro ${MACRO} .m4a
  !insertmacro ${MACRO} .3gp
!macroend

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

; The file associations go to the 64-bit view on 64-bit Windows, where Explorer reads them, whichever the
; installer's own bitness.
!macro ClassesView
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
!macroend

!macro AddOpenWith TYPE
  WriteRegNone HKLM "Software\Classes\${TYPE}\OpenWithProgids" "${PROGID}"
  WriteRegStr HKLM "Software\Classes\Applications\vantrelle.exe\SupportedTypes" "${TYPE}" ""
!macroend

!macro RemoveOpenWith TYPE
  DeleteRegValue HKLM "Software\Classes\${TYPE}\OpenWithProgids" "${PROGID}"
  ; Only keys left empty go: another program's values and subkeys keep them.
  DeleteRegKey /ifempty HKLM "Software\Classes\${TYPE}\OpenWithProgids"
  DeleteRegKey /ifempty HKLM "Software\Classes\${TYPE}"
!macroend

; The machine's PATH without the entries naming the install folder; the entries of others stay as they were.
; NSIS strings hold NSIS_MAX_STRLEN characters: a PATH that long cannot be read whole, so it is never written
; back (a cut PATH would lose the user's entries).
!define /math MAX_PATH_LENGTH ${NSIS_MAX_STRLEN} - 1  ; one read this long may have been cut
!macro DefineRemoveFromPath PREFIX
  Function ${PREFIX}RemoveFromPath
    ClearErrors
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" Path
    StrLen $1 $0
    ${If} ${Errors}
    ${OrIf} $1 >= ${MAX_PATH_LENGTH}
      DetailPrint "PATH left as it is: it could not be read whole."
      Return
    ${EndIf}
    StrCpy $1 ""  ; the PATH being built
    StrCpy $2 ""  ; the entry being read
    StrCpy $3 0   ; the position in $0
    StrCpy $5 0   ; entries kept so far
    StrCpy $6 0   ; entries dropped
    ${Do}
      StrCpy $4 $0 1 $3
      ${If} $4 == ";"
      ${OrIf} $4 == ""
        ${If} $2 == $INSTDIR  ; NSIS compares without case, as Windows names files
          IntOp $6 $6 + 1
        ${ElseIf} $5 == 0
          StrCpy $1 $2
          IntOp $5 $5 + 1
        ${Else}
          StrCpy $1 "$1;$2"
          IntOp $5 $5 + 1
        ${EndIf}
        StrCpy $2 ""
      ${Else}
        StrCpy $2 "$2$4"
      ${EndIf}
      IntOp $3 $3 + 1
    ${LoopUntil} $4 == ""
    ${If} $6 > 0
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" Path $1
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${EndIf}
  FunctionEnd
!macroend
!insertmacro DefineRemoveFromPath ""
!insertmacro DefineRemoveFromPath "un."

Function AddToPath
  Call RemoveFromPath  ; once only, at the end, after a reinstall too
  ClearErrors
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" Path
  StrLen $1 $0
  StrLen $2 $INSTDIR
  IntOp $1 $1 + $2
  IntOp $1 $1 + 1  ; the ";"
  ${If} ${Errors}
  ${OrIf} $1 >= ${MAX_PATH_LENGTH}
    MessageBox MB_ICONEXCLAMATION \
      "PATH is too long to be changed by this installer; add $INSTDIR to it yourself." /SD IDOK
    Return
  ${EndIf}
  ${If} $0 == ""
    StrCpy $0 $INSTDIR
  ${Else}
    StrCpy $3 $0 1 -1
    ${If} $3 == ";"
      StrCpy $0 "$0$INSTDIR"
    ${Else}
      StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
  ${EndIf}
  WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" Path $0
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd

Section "Vantrelle" SectionPrograms
  SectionIn RO
  SetOutPath $INSTDIR
  File "${WINDOW}"
  File "${BATCH}"
  File "${MP4TAG}"
  File "${README}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext all
  CreateShortCut "$SMPROGRAMS\Vantrelle.lnk" "$INSTDIR\vantrelle.exe" "" "$INSTDIR\vantrelle.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayName "Vantrelle"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" Publisher "Vantrelle"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\vantrelle.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoRepair 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" EstimatedSize $0

  !insertmacro ClassesView
  WriteRegStr HKLM "Software\Classes\${PROGID}" "" "Video"
  WriteRegStr HKLM "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\vantrelle.exe,0"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open\command" "" '${OPEN_COMMAND}'
  WriteRegStr HKLM "Software\Classes\Applications\vantrelle.exe" FriendlyAppName "Vantrelle"
  WriteRegStr HKLM "Software\Classes\Applications\vantrelle.exe\shell\open\command" "" '${OPEN_COMMAND}'
  !insertmacro ForEachVideoType AddOpenWith
  SetRegView default
SectionEnd

Section "Command-line programs on PATH" SectionPath
  Call AddToPath
SectionEnd

; Reinstalled without the PATH choice: the entry of the install before goes.
Section "-Path left out"
  ${IfNot} ${SectionIsSelected} ${SectionPath}
    Call RemoveFromPath
  ${EndIf}
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOPATH" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SectionPath}
  ${EndIf}
FunctionEnd

Section Uninstall
  SetShellVarContext all
  Delete "$SMPROGRAMS\Vantrelle.lnk"
  Call un.RemoveFromPath

  !insertmacro ClassesView
  !insertmacro ForEachVideoType RemoveOpenWith
  DeleteRegKey HKLM "Software\Classes\${PROGID}"
  DeleteRegKey HKLM "Software\Classes\Applications\vantrelle.exe"
  SetRegView default
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  Delete "$INSTDIR\vantrelle.exe"
  Delete "$INSTDIR\vantrelle-batch.exe"
  Delete "$INSTDIR\mp4tag.exe"
  Delete "$INSTDIR\readme.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
