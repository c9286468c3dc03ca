#pragma once
// The device the telephony daemon's fuzz harnesses run in: one temporary device root per process,
// the manual clock and the manual scheduler (queue work runs only in drain()/advance(), so a
// harness decides when a handler has finished), and the system log kept off stderr so that the
// fuzzer's output stays readable and fast. Header only: the harnesses link Telvane_lib, not the
// test fixture (no gtest in the fuzz build).
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "FuzzSupport.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/time/Clock.h"

// A harness runs under a 256 MB limit; ASan's default quarantine alone would take that. Options
// given in ASAN_OPTIONS still apply on top. (This header is included by one file per harness.)
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace telvane::fuzz {

class FuzzDevice {
public:
    // Set up on first use; the root is removed at exit.
    static FuzzDevice& instance() {
        static FuzzDevice* device = new FuzzDevice();
        return *device;
    }

    const std::filesystem::path& root() const { return root_; }
    kestros::time::ManualClock& clock() { return *clock_; }
    size_t drain() { return kestros::dispatch::drain(); }
    void advance(kestros::time::Duration d) { kestros::dispatch::advance(d); }

    // A file under the root with its folders made; false when it cannot be written.
    bool writeFile(const std::filesystem::path& path, const void* data, size_t size) const {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
        return std::fclose(f) == 0 && ok;
    }
    bool writeFile(const std::filesystem::path& path, const std::string& text) const {
        return writeFile(path, text.data(), text.size());
    }

private:
    // The platform's fuzz set-up gives the root (in memory where it can), the manual clock and
    // the quiet log; the daemon's harnesses add the manual scheduler.
    FuzzDevice() : root_(kestros::fuzz::temporaryRoot()), clock_(kestros::time::manualClock()) {
        kestros::dispatch::setTestMode(true);
        kestros::dispatch::mainqueue::setMainThreadToCurrent();
        kestros::dispatch::useManualScheduler();
    }

    std::filesystem::path root_;
    kestros::time::ManualClock* clock_;
};

}  // namespace telvane::fuzz
