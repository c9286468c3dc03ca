#pragma once

// The provider functions: how a data provider posts, modifies and withdraws its bulletins. Each
// goes to the data-provider host of the process (the notification server's side: the host
// program kestros-postrel-host installs one, tests install a PSTRecordingDataProviderHost).
// Without a host installed a call is logged and dropped. The provider passes itself.
//
// A host keeps a copy of each request as it stands when it is handed over (so a provider may go
// on changing its own request), runs the request's expire action at its expiration date and the
// actions' call blocks when they are taken.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/postrel/BulletinRequest.h"
#include "kestros/postrel/DataProvider.h"
#include "kestros/postrel/SectionInfo.h"

namespace kestros::dispatch {
class Queue;
class TimerSource;
}  // namespace kestros::dispatch

namespace kestros::postrel::provider {

// Adds the bulletin; allDestinations: to every destination the section's settings allow (else
// the notification list only).
void PSTDataProviderAddBulletin(PSTDataProvider& provider, const PSTBulletinRequestPtr& bulletin, bool allDestinations);
// Adds the bulletin for the destinations (a bit set, kPSTPublisherDestination*).
void PSTDataProviderAddBulletinForDestinations(PSTDataProvider& provider, const PSTBulletinRequestPtr& bulletin,
                                               uint64_t destinations);
// Replaces the provider's bulletin with the same publisher bulletin ID, without a new alert.
void PSTDataProviderModifyBulletin(PSTDataProvider& provider, const PSTBulletinRequestPtr& bulletin);
// Removes every bulletin of the provider with that record ID.
void PSTDataProviderWithdrawBulletinsWithRecordID(PSTDataProvider& provider, const std::string& recordID);
// Removes the provider's bulletin with that publisher bulletin ID.
void PSTDataProviderWithdrawBulletinWithPublisherBulletinID(PSTDataProvider& provider, const std::string& publisherBulletinID);
// The server drops what it asked the provider for and asks again (bulletinsWithRequestParameters).
void PSTDataProviderInvalidateBulletins(PSTDataProvider& provider);
void PSTDataProviderSetApplicationBadge(PSTDataProvider& provider, int64_t badge);
// Puts the bulletin on the lock screen.
void PSTDataProviderAddBulletinToLockScreen(PSTDataProvider& provider, const PSTBulletinRequestPtr& bulletin);

// The provider functions, by name as the call log writes them.
enum class PSTDataProviderFunction {
    AddBulletin,
    AddBulletinForDestinations,
    ModifyBulletin,
    WithdrawBulletinsWithRecordID,
    WithdrawBulletinWithPublisherBulletinID,
    InvalidateBulletins,
    SetApplicationBadge,
    AddBulletinToLockScreen,
};
// "PSTDataProviderAddBulletin", ...
const char* PSTDataProviderFunctionName(PSTDataProviderFunction function);

// One call of a provider function. The request is the host's copy, taken at the call.
struct PSTDataProviderCall {
    PSTDataProviderFunction function = PSTDataProviderFunction::AddBulletin;
    // The provider (for identity only; it may be gone) and its section at the call.
    const PSTDataProvider* provider = nullptr;
    std::string sectionID;
    PSTBulletinRequestPtr bulletin;
    // AddBulletinForDestinations; AddBulletin: allDestinations.
    uint64_t destinations = 0;
    bool allDestinations = false;
    // WithdrawBulletinsWithRecordID / WithdrawBulletinWithPublisherBulletinID.
    std::string recordID;
    std::string publisherBulletinID;
    int64_t badge = 0;
};

// The host side of the provider functions.
class PSTDataProviderHost {
public:
    virtual ~PSTDataProviderHost() = default;
    // Every provider function arrives here, on the caller's thread, with the host's copy of the
    // request already taken.
    virtual void dataProviderCall(PSTDataProvider& provider, PSTDataProviderCall call) = 0;
};

// Installs the process's host (nullptr: none; calls are then logged and dropped).
void PSTSetDataProviderHost(std::shared_ptr<PSTDataProviderHost> host);
std::shared_ptr<PSTDataProviderHost> PSTCurrentDataProviderHost();

// What the server keeps of a provider's bulletins, as the functions change it: an add holds the
// request (replacing one with the same publisher bulletin ID), a modify replaces the one with the
// same publisher bulletin ID (holding it when none is), the withdrawals remove, an expiry removes.
// Not thread-safe: its owner guards it.
class PSTHeldBulletins {
public:
    // Applies a call; answers the requests it took off (withdrawn or replaced).
    std::vector<PSTBulletinRequestPtr> apply(const PSTDataProviderCall& call);
    // Takes the request off (it expired); false when it was not held.
    bool remove(const PSTBulletinRequestPtr& request);
    // What the provider answered when the server asked it for its bulletins (copies of its
    // requests), held in place of its earlier answer: a request of the earlier answer that the new
    // one lacks is taken off; one that the earlier answer had too (the same publisher bulletin ID,
    // else record ID) takes that one's place, as the provider may have built it again (new texts
    // after a change of time zone); one that the provider added (an alert) stays as added.
    struct AnswerChange {
        // Taken off, held anew, and each earlier answer's request with the one that replaced it.
        std::vector<PSTBulletinRequestPtr> off, added;
        std::vector<std::pair<PSTBulletinRequestPtr, PSTBulletinRequestPtr>> replaced;
    };
    AnswerChange replaceAnswered(const PSTDataProvider* provider, const std::vector<PSTBulletinRequestPtr>& answer);
    // Whether the held request came from an answer rather than an add.
    bool isAnswered(const PSTBulletinRequestPtr& request) const;
    // In the order held.
    std::vector<PSTBulletinRequestPtr> bulletins(const PSTDataProvider* provider = nullptr) const;
    PSTBulletinRequestPtr withPublisherBulletinID(const PSTDataProvider* provider, const std::string& publisherBulletinID) const;
    // The earliest expiration date of a held request; none without one.
    std::optional<double> earliestExpiration() const;
    // The held requests whose expiration date is at or before the date, earliest first.
    std::vector<std::pair<const PSTDataProvider*, PSTBulletinRequestPtr>> expiredAt(double absoluteTime) const;
    void clear() { held_.clear(); }

private:
    struct Held {
        const PSTDataProvider* provider;
        PSTBulletinRequestPtr request;
        bool answered = false;
    };
    std::vector<Held> held_;
};

// A host for tests: it records every call in order, holds the bulletins as the server would,
// runs each held request's expire action once its expiration date has come on the process clock
// (a wall-clock timer: under the manual clock, when a test moves the clock past it, on the host's
// own serial queue; drain to see it run), and lets a test take an action of a held or recorded
// bulletin.
class PSTRecordingDataProviderHost : public PSTDataProviderHost,
                                     public std::enable_shared_from_this<PSTRecordingDataProviderHost> {
public:
    // Made and installed as the process's host; uninstall() (or the next install) takes it off.
    static std::shared_ptr<PSTRecordingDataProviderHost> install();
    ~PSTRecordingDataProviderHost() override;
    void uninstall();

    void dataProviderCall(PSTDataProvider& provider, PSTDataProviderCall call) override;

    std::vector<PSTDataProviderCall> calls() const;
    std::vector<PSTDataProviderCall> calls(PSTDataProviderFunction function) const;
    // The calls of one provider.
    std::vector<PSTDataProviderCall> callsOf(const PSTDataProvider& provider) const;
    void clearCalls();

    // What the server holds now (of one provider, or of all).
    std::vector<PSTBulletinRequestPtr> bulletins() const;
    std::vector<PSTBulletinRequestPtr> bulletins(const PSTDataProvider& provider) const;

    // Takes the action with that identifier (among all of the request's actions, allActions())
    // on the caller's thread: runs its call block. False when the request has no such action.
    // The bulletin stays held until its provider withdraws it.
    bool tapAction(const PSTBulletinRequestPtr& bulletin, const std::string& actionIdentifier);
    // The same for the held bulletin with that publisher bulletin ID (of any provider).
    bool tapAction(const std::string& publisherBulletinID, const std::string& actionIdentifier);

    // Asks the provider for bulletins as the server does.
    static std::optional<PSTBulletinSet> requestBulletins(PSTDataProvider& provider, uint64_t destinations,
                                                          uint64_t maximumCount = 1000,
                                                          std::set<std::string> enabledSectionIDs = {},
                                                          std::optional<double> sinceDate = std::nullopt);

    // The queue expire actions run on.
    std::shared_ptr<dispatch::Queue> queue() const { return queue_; }
    // How many expire actions ran.
    size_t expiredCount() const;

private:
    PSTRecordingDataProviderHost();
    void rearmExpiry();
    void expireDue();

    std::shared_ptr<dispatch::Queue> queue_;
    mutable std::mutex m_;
    std::vector<PSTDataProviderCall> calls_;
    PSTHeldBulletins held_;
    std::shared_ptr<dispatch::TimerSource> expiryTimer_;
    std::optional<double> armedFor_;
    size_t expired_ = 0;
};

}  // namespace kestros::postrel::provider
