# What `cmake --install` puts beside the programs, and the Debian package made from it.
#
# Layout below the prefix (the programs and private libraries install themselves through
# add_deliverable and tamarind_private_library):
#   bin/                         the programs and tamarind-peer
#   lib/tamarind/                private libraries, found through RUNPATH $ORIGIN/../lib/tamarind
#   share/man/man1/              tamarind.1.gz (one link to it per program), tamarind-peer.1.gz
#   share/doc/tamarind/          README.md, copyright, changelog.gz, doc/ with the pictures
#                                README shows
#   lib/systemd/system/          tamarind-udp@.service
#   lib/udev/rules.d/            the device rules of packaging/udev
#   share/bash-completion/completions/
#                                the completion of packaging/bash-completion, as tamarind-peer
#                                and one link to it per program (bash loads it by name)
#   etc/default/tamarind         the service's settings; /etc/default/tamarind for the prefix /usr
# The service unit names the programs and its settings by absolute path, so it is written
# at install time for the prefix actually installed to (the package's is /usr).

# Installed files get fixed modes, whatever the modes of the checkout they come from (one
# made under umask 002 has files of mode 0664); the directories' are in deliverable.cmake.
set(TAMARIND_FILEMODE OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(TAMARIND_MANDIR ${CMAKE_BINARY_DIR}/man)
set(manpages)
foreach(page tamarind.1 tamarind-peer.1)
  add_custom_command(
    OUTPUT ${TAMARIND_MANDIR}/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TAMARIND_MANDIR}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/man/${page}
            ${TAMARIND_MANDIR}/${page}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND manpages ${TAMARIND_MANDIR}/${page}.gz)
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${TAMARIND_MANDIR}/changelog
               @ONLY)
add_custom_command(
  OUTPUT ${TAMARIND_MANDIR}/changelog.gz
  COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${TAMARIND_MANDIR}/changelog
          ${TAMARIND_MANDIR}/changelog.gz
  DEPENDS ${TAMARIND_MANDIR}/changelog
  VERBATIM)
add_custom_target(tamarind_docs ALL DEPENDS ${manpages} ${TAMARIND_MANDIR}/changelog.gz)

install(FILES ${manpages} DESTINATION share/man/man1)
install(FILES README.md packaging/debian/copyright ${TAMARIND_MANDIR}/changelog.gz
        DESTINATION share/doc/tamarind)
# The pictures README shows, in doc/ beside it as in the source tree. The users' package
# carries the users' texts alone: README, the manual pages and these; the notes on
# development and performance in doc/ are the source tree's.
if(EXISTS ${PROJECT_SOURCE_DIR}/doc)
  install(DIRECTORY doc DESTINATION share/doc/tamarind FILE_PERMISSIONS ${TAMARIND_FILEMODE}
          DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS}
          FILES_MATCHING PATTERN "*.png" PATTERN "*.svg")
endif()
file(GLOB udevrules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/udev/*.rules)
install(FILES ${udevrules} DESTINATION lib/udev/rules.d)

# The completion names every server program: each followed by its -direct form, if built,
# in lines of at most 86 characters.
get_property(programs GLOBAL PROPERTY TAMARIND_PROGRAMS)
set(completed)
foreach(program ${programs})
  if(NOT program MATCHES "-direct$")
    list(APPEND completed ${program})
    if("${program}-direct" IN_LIST programs)
      list(APPEND completed ${program}-direct)
    endif()
  endif()
endforeach()
set(TAMARIND_COMPLETED "complete -F _tamarind")
set(line "${TAMARIND_COMPLETED}")
foreach(program ${completed})
  string(LENGTH "${line} ${program} \\" width)
  if(width GREATER 86)
    string(APPEND TAMARIND_COMPLETED " \\\n    ${program}")
    set(line "    ${program}")
  else()
    string(APPEND TAMARIND_COMPLETED " ${program}")
    string(APPEND line " ${program}")
  endif()
endforeach()
# The stand-in's cables are those of the library-form parallel programs, tamarind-CABLE.
get_property(cableprograms GLOBAL PROPERTY TAMARIND_PORT_library_PROGRAMS)
list(TRANSFORM cableprograms REPLACE "^tamarind-" "" OUTPUT_VARIABLE cables)
list(JOIN cables " " TAMARIND_CABLES)
configure_file(${PROJECT_SOURCE_DIR}/packaging/bash-completion/tamarind.in
               ${CMAKE_BINARY_DIR}/packaging/completion @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/completion DESTINATION share/bash-completion/completions
        RENAME tamarind-peer)

# Every server program's name leads to tamarind(1) and to the completion.
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  foreach(program ${programs})
    file(CREATE_LINK tamarind.1.gz \"\${root}/share/man/man1/\${program}.1.gz\" SYMBOLIC)
    file(CREATE_LINK tamarind-peer
         \"\${root}/share/bash-completion/completions/\${program}\" SYMBOLIC)
  endforeach()
")

# The service unit and its settings. Settings a user already has are kept.
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(prefix STREQUAL \"/usr\")
    set(etc /etc)
  else()
    set(etc \"\${prefix}/etc\")
  endif()
  set(BINDIR \"\${prefix}/bin\")
  set(SYSCONFDIR \"\${etc}\")
  # configure_file makes missing directories under the umask: they are made here first.
  set(unitdir \"\$ENV{DESTDIR}\${prefix}/lib/systemd/system\")
  foreach(dir \"\$ENV{DESTDIR}\${prefix}/lib\" \"\$ENV{DESTDIR}\${prefix}/lib/systemd\" \"\${unitdir}\")
    if(NOT IS_DIRECTORY \"\${dir}\")
      file(MAKE_DIRECTORY \"\${dir}\")
      file(CHMOD \"\${dir}\" DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
    endif()
  endforeach()
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/systemd/tamarind-udp@.service.in\"
                 \"\$ENV{DESTDIR}\${prefix}/lib/systemd/system/tamarind-udp@.service\" @ONLY
                 FILE_PERMISSIONS ${TAMARIND_FILEMODE})
  message(STATUS \"Installing: \$ENV{DESTDIR}\${prefix}/lib/systemd/system/tamarind-udp@.service\")
  set(settings \"\$ENV{DESTDIR}\${etc}/default/tamarind\")
  if(EXISTS \"\${settings}\")
    message(STATUS \"Keeping: \${settings}\")
  else()
    file(INSTALL \"${PROJECT_SOURCE_DIR}/packaging/default/tamarind\"
         DESTINATION \"\${etc}/default\" FILE_PERMISSIONS ${TAMARIND_FILEMODE})
  endif()
")

# The Debian package: ./dev package, or cpack -G DEB in a build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamarind)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tamarind developers <${TAMARIND_BUGREPORT}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file server for the Commodore 64")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A Commodore 64 whose disk operating system (VELMAR) can use a PC
directory tree as a drive sends open, read, write and close requests
over a link, and tamarind answers them from the host file system. To
the C64 it behaves like a CBM disk drive: PETSCII names, CBM file
types, $ listings, DOS commands, the status message on channel 15,
wildcards and subdirectories.

The package holds one server program per link (UDP network, serial
port, and the other links built), the C64 stand-in tamarind-peer for
checking a set-up, a systemd service for serving a directory headless
over UDP, and device rules for the ports.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# postinst creates the system user of the service with adduser.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/conffiles ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The settings live outside the prefix, in /etc; the package is staged through DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
# A cross build's package is for the system built for (cmake/debian-*.cmake): its
# architecture, and dpkg-shlibdeps reading that system's libraries when cpack runs.
if(TAMARIND_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TAMARIND_DEB_ARCH})
  file(WRITE ${CMAKE_BINARY_DIR}/cpack-cross.cmake
       "set(ENV{DEB_HOST_ARCH} ${TAMARIND_DEB_ARCH})\n"
       "set(ENV{DEB_HOST_MULTIARCH} ${TAMARIND_CROSS_TRIPLET})\n"
       "set(ENV{DEB_HOST_GNU_TYPE} ${TAMARIND_CROSS_TRIPLET})\n")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack-cross.cmake)
endif()
include(CPack)
