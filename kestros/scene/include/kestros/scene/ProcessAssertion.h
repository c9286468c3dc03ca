#pragma once

// Process assertions of the display and event server: a named claim, with flags and a reason,
// that keeps an application's process running (or marks it for other work) until invalidated.
// The registry answers which assertions a bundle holds; invalidation runs the handler once.
// An assertion may also name its process by identifier: then it is held at once and the answer
// (granted while the process exists) comes later on a global queue, as from the service.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestros::scene {

enum ProcessAssertionFlags : uint32_t {
    kProcessAssertionPreventSuspend = 1,
    kProcessAssertionPreventThrottleDownCPU = 2,
    kProcessAssertionAllowIdleSleep = 4,
    kProcessAssertionWantsForegroundResourcePriority = 8,
    kProcessAssertionPreventThrottleDownUI = 16,
    kProcessAssertionPreventTaskSuspend = 32,
};

class ProcessAssertion : public std::enable_shared_from_this<ProcessAssertion> {
public:
    using Handler = std::function<void(bool acquired)>;
    ProcessAssertion(std::string bundleIdentifier, uint32_t flags, int64_t reason, std::string name);
    ~ProcessAssertion();

    // The acquisition handler (when given) hears whether the assertion is held; see
    // setAcquisitionAnswerDelayForTests for when.
    static std::shared_ptr<ProcessAssertion> create(std::string bundleIdentifier, uint32_t flags, int64_t reason,
                                                    std::string name, Handler acquisitionHandler = nullptr);

    // An assertion on the process `pid`, not yet asked for: acquire() asks.
    static std::shared_ptr<ProcessAssertion> createForProcess(int32_t pid, uint32_t flags, int64_t reason,
                                                              std::string name);
    // Returns at once; the handler gets the answer on a global queue. Granted when the process
    // exists, acquisition is not refused and the assertion was not invalidated meanwhile.
    void acquire(Handler acquisitionHandler);

    const std::string& bundleIdentifier() const { return bundle_; }
    // The asserted process; 0 for assertions named by bundle.
    int32_t pid() const { return pid_; }
    uint32_t flags() const { return flags_; }
    int64_t reason() const { return reason_; }
    const std::string& name() const { return name_; }
    bool isValid() const;
    void setInvalidationHandler(std::function<void()> handler);
    void invalidate();

    // Told (on the thread of the change) of every assertion that became valid or stopped being
    // so, invalidated or dropped: its bundle identifier and its process. The scene server listens,
    // so that it keeps asserted processes running and suspends them again after.
    using ChangeObserver = std::function<void(const std::string& bundleIdentifier, int32_t pid)>;
    static void setChangeObserver(ChangeObserver observer);

    // Whether acquisition fails (tests make it refuse, to see retries).
    static void setRefuseAcquisitionForTests(bool refuse);
    // When the acquisition handler of create() hears its answer. By default at once, inside
    // create(); with a delay, on a global queue after that delay of the process clock (the
    // assertion is held, or refused, at once all the same); with kNeverAnswer, never: callers
    // that wait for the answer see their time-out. reset_() restores the default.
    static constexpr int64_t kNeverAnswer = -1;
    static void setAcquisitionAnswerDelayForTests(int64_t delayNanoseconds);
    static std::vector<std::shared_ptr<ProcessAssertion>> assertionsForBundleIdentifier(const std::string& bundle);
    // The valid assertions on a process.
    static std::vector<std::shared_ptr<ProcessAssertion>> assertionsForProcess(int32_t pid);
    static void reset_();

private:
    std::string bundle_;
    uint32_t flags_;
    int64_t reason_;
    std::string name_;
    int32_t pid_ = 0;
    mutable std::mutex m_;
    bool valid_ = false;
    bool invalidated_ = false;
    std::function<void()> invalidation_;
};
using ProcessAssertionPtr = std::shared_ptr<ProcessAssertion>;

}  // namespace kestros::scene
