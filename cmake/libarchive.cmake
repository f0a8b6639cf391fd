# libarchive for the Windows programs, as the target LibArchive::LibArchive (CMake's
# FindLibArchive); the Linux build takes Debian's libarchive-dev through pkg-config. It is
# the build that ./dev build-windows makes for each set from Debian's source packages
# (with liblzma beside it, and Debian's MinGW-w64 zlib), whose prefix ./dev passes as
# TAMARIND_WINDOWS_LIBRARIES: include/, lib/ (the import libraries), bin/ (the DLLs) and
# licenses/ (one text per library). The DLLs and the licences are copied into bin/,
# beside the programs, which load the DLLs from their own folder (Windows looks there
# before the working directory, the served folder), and listed in bin/libraries.txt, one
# file a line, for the zips and installers (packaging/windows/package).
include_guard(GLOBAL)

set(TAMARIND_WINDOWS_LIBRARIES "" CACHE PATH
    "The prefix of libarchive's Windows build (./dev build-windows makes it)")
if(NOT TAMARIND_WINDOWS_LIBRARIES OR NOT EXISTS "${TAMARIND_WINDOWS_LIBRARIES}/include/archive.h")
  message(FATAL_ERROR "No libarchive for Windows in TAMARIND_WINDOWS_LIBRARIES "
                      "('${TAMARIND_WINDOWS_LIBRARIES}'): ./dev build-windows builds it")
endif()
set(LibArchive_INCLUDE_DIR "${TAMARIND_WINDOWS_LIBRARIES}/include" CACHE PATH "" FORCE)
set(LibArchive_LIBRARY "${TAMARIND_WINDOWS_LIBRARIES}/lib/libarchive.dll.a" CACHE FILEPATH ""
    FORCE)
find_package(LibArchive REQUIRED)

file(GLOB dlls "${TAMARIND_WINDOWS_LIBRARIES}/bin/*.dll")
file(GLOB licenses "${TAMARIND_WINDOWS_LIBRARIES}/licenses/*.txt")
set(shipped "")
foreach(f IN LISTS dlls)
  get_filename_component(name "${f}" NAME)
  configure_file("${f}" "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}" COPYONLY)
  list(APPEND shipped "${name}")
endforeach()
foreach(f IN LISTS licenses)
  get_filename_component(name "${f}" NAME)
  configure_file("${f}" "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/LICENSE-${name}" COPYONLY)
  list(APPEND shipped "LICENSE-${name}")
endforeach()
list(JOIN shipped "\n" shipped)
file(CONFIGURE OUTPUT "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/libraries.txt" CONTENT "${shipped}\n")
