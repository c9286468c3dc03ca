#pragma once
// The device the telephony daemon's fuzz harnesses run in: one temporary device root per process,
// the manual clock and the manual scheduler (queue work runs only in drain()/advance(), so a
// harness decides when a handler has finished), and the system log kept off stderr so that the
// fuzzer's output stays readable and fast. Header only: the harnesses link Telvane_lib, not the
// test fixture (no gtest in the fuzz build).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/log/Sink.h"
#include "kestros/root/Root.h"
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
    FuzzDevice() {
        // On a memory file system when there is one: the stores sync every write, and a disk
        // would make the sync, not the code, the cost of an input.
        std::error_code ec;
        const std::filesystem::path shm("/dev/shm");
        const std::filesystem::path base =
            std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0
                ? shm
                : std::filesystem::temp_directory_path();
        std::string tmpl = (base / "telvane-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
        kestros::root::setRoot(root_);
        clock_ = std::make_shared<kestros::time::ManualClock>();
        kestros::time::setClock(clock_);
        kestros::log::setStderrEnabled(false);
        kestros::dispatch::setTestMode(true);
        kestros::dispatch::mainqueue::setMainThreadToCurrent();
        kestros::dispatch::useManualScheduler();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(instance().root_, ec);
        });
    }

    std::filesystem::path root_;
    std::shared_ptr<kestros::time::ManualClock> clock_;
};

}  // namespace telvane::fuzz
