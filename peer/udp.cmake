# The C64's side of the network link.
target_sources(tamarind_peer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/datagram.cpp)
