# What the Debian ARM tool files share. The libraries and headers are those of the
# multiarch system (/usr/lib/TRIPLET, /usr/include), the programs this machine's own.
# The built programs and tests run under QEMU's user-mode emulation: CMake and CTest
# start every test program through it, and the tests start the programs they run through
# it too (tests/support), so no binfmt handler is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TAMARIND_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAMARIND_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TAMARIND_CROSS_TRIPLET})
# FLTK's CMake package asks dpkg-architecture for the libraries' directory, which answers
# for the system these name.
set(ENV{DEB_HOST_ARCH} ${TAMARIND_DEB_ARCH})
set(ENV{DEB_HOST_MULTIARCH} ${TAMARIND_CROSS_TRIPLET})
set(ENV{DEB_HOST_GNU_TYPE} ${TAMARIND_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
find_program(TAMARIND_CROSS_EMULATOR ${TAMARIND_CROSS_QEMU})
if(TAMARIND_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMARIND_CROSS_EMULATOR})
endif()

# pkg-config reads the target's own .pc files only. libftdi1-dev is not co-installable
# across architectures, so a system with this machine's one has the target's library
# (libftdi1-2) alone, with the shared headers: cross-pkgconfig/TRIPLET/libftdi1.pc, last
# in the search, describes that.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${TAMARIND_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig:\
${CMAKE_CURRENT_LIST_DIR}/cross-pkgconfig/${TAMARIND_CROSS_TRIPLET}")
set(ENV{PKG_CONFIG_PATH} "")
