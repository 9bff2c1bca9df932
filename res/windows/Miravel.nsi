; SPDX-License-Identifier: GPL-3.0-or-later
; The Windows installer: the programs, the licence and the how-to into Program Files with the
; (empty) FreeDOS folder beside them, the card-reader service registered with COM, Start-menu entries
; for the window and for a console that finds miravel-format; the uninstaller undoes each of them.
; makensis -DBINDIR=<folder of the .exe files> -DDOCDIR=<folder of COPYING.txt and README.txt>
;          -DVERSION=<x.y.z.w> -DOUTFILE=<installer> Miravel.nsi
; A 64-bit installer, like the programs it installs (and as 64-bit Wine runs it).
Target amd64-unicode
SetCompressor zlib

Name "Miravel"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Miravel"
RequestExecutionLevel admin
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "Miravel"
VIAddVersionKey "FileDescription" "Miravel installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "GPL-3.0-or-later"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Miravel"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Miravel"
  SetShellVarContext all
  SetRegView 64
  SetOutPath "$INSTDIR"
  File "${BINDIR}\miravel-format.exe"
  File "${BINDIR}\PellorServer.exe"
  File "${DOCDIR}\COPYING.txt"
  File "${DOCDIR}\README.txt"
  ; Where the FreeDOS system files go (README.txt says so); the uninstaller leaves what is put there.
  CreateDirectory "$INSTDIR\FreeDOS"
  ; A console opened in the folder with the folder on its PATH: miravel-format is found there.
  CreateShortCut "$SMPROGRAMS\Miravel command line.lnk" "$SYSDIR\cmd.exe" '/k set PATH=$INSTDIR;%PATH%'
!if /FileExists "${BINDIR}\miravel.exe"
  File "${BINDIR}\miravel.exe"
  CreateShortCut "$SMPROGRAMS\Miravel.lnk" "$INSTDIR\miravel.exe"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Miravel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  ; The service's class, LocalServer32 and type library, for every user of the machine.
  ExecWait '"$INSTDIR\PellorServer.exe" /regserver' $0
  StrCmp $0 "0" registered
    DetailPrint "PellorServer.exe /regserver ended with $0"
    MessageBox MB_ICONSTOP|MB_OK "The card-reader service could not be registered (PellorServer.exe /regserver ended with $0)." /SD IDOK
    SetErrorLevel 2
    Abort
  registered:
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  ExecWait '"$INSTDIR\PellorServer.exe" /unregserver' $0
  StrCmp $0 "0" +2
    DetailPrint "PellorServer.exe /unregserver ended with $0"
  Delete "$SMPROGRAMS\Miravel.lnk"
  Delete "$SMPROGRAMS\Miravel command line.lnk"
  Delete "$INSTDIR\miravel.exe"
  Delete "$INSTDIR\miravel-format.exe"
  Delete "$INSTDIR\PellorServer.exe"
  Delete "$INSTDIR\COPYING.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: the FreeDOS files the user put there stay.
  RMDir "$INSTDIR\FreeDOS"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
