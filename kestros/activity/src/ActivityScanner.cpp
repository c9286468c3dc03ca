#include "kestros/activity/ActivityScanner.h"

#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"

namespace kestros::activity {

// Hears the station and hands each event to the scanner's own queue.
class KRActivityScanner::Listener final : public bt::StationListener {
public:
    explicit Listener(std::weak_ptr<KRActivityScanner> scanner) : scanner_(std::move(scanner)) {}

    void stationFoundDevice(const bt::DeviceRecord& d) override {
        tell([device = KRDevice::fromRecord(d)](KRActivityScanner& s, KRActivityScannerDelegate& del) {
            del.foundDeviceWithDevice(s, device);
        });
    }
    void stationLostDevice(const bt::DeviceRecord& d) override {
        tell([device = KRDevice::fromRecord(d)](KRActivityScanner& s, KRActivityScannerDelegate& del) {
            del.lostDeviceWithDevice(s, device);
        });
    }
    void stationReceivedAdvertisement(const bt::DeviceRecord& d, const std::string& service, const Bytes& payload,
                                      const Bytes& options) override {
        if (service != kActivityMediumService) return;
        KRAdvertisement ad{payload, KRDevice::fromRecord(d), plist::Value::dictionary(std::vector<plist::Entry>{})};
        if (!options.empty()) {
            auto decoded = plist::decodeBinary(options);
            if (decoded.ok() && decoded->isDictionary()) {
                ad.options = std::move(*decoded);
            } else {
                KESTROS_LOG(log::kErr, "activity scanner: options of {} are not a dictionary; taking none",
                            d.uniqueID);
            }
        }
        tell([ad = std::move(ad)](KRActivityScanner& s, KRActivityScannerDelegate& del) {
            del.receivedAdvertisement(s, ad);
        });
    }

private:
    template <class F>
    void tell(F f) {
        auto scanner = scanner_.lock();
        if (!scanner) return;
        scanner->queue_->async([weak = scanner_, f = std::move(f)] {
            auto s = weak.lock();
            auto d = s ? s->delegate() : nullptr;
            if (d) f(*s, *d);
        });
    }
    std::weak_ptr<KRActivityScanner> scanner_;
};

std::shared_ptr<KRActivityScanner> KRActivityScanner::scanner(std::weak_ptr<KRActivityScannerDelegate> delegate) {
    return createOnStation(bt::Station::local(), std::move(delegate));
}

std::shared_ptr<KRActivityScanner> KRActivityScanner::createOnStation(std::shared_ptr<bt::Station> station,
                                                                      std::weak_ptr<KRActivityScannerDelegate> delegate) {
    auto s = std::shared_ptr<KRActivityScanner>(new KRActivityScanner(std::move(station)));
    s->setDelegate(std::move(delegate));
    s->install();
    return s;
}

KRActivityScanner::KRActivityScanner(std::shared_ptr<bt::Station> station)
    : station_(std::move(station)), queue_(dispatch::Queue::createSerial("KRActivityScanner")) {}

KRActivityScanner::~KRActivityScanner() {
    if (listener_) station_->removeListener(listener_.get());
}

void KRActivityScanner::install() {
    listener_ = std::make_shared<Listener>(std::static_pointer_cast<KRActivityScanner>(shared_from_this()));
    station_->addListener(listener_);
}

void KRActivityScanner::setDelegate(std::weak_ptr<KRActivityScannerDelegate> delegate) {
    std::lock_guard l(m_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<KRActivityScannerDelegate> KRActivityScanner::delegate() const {
    std::lock_guard l(m_);
    return delegate_.lock();
}

void KRActivityScanner::activityPayloadFromDevice(const KRDevice& device, const Bytes& forAdvertisementPayload,
                                                  KRActivityPayloadFetchCompletion completion, time::Duration timeout) {
    if (!completion) completion = [](std::optional<Bytes>, std::optional<Error>) {};
    auto queue = queue_;
    station_->request(
        device.uniqueID, kActivityMediumService, forAdvertisementPayload,
        [queue, completion = std::move(completion)](Result<Bytes> answer) {
            queue->async([completion, answer = std::move(answer)] {
                if (answer.ok()) {
                    completion(answer.value(), std::nullopt);
                } else {
                    completion(std::nullopt, answer.error());
                }
            });
        },
        timeout);
}

void KRActivityScanner::setForcedScanning(bool on) {
    std::lock_guard l(m_);
    forced_ = on;
}

bool KRActivityScanner::forcedScanning() const {
    std::lock_guard l(m_);
    return forced_;
}

std::vector<KRDevice> KRActivityScanner::devicesInRange() const {
    std::vector<KRDevice> out;
    for (auto& r : station_->devicesInRange()) out.push_back(KRDevice::fromRecord(r));
    return out;
}

}  // namespace kestros::activity
