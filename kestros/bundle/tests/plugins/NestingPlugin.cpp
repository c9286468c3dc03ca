// A library whose start-up code loads another library through the platform, as a plug-in's may.

#include <cstdlib>

#include "kestros/bundle/Bundle.h"

namespace {
kestros::bundle::LibraryPtr nested;
}

__attribute__((constructor)) static void loadNestedLibrary() {
    const char* path = std::getenv("KESTROS_TEST_NESTED_LIBRARY");
    if (!path) return;
    auto loaded = kestros::bundle::loadLibrary(path);
    if (loaded.ok()) nested = *loaded;
}

extern "C" __attribute__((visibility("default"))) int kestros_test_nested_loaded() { return nested ? 1 : 0; }
