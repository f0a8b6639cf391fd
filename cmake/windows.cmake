# What the Windows package takes from the build (packaging/windows/package): the set's
# server programs, one a line, in bin/programs.txt, and the installer's script,
# bin/tamarind.nsi, with a Start menu shortcut for each program that names one
# (add_deliverable's SHORTCUT).
get_property(programs GLOBAL PROPERTY TAMARIND_PROGRAMS)
list(JOIN programs "\n" programs)
file(CONFIGURE OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/programs.txt CONTENT "${programs}\n")

# A shortcut's lines; one that passes the C64's address has that form when the installer
# was given one.
set(plain [=[  !insertmacro LINK "@title@" @program@]=])
set(addressed [=[  ${If} $c64 == ""
    !insertmacro LINK "@title@" @program@
  ${Else}
    CreateShortcut "$SMPROGRAMS\tamarind\@title@.lnk" "$INSTDIR\@program@.exe" "-i $c64"
  ${EndIf}]=])
get_property(shortcuts GLOBAL PROPERTY TAMARIND_SHORTCUTS)
set(lines)
foreach(program ${shortcuts})
  get_property(title GLOBAL PROPERTY TAMARIND_SHORTCUT_${program})
  get_property(c64address GLOBAL PROPERTY TAMARIND_C64ADDRESS_${program})
  if(c64address)
    string(CONFIGURE "${addressed}" line @ONLY)
  else()
    string(CONFIGURE "${plain}" line @ONLY)
  endif()
  list(APPEND lines "${line}")
endforeach()
list(JOIN lines "\n" TAMARIND_SHORTCUTS)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/tamarind.nsi.in
               ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tamarind.nsi @ONLY)
