// A module that holds nothing but its resources (added by the build).

extern "C" __attribute__((visibility("default"))) int rovodaro_test_module_marker() { return 1; }
