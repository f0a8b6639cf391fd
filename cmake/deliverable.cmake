# One program: the core (frame, request loop, channels, drive, runtime, host) plus exactly
# one link.
#   add_deliverable(NAME LINK link-target [WIRING wiring] [PORT form] [CLOSEBOX]
#                   [SHORTCUT title [C64ADDRESS]])
# The link target brings its own request framing and its profile (link/link.h).
# WIRING names the parallel cable's wiring (control_only, status_busy, ...): a generated
# source defines linkwiring as that wiring's table from link/parallel/wiring.h.
# PORT names the parallel port access form (library, direct): the program links
# tamarind_port_<form>.
# Every program joins the global list TAMARIND_PROGRAMS, and a parallel one also
# TAMARIND_PORT_<form>_PROGRAMS: what lists programs (packaging, completion, tests) is
# made from these.
# CLOSEBOX: on Windows the status window's resource has the USB program's style, whose
# close box the window takes like the Close button (the profile's closebox says so too).
# SHORTCUT: the Windows installer makes a Start menu shortcut of that title for the
# program, in the order of the programs (TAMARIND_SHORTCUTS lists them, and
# TAMARIND_SHORTCUT_<name> holds the title); C64ADDRESS: the shortcut passes the C64's
# address the installer asks for, when given one, as -i ADDRESS.
function(add_deliverable name)
  cmake_parse_arguments(D "CLOSEBOX;C64ADDRESS" "LINK;WIRING;PORT;SHORTCUT" "" ${ARGN})
  if(NOT D_LINK)
    message(FATAL_ERROR "add_deliverable(${name}): LINK is required")
  endif()
  add_executable(${name} $<TARGET_OBJECTS:tamarind_main>)
  set(parts ${D_LINK})
  if(D_WIRING)
    set(TAMARIND_WIRING ${D_WIRING})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/wiring.cpp.in
                   ${CMAKE_CURRENT_BINARY_DIR}/${name}-wiring.cpp @ONLY)
    target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}-wiring.cpp)
  endif()
  if(D_PORT)
    list(APPEND parts tamarind_port_${D_PORT})
  endif()
  target_link_libraries(${name} PRIVATE ${parts} tamarind_frame)
  if(WIN32)
    # A windowed program with the status window, icon and version in its resources.
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/resources/tamarind.rc)
    if(D_CLOSEBOX)
      target_compile_definitions(${name} PRIVATE TAMARIND_USBWINDOW)
    endif()
  endif()
  tamarind_program(${name})
  set_property(GLOBAL APPEND PROPERTY TAMARIND_PROGRAMS ${name})
  if(D_PORT)
    set_property(GLOBAL APPEND PROPERTY TAMARIND_PORT_${D_PORT}_PROGRAMS ${name})
  endif()
  if(D_SHORTCUT)
    set_property(GLOBAL APPEND PROPERTY TAMARIND_SHORTCUTS ${name})
    set_property(GLOBAL PROPERTY TAMARIND_SHORTCUT_${name} "${D_SHORTCUT}")
    set_property(GLOBAL PROPERTY TAMARIND_C64ADDRESS_${name} ${D_C64ADDRESS})
  endif()
endfunction()

# Programs find the private libraries relative to their own place, so an installed tree
# still works when it is moved. The build tree uses the same RUNPATH: CMake's own build
# RUNPATH, rewritten at install, is padded with empty entries to make room for the
# installed one, and an empty entry is the working directory, the folder the server
# serves, where a C64 can save a library. So the private libraries are built into
# link/lib/tamarind, which is ../lib/tamarind seen from the programs in link/<kind>/.
set(TAMARIND_PRIVATE_LIBDIR lib/tamarind)
# The directories an install makes have fixed modes, whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
function(tamarind_program name)
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN/../${TAMARIND_PRIVATE_LIBDIR}"
                        BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# A shared library of our own that programs load or link: installed in the private library
# directory, where it finds its siblings too.
#   tamarind_private_library(target)
function(tamarind_private_library target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON
                        LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/link/${TAMARIND_PRIVATE_LIBDIR})
  install(TARGETS ${target} LIBRARY DESTINATION ${TAMARIND_PRIVATE_LIBDIR} NAMELINK_SKIP)
endfunction()
