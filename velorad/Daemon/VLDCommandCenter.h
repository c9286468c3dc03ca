#pragma once

// The one dispatcher of the daemon. What the daemon object and its listeners call of it so far:
// the connected clients it holds, the session preheat, the location-in-use assertions and the
// shutdown preparation. It serialises on its own queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"

class VLDClientConnection;

class VLDCommandCenter {
public:
    static VLDCommandCenter& sharedCommandCenter();

    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    void preheatWithStyle(int64_t style);
    void acquireLocationInUseAssertionForReason(const std::string& reason, std::function<void()> completion);
    void releaseLocationInUseAssertionForReason(const std::string& reason);
    void clientConnected(const std::shared_ptr<VLDClientConnection>& client);
    void clientDisconnected(const std::shared_ptr<VLDClientConnection>& client);
    // Any object registered as a delegate (client, dictation, speech) stops being one.
    void removeDelegate(const void* delegate);
    void sanityCheckAutodownloadedAssetsForced(bool forced);
    // Waits at most 1 s for the queue.
    void prepareForShutdown();

    // What it holds, read on its queue (waits for it).
    size_t connectedClientCount() const;
    std::optional<int64_t> lastPreheatStyle() const;
    size_t locationInUseAssertionCount() const;

private:
    VLDCommandCenter();

    kestros::dispatch::QueuePtr queue_;
    std::set<std::shared_ptr<VLDClientConnection>> clients_;  // on queue_
    std::optional<int64_t> lastPreheatStyle_;                // on queue_
    std::multiset<std::string> locationAssertions_;         // on queue_
};
