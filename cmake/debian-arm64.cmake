# Cross-building the Linux programs for Debian arm64 (64-bit ARM) with Debian's cross tool
# chain and the arm64 development packages of the multiarch system.
set(TAMARIND_CROSS_TRIPLET aarch64-linux-gnu)
set(TAMARIND_DEB_ARCH arm64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TAMARIND_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
