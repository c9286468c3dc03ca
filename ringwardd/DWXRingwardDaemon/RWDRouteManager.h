#pragma once

// One audio route collection per audio category and mode that calls of this device use, kept
// current as the system's routes change, answering route questions about a call. The manager's
// queue is concurrent: questions read in parallel, start-up and changes run as barriers.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/dwx/DWXCall.h"
#include "kestros/notify/NotificationCenter.h"
#include "ringwardd/DWXRingwardDaemon/RWDAudioRouteCollection.h"

struct RWDAudioRouteCollectionKey {
    std::string category;
    std::optional<std::string> mode;
    bool operator==(const RWDAudioRouteCollectionKey&) const = default;
    bool operator<(const RWDAudioRouteCollectionKey& o) const {
        return std::tie(category, mode) < std::tie(o.category, o.mode);
    }
    // 961 + 31 x hash(category) + hash(mode), wrapping; a missing mode hashes 0.
    size_t hash() const;
};

class RWDRouteManager : public std::enable_shared_from_this<RWDRouteManager> {
public:
    static std::shared_ptr<RWDRouteManager> sharedInstance();
    static void resetForTests();
    ~RWDRouteManager();

    bool isAnyRouteAvailableWithUniqueIdentifierForCall(const std::string& identifier, const DWXCall& call) const;
    bool isAnyPreferredRouteAvailableAndActiveForCall(const DWXCall& call) const;
    bool isAnyPreferredRouteAvailableAndActiveForAnyCall() const;
    std::optional<DWXAudioRoute> preferredAndActiveAudioRouteForCall(const DWXCall& call) const;
    bool isAnyVehicleRouteAvailableForCall(const DWXCall& call) const;
    bool isMotrelDeviceConnected() const { return false; }
    std::vector<RWDAudioRouteCollectionKey> collectionKeys() const;

private:
    RWDRouteManager() = default;
    void start();
    template <class T>
    T askCollectionForCall(const DWXCall& call, T none,
                           const std::function<T(const RWDAudioRouteCollection&)>& question) const;
    void changed(const char* what, std::string notification, bool refresh, bool motrel, bool post);
    void updateMotrelDeviceConnected();

    kestros::dispatch::QueuePtr queue_;
    std::map<RWDAudioRouteCollectionKey, std::shared_ptr<RWDAudioRouteCollection>> audioRouteCollections_;
    std::vector<kestros::notify::ObserverToken> observers_;
};
