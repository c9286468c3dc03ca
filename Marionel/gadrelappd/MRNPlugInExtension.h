#pragma once

// The daemon's record of one hosted app extension: the platform extension object of the
// discovered plug-in, the app clients that use it, the app's state flags (written by the
// concurrency manager) and the three process assertions that keep the extension's process
// running: the process assertion, whose kind and lifetime follow the flags; the complication
// assertion, held while a complication wake lasts; and the bring-up assertion, held for at most
// 10 s while an extension starts on a process that may still exist.
//
// Queues: the process and complication assertions and the expiry timer change only on the
// record's serial assertion queue; the bring-up assertion on the main thread and in its
// acquisition answer; the client sets of all records on one process-wide serial queue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "kestros/bundle/PlugIn.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/time/Clock.h"

namespace marionel {

inline constexpr const char* kMRNProcessAssertionQueueLabel = "com.quillon.gadrelappd.processAssertionQueue";
inline constexpr const char* kMRNActiveClientIdentifiersQueueLabel = "com.quillon.vantlekit.activeClientIdentifiersQueue";

// Flags and reasons of the process-assertion service for each kind the record asks for.
struct MRNAssertionKind {
    uint32_t flags;
    int64_t reason;
    friend bool operator==(const MRNAssertionKind&, const MRNAssertionKind&) = default;
};
inline constexpr MRNAssertionKind kMRNStandardAssertion{15, 9};
inline constexpr MRNAssertionKind kMRNGlanceAssertion{1, 11};
inline constexpr MRNAssertionKind kMRNComplicationProcessAssertion{11, 9};
inline constexpr MRNAssertionKind kMRNComplicationAssertion{11, 18};
inline constexpr MRNAssertionKind kMRNBringUpAssertion{15, 9};

inline constexpr kestros::time::Duration kMRNBringUpAssertionLimit = std::chrono::seconds(10);
inline constexpr kestros::time::Duration kMRNProcessAssertionLeeway = std::chrono::seconds(3);

class MRNPlugInExtension : public kestros::bundle::Extension {
public:
    using Completion = std::function<void()>;

    static std::shared_ptr<MRNPlugInExtension> create(kestros::bundle::PlugInPtr plugin, std::string serverIdentifier);

    // The app's state, as the concurrency manager mirrors it. Read on the assertion queue when a
    // take runs, not when it is asked.
    bool applicationHasStarted() const { return applicationHasStarted_.load(); }
    bool applicationIsActive() const { return applicationIsActive_.load(); }
    void setApplicationIsActive(bool v) { applicationIsActive_.store(v); }
    bool applicationDebugging() const { return applicationDebugging_.load(); }
    void setApplicationDebugging(bool v) { applicationDebugging_.store(v); }
    bool glanceBackgroundLoading() const { return glanceBackgroundLoading_.load(); }
    void setGlanceBackgroundLoading(bool v) { glanceBackgroundLoading_.store(v); }
    bool keepComplicationExtensionAwake() const { return keepComplicationExtensionAwake_.load(); }
    void setKeepComplicationExtensionAwake(bool v) { keepComplicationExtensionAwake_.store(v); }

    const kestros::bundle::PlugInPtr& plugin() const { return plugIn(); }
    const std::string& serverIdentifier() const { return serverIdentifier_; }
    // Begin-use retries so far; the extension manager's, on the main thread.
    int32_t retryCount() const { return retryCount_.load(); }
    void setRetryCount(int32_t n) { retryCount_.store(n); }

    // The remote side of the extension's own service connection, made on first use; nullptr when
    // none can be made (the extension does not run).
    kestros::bundle::ExtensionHostContextPtr extensionVendor();

    void addActiveClientIdentifier(const std::string& clientIdentifier);
    void removeActiveClientIdentifier(const std::string& clientIdentifier);
    void removeAllActiveClientIdientifiers();
    uint32_t activeClientIdentifierCount() const;

    void notifyActive();
    // The completion follows did-enter-background, or comes at once without a reachable extension.
    void notifyInactiveWithCompletion(Completion completion);
    void applicationActivate();
    void applicationDeactivate();

    // All three return at once; the work runs on the assertion queue in call order.
    void takeProcessAssertion();
    void releaseProcessAssertion();
    void releaseProcessAssertionOnComplicationEndWake();
    // On the assertion queue only.
    void startProcessAssertionTimer();
    void cancelProcessAssertionTimer();

    // On the main thread.
    void takeBringUpAssertionForPID(int32_t pid);
    void releaseBringUpAssertion();

    // What the record holds now (waits for the assertion queue); for diagnostics and tests.
    kestros::scene::ProcessAssertionPtr processAssertion() const;
    kestros::scene::ProcessAssertionPtr complicationAssertion() const;
    kestros::scene::ProcessAssertionPtr bringupAssertion() const;
    // Monotonic nanoseconds at which the expiry timer fires; INT64_MAX when none is armed.
    int64_t processAssertionDeadline() const;
    const kestros::dispatch::QueuePtr& processAssertionQueue() const { return processAssertionQueue_; }

    std::string description() const override;

    MRNPlugInExtension(kestros::bundle::PlugInPtr plugin, std::string serverIdentifier);
    ~MRNPlugInExtension() override;

private:
    std::shared_ptr<MRNPlugInExtension> strongSelf() { return self<MRNPlugInExtension>(); }
    std::weak_ptr<MRNPlugInExtension> weakRecord() { return weakSelf<MRNPlugInExtension>(); }
    MRNAssertionKind chosenKind() const;
    kestros::time::Duration chosenExpiry() const;
    void takeProcessAssertionOnQueue();
    void processAssertionAcquired(const kestros::scene::ProcessAssertionPtr& assertion, bool granted,
                                  bool wantsComplicationAssertion);
    void takeComplicationAssertionOnQueue(int32_t pid);
    void releaseProcessAssertionOnQueue();
    static void dropAssertion(kestros::scene::ProcessAssertionPtr& assertion);

    std::atomic<bool> applicationHasStarted_{false};
    std::atomic<bool> applicationIsActive_{false};
    std::atomic<bool> applicationDebugging_{false};
    std::atomic<bool> glanceBackgroundLoading_{false};
    std::atomic<bool> keepComplicationExtensionAwake_{false};

    mutable std::mutex connectionMutex_;
    kestros::bundle::ExtensionServiceConnectionPtr connection_;

    // Assertion queue only.
    kestros::scene::ProcessAssertionPtr processAssertion_;
    kestros::scene::ProcessAssertionPtr complicationAssertion_;
    std::shared_ptr<kestros::dispatch::TimerSource> processAssertionTimer_;

    mutable std::mutex bringupMutex_;
    kestros::scene::ProcessAssertionPtr bringupAssertion_;

    const std::string serverIdentifier_;
    kestros::dispatch::QueuePtr processAssertionQueue_;
    std::atomic<int32_t> retryCount_{0};
    // Client-set queue only.
    std::set<std::string> activeClientIdentifiers_;
};
using MRNPlugInExtensionPtr = std::shared_ptr<MRNPlugInExtension>;

}  // namespace marionel
