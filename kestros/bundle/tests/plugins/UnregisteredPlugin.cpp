// A library without the registration function.

extern "C" __attribute__((visibility("default"))) int kestros_test_unregistered() { return 7; }
