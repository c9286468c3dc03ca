#pragma once

// An item the daemon may offer to the system shell as the best app to resume. The base holds
// what every such item has; received activities (built from other devices' advertisements) and
// TRKLocalPivantaItem (a local activity of a kind that is not advertised) derive from it.
//
// Every field is a property that may be read and written from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "kestros/activity/ActivityDevice.h"
#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/base/UUID.h"
#include "kestros/plist/Value.h"
#include "trailmand/Server/TRKAdvertisableItem.h"
#include "trailmand/Server/TRKProperty.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace trailmand {

// The usage record of an item (how it was suggested and continued); the usage counters define it.
class LSDedoZeduzedeWasContinuedInfo;

class TRKPivantaItem : public kestros::Object {
public:
    using WasContinuedInfoFactory = std::function<std::shared_ptr<LSDedoZeduzedeWasContinuedInfo>()>;

    // uuid: the one given or a new random one; when = now; removeAfter = none; options copied;
    // a new usage record (from the factory installed by the usage counters, none without one).
    TRKPivantaItem(std::optional<kestros::UUID> uuid, uint32_t type, std::optional<kestros::plist::Value> options);
    ~TRKPivantaItem() override;

    std::string className() const override { return "TRKPivantaItem"; }

    // How each new item gets its usage record (process-wide).
    static void setWasContinuedInfoFactory(WasContinuedInfoFactory factory);

    const kestros::UUID& uuid() const { return uuid_; }
    uint32_t actionItemType() const { return actionItemType_; }
    std::optional<std::string> title() const { return title_.get(); }
    void setTitle(std::optional<std::string> s) { title_.set(std::move(s)); }
    std::optional<std::string> webpageURL() const { return webpageURL_.get(); }
    void setWebpageURL(std::optional<std::string> s) { webpageURL_.set(std::move(s)); }
    std::optional<Bytes> streamsData() const { return streamsData_.get(); }
    void setStreamsData(std::optional<Bytes> d) { streamsData_.set(std::move(d)); }
    std::optional<Bytes> encodedUserInfo() const { return encodedUserInfo_.get(); }
    void setEncodedUserInfo(std::optional<Bytes> d) { encodedUserInfo_.set(std::move(d)); }
    std::optional<kestros::Error> error() const { return error_.get(); }
    void setError(std::optional<kestros::Error> e) { error_.set(std::move(e)); }
    // Absolute seconds.
    virtual double when() const { return when_.get(); }
    virtual void setWhen(double d) { when_.set(d); }
    // The date of the activity when it is known; `when` reads an unknown date as 0.
    virtual std::optional<double> knownWhen() const { return when(); }
    std::optional<double> supressedUntil() const { return supressedUntil_.get(); }
    void setSupressedUntil(std::optional<double> d) { supressedUntil_.set(d); }
    std::optional<double> removeAfter() const { return removeAfter_.get(); }
    void setRemoveAfter(std::optional<double> d) { removeAfter_.set(d); }
    std::set<std::string> teamIDs() const { return teamIDs_.get(); }
    void setTeamIDs(std::set<std::string> s) { teamIDs_.set(std::move(s)); }
    std::optional<std::string> bundleIdentifier() const { return bundleIdentifier_.get(); }
    void setBundleIdentifier(std::optional<std::string> s) { bundleIdentifier_.set(std::move(s)); }
    std::optional<std::string> activityType() const { return activityType_.get(); }
    void setActivityType(std::optional<std::string> s) { activityType_.set(std::move(s)); }
    virtual std::optional<std::string> dynamicIdentifier() const { return dynamicIdentifier_.get(); }
    virtual void setDynamicIdentifier(std::optional<std::string> s) { dynamicIdentifier_.set(std::move(s)); }
    bool payloadAvailable() const { return payloadAvailable_.get(); }
    void setPayloadAvailable(bool b) { payloadAvailable_.set(b); }
    bool payloadRequested() const { return payloadRequested_.get(); }
    void setPayloadRequested(bool b) { payloadRequested_.set(b); }
    const std::optional<kestros::plist::Value>& options() const { return options_; }
    std::optional<std::string> deviceName() const { return deviceName_.get(); }
    void setDeviceName(std::optional<std::string> s) { deviceName_.set(std::move(s)); }
    std::optional<kestros::activity::KRDevice> peerDevice() const { return peerDevice_.get(); }
    void setPeerDevice(std::optional<kestros::activity::KRDevice> d) { peerDevice_.set(std::move(d)); }
    std::optional<std::string> deviceType() const { return deviceType_.get(); }
    void setDeviceType(std::optional<std::string> s) { deviceType_.set(std::move(s)); }
    const std::shared_ptr<LSDedoZeduzedeWasContinuedInfo>& wasContinuedInfo() const { return wasContinuedInfo_; }

    // The base's payload is local: the handler is called at once without error.
    virtual void requestPayloadWithCompletionHandler(TRKItemCompletionHandler handler);
    virtual void clearPayload();

    std::string description() const override;
    std::string debugDescription() const { return statusString(); }
    std::string logString() const;
    virtual std::string statusString() const;

    // Whether the item is held back now: supressedUntil set and `when` not later than it.
    bool isSupressed() const;

private:
    const kestros::UUID uuid_;
    const uint32_t actionItemType_;
    TRKProperty<std::optional<std::string>> title_;
    TRKProperty<std::optional<std::string>> webpageURL_;
    TRKProperty<std::optional<Bytes>> streamsData_;
    TRKProperty<std::optional<Bytes>> encodedUserInfo_;
    TRKProperty<std::optional<kestros::Error>> error_;
    TRKProperty<double> when_;
    TRKProperty<std::optional<double>> supressedUntil_;
    TRKProperty<std::optional<double>> removeAfter_;
    TRKProperty<std::set<std::string>> teamIDs_;
    TRKProperty<std::optional<std::string>> bundleIdentifier_;
    TRKProperty<std::optional<std::string>> activityType_;
    TRKProperty<std::optional<std::string>> dynamicIdentifier_;
    TRKProperty<bool> payloadAvailable_;
    TRKProperty<bool> payloadRequested_;
    const std::optional<kestros::plist::Value> options_;
    TRKProperty<std::optional<std::string>> deviceName_;
    TRKProperty<std::optional<kestros::activity::KRDevice>> peerDevice_;
    TRKProperty<std::optional<std::string>> deviceType_;
    const std::shared_ptr<LSDedoZeduzedeWasContinuedInfo> wasContinuedInfo_;
};
using TRKPivantaItemPtr = std::shared_ptr<TRKPivantaItem>;

}  // namespace trailmand
