target_sources(tamarind_peer PRIVATE placeholder.cpp)
