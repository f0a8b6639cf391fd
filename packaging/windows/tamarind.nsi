; The installer of one Windows set of tamarind, made by ./dev package-windows with
;   makensis -DVERSION=0.22 -DSET=win64|win32 -DFILES=STAGED-FOLDER -DOUTFILE=SETUP.EXE
; It installs the programs into Program Files (the 32-bit set into the 32-bit one), makes a
; Start menu folder with a shortcut per link that starts in the served folder chosen here
; (default: C64 in the user's Documents), and an uninstaller that removes all of that but
; the served folder and what is in it.
; Silent: setup.exe /S [/SERVED=FOLDER] [/D=INSTALL-FOLDER] (/D last, as always). A folder
; with spaces needs no quotes; quoted, as /SERVED="FOLDER" or "/SERVED=FOLDER", it works too.
!ifndef VERSION | SET | FILES | OUTFILE
  !error "VERSION, SET, FILES and OUTFILE are required"
!endif
; The installer is a program of its set: a 64-bit one for the 64-bit set, a 32-bit one
; (which runs on either Windows) for the 32-bit set.
!if "${SET}" == "win64"
  Target amd64-unicode
!else
  Target x86-unicode
!endif
SetCompressor /SOLID lzma
RequestExecutionLevel admin
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "WordFunc.nsh"

Name "tamarind ${VERSION} (${SET})"
OutFile "${OUTFILE}"
!if "${SET}" == "win64"
  InstallDir "$PROGRAMFILES64\tamarind"
!else
  InstallDir "$PROGRAMFILES32\tamarind"
!endif
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tamarind-${SET}"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "tamarind"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "tamarind ${VERSION} installer (${SET})"
VIAddVersionKey "LegalCopyright" "Copyright 2026 the tamarind developers"

Var served

LicenseData "${FILES}/COPYRIGHT.txt"
Page license
Page directory
PageEx directory
  DirText "The Start menu shortcuts start the servers in this folder: it is the drive the C64 sees. It stays when tamarind is uninstalled." "Served folder"
  DirVar $served
PageExEnd
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  !if "${SET}" == "win64"
    SetRegView 64
  !endif
  ; The user's own Documents, before the shortcuts go to every user's Start menu.
  StrCpy $served "$DOCUMENTS\C64"
  ${GetParameters} $0
  ; An option quoted whole, as Windows quotes an argument with spaces for a program it
  ; starts ("/SERVED=C:\My C64 Disks"), reads as one with its value quoted
  ; (/SERVED="C:\My C64 Disks"), the form the options' reader knows. Such a /D= is not
  ; the one NSIS takes itself either, so it is taken here.
  ${WordReplace} $0 '"/SERVED=' '/SERVED="' "+" $0
  ${WordReplace} $0 '"/D=' '/D="' "+" $0
  ClearErrors
  ${GetOptions} $0 "/SERVED=" $1
  ${IfNot} ${Errors}
    StrCpy $served $1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/D=" $1
  ${IfNot} ${Errors}
    StrCpy $INSTDIR $1
  ${EndIf}
FunctionEnd

!macro LINK title program
  CreateShortcut "$SMPROGRAMS\tamarind\${title}.lnk" "$INSTDIR\${program}.exe"
!macroend

Section
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  !include "${FILES}/files.nsh"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateDirectory "$served"
  CreateDirectory "$SMPROGRAMS\tamarind"
  ; A shortcut starts its program in the folder current when it is made.
  SetOutPath "$served"
  !insertmacro LINK "tamarind UDP" tamarind-udp
  !insertmacro LINK "tamarind serial" tamarind-serial
  !insertmacro LINK "tamarind USB" tamarind-usb
  !insertmacro LINK "tamarind control-only cable" tamarind-control-only
  !insertmacro LINK "tamarind status-busy cable" tamarind-status-busy
  !insertmacro LINK "tamarind status-ack cable" tamarind-status-ack
  !insertmacro LINK "tamarind status-ack-inverted cable" tamarind-status-ack-inverted
  !insertmacro LINK "tamarind nibble cable" tamarind-nibble
  CreateShortcut "$SMPROGRAMS\tamarind\README.lnk" "$INSTDIR\README.txt"
  CreateShortcut "$SMPROGRAMS\tamarind\Uninstall tamarind.lnk" "$INSTDIR\uninstall.exe"
  SetOutPath "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "tamarind ${VERSION} (${SET})"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "the tamarind developers"
  WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  !if "${SET}" == "win64"
    SetRegView 64
  !endif
FunctionEnd

; What the installer put there, file by file: a folder the user filled stays with its
; files. The served folder was never the installer's to remove.
Section "Uninstall"
  SetShellVarContext all
  !include "${FILES}/unfiles.nsh"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\tamarind\*.lnk"
  RMDir "$SMPROGRAMS\tamarind"
  DeleteRegKey HKLM "${UNINSTKEY}"
SectionEnd
