; The Windows installer of Glimtrace: Glimtrace.exe, glimtrace-cli.exe, the README for Windows
; users, the licence and the icon in a folder of Program Files, a Start-menu entry and an
; uninstaller (also listed under the system's installed programs). Built by the cross build
; (target windows_package):
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe>
;            -DWIZARD=<164x314 bitmap> -DPUBLISHER=<name> -DCOPYRIGHT=<line> glimtrace.nsi
; Pages: welcome, licence, folder, install, finish (with "Run Glimtrace" ticked). Silent, with
; none of them: setup.exe /S [/D=C:\folder]; uninstall.exe /S.
; An upgrade goes where the installed version is (its uninstall entry names the folder); given
; another folder, it uninstalls the installed version first: one copy, one entry, one shortcut.
; Neither the installer nor the uninstaller goes on while a program of it runs from that folder.
; A 64-bit installer, like the programs it installs (and the one Wine here can run).
Target amd64-unicode
Unicode true
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define NAME "Glimtrace"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Glimtrace"

Name "${NAME}"
Caption "${NAME} ${VERSION} Setup"
UninstallCaption "${NAME} ${VERSION} Uninstall"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${NAME}"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow
; The bottom line of every page: the program, not the installer's maker.
BrandingText "${NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${NAME} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${COPYRIGHT}"

; The program's icon and picture in place of NSIS's.
!define MUI_ICON "${STAGE}\glimtrace.ico"
!define MUI_UNICON "${STAGE}\glimtrace.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TEXT "This will install ${NAME} ${VERSION}, the LED error detection of \
the Kestrola demonstration board, on your computer: the window program, the command-line tool \
glimtrace-cli and a README.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Run ${NAME}"
!define MUI_FINISHPAGE_RUN_FUNCTION RunProgram
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the README"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var Previous ; the folder of the version installed before, "" for none

; Windows refuses to open a running program's file for writing: that tells whether `PROGRAM`
; in `FOLDER` runs. Asks to close it (silently: gives up, status 2) until it does not.
!macro WaitUntilProgramClosed FOLDER PROGRAM
  !define ID ${__LINE__}
  closed_check_${ID}:
    IfFileExists "${FOLDER}\${PROGRAM}" 0 closed_${ID}
    ClearErrors
    FileOpen $R9 "${FOLDER}\${PROGRAM}" a
    IfErrors 0 close_file_${ID}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PROGRAM} is running from ${FOLDER}. Close it, then click Retry." \
      /SD IDCANCEL IDRETRY closed_check_${ID}
    SetErrorLevel 2
    Quit
  close_file_${ID}:
    FileClose $R9
  closed_${ID}:
  !undef ID
!macroend

; The window program and the command-line tool (a monitor may be running for days).
!macro WaitUntilClosed FOLDER
  !insertmacro WaitUntilProgramClosed "${FOLDER}" Glimtrace.exe
  !insertmacro WaitUntilProgramClosed "${FOLDER}" glimtrace-cli.exe
!macroend

Function .onInit
  SetShellVarContext all
  ReadRegStr $Previous HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ; Unless another folder was asked for, the upgrade goes where the installed version is.
  StrCmp $Previous "" done
  StrCmp $INSTDIR "$PROGRAMFILES64\${NAME}" 0 done
  StrCpy $INSTDIR $Previous
  done:
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

; The installer runs with administrator rights; the program it starts should not. Explorer
; starts it as the signed-in user.
Function RunProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\Glimtrace.exe"'
FunctionEnd

Section "Glimtrace"
  SetShellVarContext all
  StrCmp $Previous "" fresh
  !insertmacro WaitUntilClosed $Previous
  ; Installed elsewhere before: that copy is uninstalled first, waiting for its uninstaller
  ; (run in place, _?=), which cannot remove itself then.
  StrCmp $Previous $INSTDIR fresh
  IfFileExists "$Previous\uninstall.exe" 0 fresh
  ExecWait '"$Previous\uninstall.exe" /S _?=$Previous'
  Delete "$Previous\uninstall.exe"
  RMDir "$Previous"
  fresh:
  !insertmacro WaitUntilClosed $INSTDIR
  SetOutPath "$INSTDIR"
  File "${STAGE}\Glimtrace.exe"
  File "${STAGE}\glimtrace-cli.exe"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\glimtrace.ico"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${NAME}"
  CreateShortCut "$SMPROGRAMS\${NAME}\${NAME}.lnk" "$INSTDIR\Glimtrace.exe" "" \
    "$INSTDIR\Glimtrace.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Comments" "${COPYRIGHT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Glimtrace.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  ; Nothing is removed while the program runs: it would stay, without its entries.
  !insertmacro WaitUntilClosed $INSTDIR
  Delete "$SMPROGRAMS\${NAME}\${NAME}.lnk"
  RMDir "$SMPROGRAMS\${NAME}"
  Delete "$INSTDIR\Glimtrace.exe"
  Delete "$INSTDIR\glimtrace-cli.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\glimtrace.ico"
  Delete "$INSTDIR\uninstall.exe"
  ; Only if empty: files a user put there stay.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
