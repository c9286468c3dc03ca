#pragma once

// The shell's screen events as other programs follow them: the screen was dimmed (the wearer
// stopped touching it and the shell lowered it ahead of switching it off) or undimmed again. The
// shell posts each event as the distributed notification kShellScreenDimNotification with the
// event in its user information, and keeps the named state of the same name at 1 while dimmed and
// 0 otherwise; an observer delivers the events it observes on its queue, in the order posted.

#include <cstdint>
#include <functional>
#include <memory>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::scene {

inline constexpr char kShellScreenDimNotification[] = "com.quillon.leapdeck.screendim";

enum class ShellEvent : uint32_t {
    Dimmed = 1,
    Undimmed = 2,
};

class ShellEventObserver {
public:
    using Handler = std::function<void(ShellEvent)>;

    ShellEventObserver();
    // Stops.
    ~ShellEventObserver();
    ShellEventObserver(const ShellEventObserver&) = delete;
    ShellEventObserver& operator=(const ShellEventObserver&) = delete;

    // Delivers the observed events on queue (null: the main queue) until stop(). Starting a
    // running observer replaces its queue and handler. Errors: the notification could not be
    // registered.
    Status start(dispatch::QueuePtr queue, Handler handler);
    void observe(ShellEvent event);
    void stopObserving(ShellEvent event);
    // Ends every observation; no handler runs after it returns, even for posts already queued.
    void stop();
    bool isRunning() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// The shell (and the device simulator): the screen is now dimmed or not. Sets the state and posts,
// also when the state did not change (each dim of the shell is an event).
Status postScreenDimmed(bool dimmed);
// False when the state cannot be read.
bool isScreenDimmed();

}  // namespace kestros::scene
