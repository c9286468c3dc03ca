#pragma once

// A client connection as the items and the manager see it, answering what the test sets.

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "trailmand/Server/TRKDedoZeduzedeAdvertisableItem.h"
#include "trailmand/Server/TRKPivantaManager.h"

namespace trailmand::testing {

struct FakeItemClient : TRKDedoZeduzedeItemClient {
    std::weak_ptr<TRKPivantaManager> owner;
    std::string team = "TEAM4ALDER";
    long pid = 4242;
    bool eligible = true;
    bool alwaysEligible = false;
    bool dirty = false;
    // Whether an update request is taken (the handler is then kept for the test to call).
    bool takesUpdates = true;
    std::vector<std::pair<kestros::UUID, bool>> updateRequests;
    std::vector<TRKItemCompletionHandler> pendingHandlers;
    std::vector<kestros::UUID> resumed;

    std::shared_ptr<TRKPivantaManager> manager() const override { return owner.lock(); }
    std::string teamID() const override { return team; }
    long processIdentifier() const override { return pid; }
    bool isEligibleToAdvertiseWithUUID(const kestros::UUID&) override { return eligible; }
    bool isEligibleToAlwaysAdvertiseWithUUID(const kestros::UUID&) override { return alwaysEligible; }
    bool isDirtyActivityWithUUID(const kestros::UUID&) override { return dirty; }
    bool askSourceProcessToUpdateActivityWithUUID(const kestros::UUID& uuid, bool evenIfClean,
                                                  TRKItemCompletionHandler handler) override {
        updateRequests.emplace_back(uuid, evenIfClean);
        if (!takesUpdates) return false;
        pendingHandlers.push_back(std::move(handler));
        return true;
    }
    bool didResumeTrailmarkWithUUID(const kestros::UUID& uuid, TRKItemCompletionHandler handler) override {
        resumed.push_back(uuid);
        pendingHandlers.push_back(std::move(handler));
        return true;
    }
};

// The activity-client service's order, as the test sets it.
struct FakeClientsService : TRKDedoZeduzedeClientsService {
    std::vector<TRKAdvertisableItemPtr> ordered;
    int resumes = 0;
    // Runs while the order is asked for (a lock check, say).
    std::function<void()> onAsked;
    std::vector<TRKAdvertisableItemPtr> eligibleAdvertiseableItemsInOrder() override {
        if (onAsked) onAsked();
        return ordered;
    }
    void resume() override { ++resumes; }
};

}  // namespace trailmand::testing
