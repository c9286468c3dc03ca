#pragma once

// An activity of this device that may be advertised to the wearer's other devices. The manager
// keeps these by identifier and picks one of them to advertise; the kinds below say what an item
// stands for and who answers for it:
//   TRKDedoZeduzedeAdvertisableItem  an app's activity, bound to the app's client connection
//   TRKDebugAdvertisableItem         the fixed ping or pong item of the debug ping
//
// Every field is a property that may be read and written from any thread. The item's own lock
// guards the user info and the caches derived from it; the platform's hash runs outside it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/activity/UserActivity.h"
#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/base/UUID.h"
#include "kestros/plist/Value.h"
#include "trailmand/Server/TRKProperty.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace trailmand {

class TRKPivantaManager;

// Called once with the outcome of an update or of a resumed notice.
using TRKItemCompletionHandler = std::function<void(std::optional<kestros::Error> error)>;

// The option of an activity that makes it win the pick whatever the order (an integer priority).
inline constexpr const char* kTRKDedoZeduzedeAlwaysPickKey = kestros::activity::TRKDedoZeduzedeAlwaysPickKey;

class TRKAdvertisableItem : public kestros::Object {
public:
    // uuid, manager, eligibleForRelavo = true; every other field empty.
    TRKAdvertisableItem(kestros::UUID uuid, const std::shared_ptr<TRKPivantaManager>& manager);
    ~TRKAdvertisableItem() override;

    std::string className() const override { return "TRKAdvertisableItem"; }

    // Fields. Dates are absolute seconds (since 2001-01-01), URLs their absolute text.
    kestros::UUID uuid() const { return uuid_.get(); }
    void setUuid(kestros::UUID u) { uuid_.set(u); }
    uint32_t type() const { return type_.get(); }
    void setType(uint32_t t) { type_.set(t); }
    std::string typeIdentifier() const { return typeIdentifier_.get(); }
    void setTypeIdentifier(std::string s) { typeIdentifier_.set(std::move(s)); }
    std::optional<std::string> dynamicIdentifier() const { return dynamicIdentifier_.get(); }
    void setDynamicIdentifier(std::optional<std::string> s) { dynamicIdentifier_.set(std::move(s)); }
    std::optional<std::string> title() const { return title_.get(); }
    void setTitle(std::optional<std::string> s) { title_.set(std::move(s)); }
    std::optional<std::string> webpageURL() const { return webpageURL_.get(); }
    virtual void setWebpageURL(std::optional<std::string> url);
    std::optional<Bytes> streamsData() const { return streamsData_.get(); }
    void setStreamsData(std::optional<Bytes> d) { streamsData_.set(std::move(d)); }
    std::string teamID() const { return teamID_.get(); }
    void setTeamID(std::string s) { teamID_.set(std::move(s)); }
    // A dictionary or none.
    std::optional<kestros::plist::Value> options() const { return options_.get(); }
    void setOptions(std::optional<kestros::plist::Value> o) { options_.set(std::move(o)); }
    uint32_t changeCount() const { return changeCount_.get(); }
    void setChangeCount(uint32_t c) { changeCount_.set(c); }
    double activityDate() const { return activityDate_.get(); }
    void setActivityDate(double d) { activityDate_.set(d); }
    std::optional<double> expirationDate() const { return expirationDate_.get(); }
    void setExpirationDate(std::optional<double> d) { expirationDate_.set(d); }
    bool eligibleForRelavo() const { return eligibleForRelavo_.get(); }
    void setEligibleForRelavo(bool b) { eligibleForRelavo_.set(b); }
    bool eligibleForReminders() const { return eligibleForReminders_.get(); }
    void setEligibleForReminders(bool b) { eligibleForReminders_.set(b); }
    std::optional<double> lastAdvertisedTime() const { return lastAdvertisedTime_.get(); }
    void setLastAdvertisedTime(std::optional<double> d) { lastAdvertisedTime_.set(d); }
    // The daemon's central object; none once it is gone (the item does not keep it alive, so
    // that the manager's map of items is no cycle).
    std::shared_ptr<TRKPivantaManager> manager() const { return manager_.get().lock(); }
    void setManager(const std::shared_ptr<TRKPivantaManager>& m) { manager_.set(m); }

    // The user info in the newer encoding: a copy, under the item's lock.
    std::optional<Bytes> encodedUserInfo() const;
    // Stores a copy and drops the cached older encoding, under the item's lock.
    void setEncodedUserInfo(std::optional<Bytes> data);
    // The same user info in the older encoding, made on demand and cached until the user info
    // changes; none when there is none or it cannot be read.
    std::optional<Bytes> encodedUserInfoOld() const;
    // Why the app could not encode the activity when it was last asked to save it; a peer asking
    // for the payload gets this error instead. A record from the app (update) clears it.
    std::optional<kestros::Error> encodedUserInfoError() const { return encodedUserInfoError_.get(); }
    void setEncodedUserInfoError(std::optional<kestros::Error> e) { encodedUserInfoError_.set(std::move(e)); }

    // Copies title, user info, expiry, eligibility, web page (through setWebpageURL), streams
    // and options from the record and clears the encoding error; identity, kind, type, team and
    // dates stay. Always true.
    bool update(const kestros::activity::KRTrailmarkInfo& info);
    // A new record of the item; with its identifier only when withUUID.
    kestros::activity::KRTrailmarkInfoPtr copyTrailmarkInfoWithUUID(bool withUUID) const;

    // The 7 bytes the advertisement carries for the item; none in the base.
    virtual std::optional<Bytes> advertisingBytes() const;
    // False for none or when the item has no bytes; else whether the platform's comparison of
    // hashed bytes calls them equal.
    bool matchesAdvertisingBytes(const std::optional<Bytes>& bytes) const;
    virtual bool eligibleToAdvertise() const;
    virtual bool eligibleToAlwaysAdvertise() const;
    virtual bool isDirty() const;
    virtual bool needsUpdateBeforeAdvertising() const;
    // updateInformationFromSourceEvenIfClean(false, handler).
    bool updateInformationFromSourceWithCompletionHandler(TRKItemCompletionHandler handler);
    // Whether the handler will be called; when false the caller must not wait for it.
    virtual bool updateInformationFromSourceEvenIfClean(bool evenIfClean, TRKItemCompletionHandler handler);
    virtual bool wasResumedOnAnotherDeviceWithCompletionHandler(TRKItemCompletionHandler handler);

    std::string description() const override;
    std::string logString() const;
    std::string statusString() const;

protected:
    // The item's lock: the user info and the caches.
    mutable std::mutex itemLock_;

private:
    TRKProperty<kestros::UUID> uuid_;
    TRKProperty<uint32_t> type_;
    TRKProperty<std::string> typeIdentifier_;
    TRKProperty<std::optional<std::string>> dynamicIdentifier_;
    TRKProperty<std::optional<std::string>> title_;
    TRKProperty<std::optional<std::string>> webpageURL_;
    TRKProperty<std::optional<Bytes>> streamsData_;
    TRKProperty<std::string> teamID_;
    TRKProperty<std::optional<kestros::plist::Value>> options_;
    TRKProperty<uint32_t> changeCount_;
    TRKProperty<double> activityDate_;
    TRKProperty<std::optional<double>> expirationDate_;
    TRKProperty<bool> eligibleForRelavo_{true};
    TRKProperty<bool> eligibleForReminders_{false};
    TRKProperty<std::optional<double>> lastAdvertisedTime_;
    TRKProperty<std::weak_ptr<TRKPivantaManager>> manager_;
    TRKProperty<std::optional<kestros::Error>> encodedUserInfoError_;

    // Under itemLock_.
    std::optional<Bytes> encodedUserInfo_;
    mutable std::optional<Bytes> encodedUserInfoOldCache_;
};
using TRKAdvertisableItemPtr = std::shared_ptr<TRKAdvertisableItem>;

// The platform's advertisement string of an item's team and type, and its advertising bytes for a
// kind and a string (the 7 bytes; none for no string or an unknown kind).
std::optional<Bytes> TRKAdvertisingBytesOfItemString(uint32_t kind, const std::optional<std::string>& string);

}  // namespace trailmand
