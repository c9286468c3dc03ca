#pragma once

// The activity advertiser: sends this device's activity advertisement (a few bytes and an
// options dictionary) to the wearer's other devices over the radio medium, and serves their
// payload requests through its delegate. One shared instance per process, on this process's
// station; tests make more on stations of their own.
//
// The delegate is called on the advertiser's own serial queue ("KRActivityAdvertiser"), never on
// the caller's; it may block there for a bounded time.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "kestros/activity/ActivityDevice.h"
#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/base/UUID.h"
#include "kestros/bt/Medium.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::activity {

class KRActivityAdvertiser;

// The answer to a payload request: an identifier and the payload bytes, or an error.
using KRActivityPayloadCompletion =
    std::function<void(std::optional<UUID> activityIdentifier, std::optional<Bytes> payload, std::optional<Error> error)>;

class KRActivityAdvertiserDelegate {
public:
    virtual ~KRActivityAdvertiserDelegate() = default;
    // A device asks for the payload of the advertisement bytes it heard. completion must be called
    // once; a request left unanswered times out at the requester.
    virtual void activityPayloadForAdvertisementPayload(KRActivityAdvertiser& advertiser, const Bytes& advertisementPayload,
                                                        const KRDevice& requestedByDevice,
                                                        KRActivityPayloadCompletion completion) = 0;
    // The payload answered for activityIdentifier went out to the device (error: it could not).
    virtual void didSendPayloadForActivityIdentifier(KRActivityAdvertiser& advertiser, const UUID& activityIdentifier,
                                                     const KRDevice& toDevice, const std::optional<Error>& error) {}
};

class KRActivityAdvertiser : public Object {
public:
    // The process's advertiser on Station::local().
    static std::shared_ptr<KRActivityAdvertiser> sharedAdvertiser();
    // An advertiser of another (simulated) device.
    static std::shared_ptr<KRActivityAdvertiser> createOnStation(std::shared_ptr<bt::Station> station);
    ~KRActivityAdvertiser() override;

    void setDelegate(std::weak_ptr<KRActivityAdvertiserDelegate> delegate);
    std::shared_ptr<KRActivityAdvertiserDelegate> delegate() const;

    // Starts or replaces the advertisement; no payload (or an empty one) and no options stop it.
    // Options are sent as a dictionary (a non-dictionary is sent as none).
    void advertiseAdvertisementPayload(const std::optional<Bytes>& payload, const std::optional<plist::Value>& options);
    // What is on air, none when not advertising.
    std::optional<Bytes> currentAdvertisementPayload() const;

    const std::shared_ptr<bt::Station>& station() const { return station_; }
    const dispatch::QueuePtr& queue() const { return queue_; }

    std::string className() const override { return "KRActivityAdvertiser"; }

private:
    explicit KRActivityAdvertiser(std::shared_ptr<bt::Station> station);
    void install();
    void serve(const bt::DeviceRecord& from, const Bytes& body, bt::Station::Answer respond);

    const std::shared_ptr<bt::Station> station_;
    const dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    std::weak_ptr<KRActivityAdvertiserDelegate> delegate_;
    std::optional<Bytes> current_;
};

}  // namespace kestros::activity
