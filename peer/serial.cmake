# The C64's side of the serial link, on the serial link's line layer.
target_sources(tamarind_peer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/serialport.cpp)
target_link_libraries(tamarind_peer PRIVATE tamarind_serialline)
