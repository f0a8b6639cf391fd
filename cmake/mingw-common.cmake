# What both MinGW-w64 tool files share: the compilers, the resource compiler, the search
# roots, and programs that run from a bare folder (C and C++ runtimes linked statically).
set(CMAKE_C_COMPILER ${TAMARIND_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMARIND_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMARIND_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TAMARIND_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
