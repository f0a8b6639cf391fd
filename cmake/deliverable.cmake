# One deliverable: the core (frame, request loop, channels, drive) plus exactly one link.
#   add_deliverable(NAME LINK link-target [STREAM])
# STREAM adds the byte-stream request framing, which every link but the network link uses.
function(add_deliverable name)
  cmake_parse_arguments(D "STREAM" "LINK" "" ${ARGN})
  add_executable(${name} $<TARGET_OBJECTS:tamarind_main>)
  set(framing)
  if(D_STREAM)
    set(framing tamarind_stream)
  endif()
  target_link_libraries(${name} PRIVATE ${D_LINK} ${framing} tamarind_frame tamarind_channels tamarind_base)
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()
