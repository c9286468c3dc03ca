#pragma once

// The daemon's client of the usage-budget service for one client connection (or path
// evaluator): it asks whether the connection's work may start, keeps the answer (open, known,
// expensive interfaces prohibited), asks again when the answer expires or when the service says
// resources became available, tells its owner when the answer changes, and writes it into every
// path the connection library evaluates for that connection.
//
// Gate state changes on the one gate queue; owners hear of changes on the main queue; the path
// hook and filloutPath run in path evaluation and read the three flags directly.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/net/ConnectionPath.h"
#include "kestros/net/UsageBudget.h"
#include "kestros/plist/Value.h"

class NETBriselGate;

class NETBriselGateDelegate {
public:
    virtual ~NETBriselGateDelegate() = default;
    virtual void briselGateChanged(const std::shared_ptr<NETBriselGate>& gate) = 0;
    // The client the owner works for.
    virtual uint64_t helperClientID() const = 0;
    virtual int32_t helperClientPID() const = 0;
};

// Results written into a path.
enum NETBriselPathResult : int32_t { kNETBriselNoAnswer = 0, kNETBriselRefused = 1, kNETBriselAdmitted = 2 };

inline constexpr uint64_t kNETBriselClientIdentifier = 9;
inline constexpr const char* kNETBriselQueueLabel = "com.quillon.meshold.brisel";
inline constexpr const char* kNETBriselBundleIdAttribute = "com.quillon.corebrisel.attribute.bundleId";
inline constexpr const char* kNETBriselEnergyBudget = "com.quillon.corebrisel.budget.energy";
inline constexpr const char* kNETBriselNetworkBudget = "com.quillon.corebrisel.budget.network";
// An answer without a validity holds this long.
inline constexpr double kNETBriselDefaultValiditySeconds = 600;

class NETBriselGate : public std::enable_shared_from_this<NETBriselGate> {
public:
    using AttributePtr = std::shared_ptr<kestros::net::BRLAttribute>;

    // Once per process: the set of live gates and the connection library's admission hook.
    static void setupBrisel();
    static std::shared_ptr<kestros::net::BRLSession> session();
    static kestros::dispatch::QueuePtr queue();
    // The hook, for each path the library evaluates.
    static void fillPath(const kestros::net::nw_path_t& path);

    // Each queues its first question on the gate queue. A bundle identifier that is no string
    // (or a ticket that cannot be rebuilt) gives a gate without attribute, which admits itself.
    static std::shared_ptr<NETBriselGate> initWithBundleID(const kestros::plist::Value& bundleID, uint32_t interface);
    static std::shared_ptr<NETBriselGate> initWithTicket(const kestros::plist::Value& ticket, uint32_t interface);
    static std::shared_ptr<NETBriselGate> initWithAttribute(AttributePtr attribute, kestros::plist::Value value,
                                                            kestros::plist::Value animatedOptions, uint32_t interface);
    ~NETBriselGate();

    void setDelegate(const std::weak_ptr<NETBriselGateDelegate>& delegate);
    // On the gate queue: a new index is stored and asked about, unless a question is pending.
    void setInterface(uint32_t interface);
    // Forgets the attribute and value and leaves the live set.
    void cancel();
    void filloutPath(const kestros::net::nw_path_t& path);

    // The question-and-answer cycle (gate queue).
    void admissionCheck();
    void handleAdmissionControlResponse(int32_t response, const kestros::plist::Value& dictionary);
    void resourceAvailabilityCheck();
    void handleResourceAvailability(const kestros::plist::Value& information);
    void notifyDelegate();

    bool isOpen() const { return open_.load(); }
    bool isKnown() const { return known_.load(); }
    bool isExpensiveProhibited() const { return expensiveProhibited_.load(); }
    bool pending() const { return pending_.load(); }
    uint32_t interface() const { return interface_.load(); }
    AttributePtr attribute() const;
    kestros::plist::Value value() const;
    kestros::plist::Value animatedOptions() const;
    std::shared_ptr<kestros::dispatch::TimerSource> pollTimer() const;
    std::shared_ptr<NETBriselGateDelegate> delegate() const;

    // Tests: the live gates.
    static size_t liveGateCount();

    struct Private;
    explicit NETBriselGate(Private);

private:
    std::atomic<bool> open_{false};
    std::atomic<bool> known_{false};
    std::atomic<bool> expensiveProhibited_{false};
    std::atomic<bool> pending_{false};
    std::atomic<uint32_t> interface_{0};
    mutable std::mutex m_;  // what cancel, the owner and the hook touch from other threads
    std::weak_ptr<NETBriselGateDelegate> delegate_;
    std::shared_ptr<kestros::dispatch::TimerSource> pollTimer_;
    AttributePtr attribute_;
    kestros::plist::Value value_;
    kestros::plist::Value animatedOptions_;
};
