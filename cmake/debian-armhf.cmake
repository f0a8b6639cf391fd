# Cross-building the Linux programs for Debian armhf (32-bit ARM, ARMv7 with hardware
# floating point) with Debian's cross tool chain and the armhf development packages of the
# multiarch system.
set(TAMARIND_CROSS_TRIPLET arm-linux-gnueabihf)
set(TAMARIND_DEB_ARCH armhf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TAMARIND_CROSS_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
