#pragma once

#include <semaphore.h>

#include <string>
#include <string_view>
#include <utility>

#include "kestros/base/Error.h"

namespace kestros::root {

// A POSIX named semaphore private to the current device root: its system name is derived from a
// hash of the root and the given name, so that two device roots (two tests, two simulators) never
// share one. Named semaphores outlive processes until unlinked or reboot, which makes them
// "once per boot" markers: open(name, true) and look at created().
class NamedSemaphore {
public:
    // create: make it when missing (initial value `initialValue`); else a missing one is ENOENT.
    static Result<NamedSemaphore> open(std::string_view name, bool create, unsigned initialValue = 0,
                                       mode_t mode = 0644);
    // ENOENT when there is none.
    static Status unlink(std::string_view name);
    // "/kestros.<16 hex digits of the root hash>.<name>" (long or odd names hashed too).
    static std::string systemName(std::string_view name);

    NamedSemaphore(NamedSemaphore&& o) noexcept
        : sem_(std::exchange(o.sem_, SEM_FAILED)), created_(o.created_), name_(std::move(o.name_)) {}
    NamedSemaphore& operator=(NamedSemaphore&& o) noexcept;
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;
    ~NamedSemaphore();

    // True when this open() made the semaphore.
    bool created() const { return created_; }
    const std::string& name() const { return name_; }

    void post();
    // Takes one unit when available without blocking.
    bool tryWait();
    int value() const;

private:
    NamedSemaphore(sem_t* sem, bool created, std::string name) : sem_(sem), created_(created), name_(std::move(name)) {}

    sem_t* sem_ = SEM_FAILED;
    bool created_ = false;
    std::string name_;
};

}  // namespace kestros::root
