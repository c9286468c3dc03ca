#pragma once

// What the app's benchmarks share: a device root of their own, quiet logs.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "kestros/log/Sink.h"
#include "kestros/root/Root.h"

namespace stridelo::testing {

// Silences the log's stderr copy and makes a fresh temporary directory (named after prefix) the
// device root, removed again when the program exits. Aborts when no directory can be made.
inline std::filesystem::path useBenchDeviceRoot(const std::string& prefix) {
    kestros::log::setStderrEnabled(false);
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) std::abort();
    const std::filesystem::path root = tmpl;
    kestros::root::setRoot(root);
    static struct Remover {
        std::filesystem::path p;
        ~Remover() {
            std::error_code ec;
            if (!p.empty()) std::filesystem::remove_all(p, ec);
        }
    } remover;
    remover.p = root;
    return root;
}

}  // namespace stridelo::testing
