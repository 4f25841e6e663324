; The Windows installer, made by scripts/package-windows.sh:
;
;   makensis /DVERSION=1.00 /DVERSION_NUMBERS=1.0.0.0 /DSTAGE=DIR /DOUTFILE=FILE installer.nsi
;
; VERSION is the project's version as its texts spell it, VERSION_NUMBERS the
; same in the four numbers Windows counts it in; STAGE holds what the Windows
; build's `cmake --install --strip` put there. For all users: Program Files,
; the common Start menu and HKLM. "Start at login" is off unless chosen, or
; given as /AUTOSTART (silent: setup.exe /S /AUTOSTART).
;
; The uninstaller removes the installed files by name and then the folder only
; if it is empty: the recordings of a copy that could write beside itself lie
; there, and the user may have pointed the installer at a folder of their own.
Unicode true
Target amd64-unicode
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define APP "Vosgrave"
!define PUBLISHER "The Vosgrave developers"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define WM_ENDSESSION 0x0016
!define ENDSESSION_CLOSEAPP 0x1
!define CLOSE_WAIT_TENTHS 50

Name "${APP} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma
VIProductVersion "${VERSION_NUMBERS}"
VIFileVersion "${VERSION_NUMBERS}"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} installer"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "(C) ${PUBLISHER}"
LicenseData "${STAGE}/LICENSE.txt"

Page license
Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; A running tray program holds its executable open, and an open recording
; would be cut off. Its hidden window is a dialog captioned with the program's
; name; the session's end is what it ends on from outside (its Exit steps, the
; recording closed as a complete file), and ENDSESSION_CLOSEAPP says why, as
; the system's own restart manager says it to programs an installer replaces.
!macro CLOSE_RUNNING_RECORDER UN
Function ${UN}CloseRunningRecorder
  StrCpy $1 0
  ${Do}
    FindWindow $0 "#32770" "${APP}"
    ${If} $0 == 0
      Return
    ${EndIf}
    ${If} $1 == 0
      DetailPrint "Closing the running ${APP}"
      SendMessage $0 ${WM_ENDSESSION} 1 ${ENDSESSION_CLOSEAPP} /TIMEOUT=5000
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= ${CLOSE_WAIT_TENTHS}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_RECORDER ""
!insertmacro CLOSE_RUNNING_RECORDER "un."

Section "${APP} (required)" SectionProgram
  SectionIn RO
  Call CloseRunningRecorder
  SetOutPath "$INSTDIR"
  File "${STAGE}/vosgrave.exe"
  File "${STAGE}/vosgrave-cli.exe"
  File "${STAGE}/LICENSE.txt"
  File "${STAGE}/README.txt"
  File "${STAGE}/THIRD-PARTY-NOTICES.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\vosgrave.exe" "" "$INSTDIR\vosgrave.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vosgrave.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; What this section installs, as makensis counted it (KB): recordings kept
  ; beside the programs are the user's, not the program's.
  SectionGetSize ${SectionProgram} $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Off by default, in a silent install as well.
Section /o "Start at login" SectionStartAtLogin
  WriteRegStr HKLM "${RUN_KEY}" "${APP}" '"$INSTDIR\vosgrave.exe" --open'
SectionEnd

Function .onInit
  SetShellVarContext all
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionStartAtLogin}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  Call un.CloseRunningRecorder
  Delete "$INSTDIR\vosgrave.exe"
  Delete "$INSTDIR\vosgrave-cli.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${APP}.lnk"
  DeleteRegValue HKLM "${RUN_KEY}" "${APP}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
