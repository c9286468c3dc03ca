#pragma once

// Shared set-up of the fuzz harnesses: one temporary device root for the whole run (removed at
// exit), the manual clock so nothing waits on real time, and no log lines on standard error
// (messages are still formatted, so formatting faults still show).

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kestros/log/Sink.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace kestros::fuzz {

// Inputs above this are skipped: the parsers bound their own input far above it, and larger
// inputs only slow the search down.
inline constexpr size_t kMaxInput = 64 * 1024;

inline const std::filesystem::path& temporaryRoot() {
    static const std::filesystem::path root = [] {
        // In memory where there is such a folder: harnesses that write files would otherwise
        // spend their time in fsync.
        std::error_code ec;
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        std::string tmpl = (base / "kestros-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) abort();
        std::filesystem::path p(tmpl);
        root::setRoot(p);
        time::setClock(std::make_shared<time::ManualClock>());
        log::setStderrEnabled(false);
        static struct Remover {
            std::filesystem::path p;
            ~Remover() {
                std::error_code e;
                std::filesystem::remove_all(p, e);
            }
        } remover{p};
        return p;
    }();
    return root;
}

// A broken promise of the code under test: print what and stop, so the fuzzer keeps the input.
[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
    // Built as one string: an empty string_view's data() may be null, which "%.*s" must not get.
    std::string line = "fuzz check failed: ";
    line.append(what).append(" ").append(detail).append("\n");
    fwrite(line.data(), 1, line.size(), stderr);
    abort();
}

// The lowest descriptor number not in use. Compared before and after an input, it shows a
// descriptor the code under test left open.
inline int lowestFreeDescriptor() {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) abort();
    ::close(fd);
    return fd;
}

inline std::string_view text(const uint8_t* data, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace kestros::fuzz
