; The Windows installer of Glimtrace: Glimtrace.exe, glimtrace-cli.exe, the README and the icon
; in a folder of Program Files, a Start-menu entry and an uninstaller (also listed under the
; system's installed programs). Built by the cross build (target windows_package):
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe> glimtrace.nsi
; Silent: setup.exe /S [/D=C:\folder]; uninstall.exe /S.
; A 64-bit installer, like the programs it installs (and the one Wine here can run).
Target amd64-unicode
SetCompressor /SOLID lzma

!define NAME "Glimtrace"
!define PUBLISHER "Zelvorin Microsystems Ltd."
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Glimtrace"

Name "${NAME} ${VERSION}"
OutFile "${OUTFILE}"
Icon "${STAGE}\glimtrace.ico"
UninstallIcon "${STAGE}\glimtrace.ico"
InstallDir "$PROGRAMFILES64\${NAME}"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${NAME} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "2025 Glimtrace developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Glimtrace"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "${STAGE}\Glimtrace.exe"
  File "${STAGE}\glimtrace-cli.exe"
  File "${STAGE}\README.md"
  File "${STAGE}\glimtrace.ico"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${NAME}"
  CreateShortCut "$SMPROGRAMS\${NAME}\${NAME}.lnk" "$INSTDIR\Glimtrace.exe" "" \
    "$INSTDIR\Glimtrace.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Glimtrace.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${NAME}\${NAME}.lnk"
  RMDir "$SMPROGRAMS\${NAME}"
  Delete "$INSTDIR\Glimtrace.exe"
  Delete "$INSTDIR\glimtrace-cli.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\glimtrace.ico"
  Delete "$INSTDIR\uninstall.exe"
  ; Only if empty: files a user put there stay.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
