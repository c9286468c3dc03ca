#pragma once

// The activity-client service of the hand-over daemon, both directions: what an app's user
// activities call on the daemon, and what the daemon calls back on the app. The app side of this
// library and the daemon both speak it. UUIDs travel as their text; the activity record as a
// keyed archive of its own class.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Interface.h"
#include "kestros/qpc/OptionalCodecs.h"

namespace kestros::activity {

inline constexpr const char* kActivityClientServiceName = "com.quillon.basilane.lsdedozeduzedemanager.qpc";
// The version this library announces when it first speaks to the daemon.
inline constexpr int64_t kActivityClientVersion = 1;

// In the order of its declaration.
struct ActivityClientProtocol {
    using ErrorReply = std::function<void(std::optional<Error>)>;
    virtual ~ActivityClientProtocol() = default;
    virtual void doInitializeWithClientVersion(
        int64_t version, std::optional<plist::Value> clientInfo,
        std::function<void(int64_t, std::optional<plist::Value>, std::optional<Error>)> reply) = 0;
    virtual void doRegisterTrailmarkInfo(KRTrailmarkInfoPtr info, ErrorReply reply) = 0;
    virtual void doFetchTrailmarkInfoWithUUID(
        std::string uuid, std::function<void(std::optional<KRTrailmarkInfoPtr>, std::optional<Error>)> reply) = 0;
    virtual void doUpdateTrailmarkInfo(KRTrailmarkInfoPtr info, bool makeCurrent, ErrorReply reply) = 0;
    virtual void doUpdateTrailmarkWithUUID(std::optional<std::string> uuid, bool setActive) = 0;
    virtual void doDeleteTrailmarkWithUUID(std::string uuid) = 0;
    virtual void doAddDynamicTrailmark(std::string dynamicActivity, std::string appActivityType) = 0;
    virtual void doRemoveDynamicTrailmark(std::optional<std::string> dynamicActivity, std::string appActivityType) = 0;
    virtual void doMarkTrailmarkAsDirty(std::string uuid, bool forceImmediate, std::optional<std::string> webpageURL) = 0;
    virtual void doPinTrailmarkInfo(
        KRTrailmarkInfoPtr info, std::function<void(std::optional<std::string>, std::optional<Error>)> reply) = 0;
    virtual void doGetCurrentTrailmarkInfo(
        std::function<void(std::optional<std::string>, std::optional<std::string>, std::optional<Error>)> reply) = 0;
    virtual void doGetCurrentDebugInfo() = 0;
};

std::shared_ptr<const qpc::Interface<ActivityClientProtocol>> activityClientInterface();

// What the daemon calls back on the app, in the order of its declaration.
struct ActivityClientResponseProtocol {
    virtual ~ActivityClientResponseProtocol() = default;
    virtual void askClientTrailmarkToSave(std::string uuid) = 0;
    // The app's current record of the activity, whether it saved it, and its error.
    virtual void askClientTrailmarkToSaveWithCompletion(
        std::string uuid,
        std::function<void(std::optional<KRTrailmarkInfoPtr>, bool saved, std::optional<Error>)> reply) = 0;
    virtual void tellClientTrailmarkItWasResumed(std::string uuid) = 0;
};

std::shared_ptr<const qpc::Interface<ActivityClientResponseProtocol>> activityClientResponseInterface();

}  // namespace kestros::activity
