#pragma once

// One proxy auto-configuration evaluation (a script, or a file named by its URL) for a target
// URL, on the main run loop, with a 10-second time-out of its own: a file that never answers
// must not hold a connection up for longer. Main queue only.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

namespace kestros::runloop {
class Source;
}
namespace kestros::dispatch {
class TimerSource;
}

class NETPACWrapper;

class NETPACWrapperDelegate {
public:
    virtual ~NETPACWrapperDelegate() = default;
    // proxies: the platform's proxy dictionaries, or none; error: none on success.
    virtual void pacLookupComplete(const std::shared_ptr<NETPACWrapper>& wrapper,
                                   const std::optional<kestros::plist::Value>& proxies,
                                   const std::optional<kestros::Error>& error) = 0;
};

class NETPACWrapper : public std::enable_shared_from_this<NETPACWrapper> {
public:
    static constexpr std::chrono::seconds kTimeout{10};
    static constexpr std::chrono::seconds kTimeoutLeeway{1};

    // Null when either text is empty or the platform makes no evaluation source.
    static std::shared_ptr<NETPACWrapper> initWithURL(const std::string& pacURL, const std::string& targetURL);
    static std::shared_ptr<NETPACWrapper> initWithScript(const std::string& pacScript, const std::string& targetURL);
    ~NETPACWrapper();

    // Joins the main run loop (common modes) and arms the time-out.
    void start();
    // The result (or the time-out): tells the delegate, then cancels.
    void handlePACResolution(const std::optional<kestros::plist::Value>& proxies,
                             const std::optional<kestros::Error>& error);
    // Stops the timer and the evaluation; harmless when repeated.
    void cancel();

    // True for the time-out error, whoever produced it.
    static bool isTimeoutError(const std::optional<kestros::Error>& error);

    std::weak_ptr<NETPACWrapperDelegate> delegate;
    std::optional<std::string> pacScript;
    std::optional<std::string> pacURL;
    std::string targetURL;
    // Opaque for the delegate (the lookup keeps its slot number here); null when none.
    kestros::qpc::qpc_object_t delegateContext;

    bool started() const { return timeoutTimer_ != nullptr; }

private:
    NETPACWrapper() = default;
    bool makeSource();

    std::shared_ptr<kestros::runloop::Source> runLoopSource_;
    std::shared_ptr<kestros::dispatch::TimerSource> timeoutTimer_;
};
