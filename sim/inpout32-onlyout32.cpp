// A port library without the entry point Inp32.
extern "C" __attribute__((visibility("default"))) void Out32(short, short) {}
