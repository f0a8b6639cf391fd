# The request client of the C64 stand-in: the stream requester and the user tasks.
target_sources(tamarind_peer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/stream.cpp
               ${CMAKE_CURRENT_LIST_DIR}/tasks.cpp)
# The in-process pair link for tests. It defines the server's link operations, so it is a
# library of its own, linked only by test programs that run the server in-process.
add_library(tamarind_pairlink OBJECT ${CMAKE_CURRENT_LIST_DIR}/pairlink.cpp)
target_link_libraries(tamarind_pairlink PUBLIC tamarind_base)
