# tamarind-peer, the C64 stand-in as a command-line tool, installed beside the servers.
add_executable(tamarind-peer ${CMAKE_CURRENT_LIST_DIR}/tool.cpp)
target_link_libraries(tamarind-peer PRIVATE tamarind_peer)
install(TARGETS tamarind-peer RUNTIME DESTINATION bin)
