#pragma once

// The activity scanner: hears the activity advertisements of the wearer's other devices on the
// radio medium, tells its delegate of devices coming into and going out of range, and fetches the
// payload behind an advertisement from the device that advertises it. Each scanner is a new
// instance on this process's station (tests make them on stations of their own).
//
// The delegate is called on the scanner's own serial queue ("KRActivityScanner"); payload answers
// arrive there too.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "kestros/activity/ActivityDevice.h"
#include "kestros/base/Error.h"
#include "kestros/base/Object.h"
#include "kestros/bt/Medium.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::activity {

class KRActivityScanner;

// One advertisement heard; an empty payload means the device stopped advertising.
struct KRAdvertisement {
    Bytes advertisementPayload;
    KRDevice device;
    // A dictionary (empty when none was sent).
    plist::Value options;
};

class KRActivityScannerDelegate {
public:
    virtual ~KRActivityScannerDelegate() = default;
    virtual void foundDeviceWithDevice(KRActivityScanner& scanner, const KRDevice& device) {}
    virtual void lostDeviceWithDevice(KRActivityScanner& scanner, const KRDevice& device) {}
    virtual void receivedAdvertisement(KRActivityScanner& scanner, const KRAdvertisement& advertisement) = 0;
};

using KRActivityPayloadFetchCompletion = std::function<void(std::optional<Bytes> payload, std::optional<Error> error)>;

class KRActivityScanner : public Object {
public:
    // A new scanner on Station::local().
    static std::shared_ptr<KRActivityScanner> scanner(std::weak_ptr<KRActivityScannerDelegate> delegate);
    static std::shared_ptr<KRActivityScanner> createOnStation(std::shared_ptr<bt::Station> station,
                                                              std::weak_ptr<KRActivityScannerDelegate> delegate);
    ~KRActivityScanner() override;

    void setDelegate(std::weak_ptr<KRActivityScannerDelegate> delegate);
    std::shared_ptr<KRActivityScannerDelegate> delegate() const;

    // Asks device for the payload of the advertisement bytes it advertises. The completion gets
    // the bytes or an error (the device's own, or the medium's when it is out of range or silent
    // past the time-out), exactly once.
    void activityPayloadFromDevice(const KRDevice& device, const Bytes& forAdvertisementPayload,
                                   KRActivityPayloadFetchCompletion completion,
                                   time::Duration timeout = bt::Station::kDefaultRequestTimeout);

    // Scanning at full rate regardless of the power policy (the debug ping uses it).
    void setForcedScanning(bool on);
    bool forcedScanning() const;

    // The devices in range now.
    std::vector<KRDevice> devicesInRange() const;

    const std::shared_ptr<bt::Station>& station() const { return station_; }
    const dispatch::QueuePtr& queue() const { return queue_; }

    std::string className() const override { return "KRActivityScanner"; }

private:
    class Listener;
    explicit KRActivityScanner(std::shared_ptr<bt::Station> station);
    void install();

    const std::shared_ptr<bt::Station> station_;
    const dispatch::QueuePtr queue_;
    std::shared_ptr<Listener> listener_;
    mutable std::mutex m_;
    std::weak_ptr<KRActivityScannerDelegate> delegate_;
    bool forced_ = false;
};

}  // namespace kestros::activity
