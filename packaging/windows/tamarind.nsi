; The installer of one Windows set of tamarind, made by ./dev package-windows with
;   makensis -DVERSION=0.22 -DSET=win64|win32 -DFILES=STAGED-FOLDER -DOUTFILE=SETUP.EXE
; It installs the programs into Program Files (the 32-bit set into the 32-bit one), makes a
; Start menu folder with a shortcut per link that starts in the served folder chosen here
; (default: C64 in the user's Documents), and an uninstaller that removes all of that but
; the served folder and what is in it.
; A page of its own asks for the C64's address, which the "tamarind UDP" shortcut passes
; to tamarind-udp as -i ADDRESS; left empty, the shortcut starts it without one.
; Silent: setup.exe /S [/SERVED=FOLDER] [/C64=ADDRESS] [/D=INSTALL-FOLDER] (/D last, as
; always). A folder with spaces needs no quotes; quoted, as /SERVED="FOLDER" or
; "/SERVED=FOLDER", it works too. An address is a dotted address or a host name: letters,
; digits, dots and hyphens; anything else is refused (silent: exit status 2), since it
; would become arguments of its own on the shortcut's command line.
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
!include "nsDialogs.nsh"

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
Var c64
Var c64field

LicenseData "${FILES}/COPYRIGHT.txt"
Page license
Page directory
PageEx directory
  DirText "The Start menu shortcuts start the servers in this folder: it is the drive the C64 sees. It stays when tamarind is uninstalled." "Served folder"
  DirVar $served
PageExEnd
Page custom c64page c64pageleave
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
  ${WordReplace} $0 '"/C64=' '/C64="' "+" $0
  ClearErrors
  ${GetOptions} $0 "/C64=" $1
  ${IfNot} ${Errors}
    StrCpy $c64 $1
    Call checkc64
    Pop $1
    ${If} $1 != ""
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/D=" $1
  ${IfNot} ${Errors}
    StrCpy $INSTDIR $1
  ${EndIf}
FunctionEnd

; Checks $c64: pushes "" when it is empty or a dotted address or host name (digits,
; English letters, dots and hyphens), otherwise "refused".
Function checkc64
  Push $3
  ${StrFilter} "$c64" "12" ".-" "" $3
  ${If} $3 S== $c64
    StrCpy $3 ""
  ${Else}
    StrCpy $3 "refused"
  ${EndIf}
  Exch $3
FunctionEnd

Function c64page
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "The address of the C64 on the network (for example 192.168.1.64), or its host name. The tamarind UDP shortcut serves that C64 alone; left empty, it serves nobody until it is given one with -i."
  Pop $0
  ${NSD_CreateText} 0 42u 100% 12u "$c64"
  Pop $c64field
  nsDialogs::Show
FunctionEnd

Function c64pageleave
  ${NSD_GetText} $c64field $c64
  Call checkc64
  Pop $1
  ${If} $1 != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "A C64 address holds digits, letters, dots and hyphens alone: 192.168.1.64, or a host name such as c64.local."
    Abort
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
  ${If} $c64 == ""
    !insertmacro LINK "tamarind UDP" tamarind-udp
  ${Else}
    CreateShortcut "$SMPROGRAMS\tamarind\tamarind UDP.lnk" "$INSTDIR\tamarind-udp.exe" "-i $c64"
  ${EndIf}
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
