// A port library without the entry point Out32.
extern "C" __attribute__((visibility("default"))) short Inp32(short) {
    return 0xFF;
}
