#include "kestros/activity/ActivityAdvertiser.h"

#include "kestros/activity/ActivityErrors.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"

namespace kestros::activity {

namespace {

// Well under the medium's frame limit; the daemon's own limit is far lower.
constexpr size_t kMaxPayload = size_t(512) << 10;

struct Shared {
    std::mutex m;
    std::shared_ptr<KRActivityAdvertiser> advertiser;
    bool resetRegistered = false;
};

Shared& shared() {
    static Shared* s = new Shared();
    return *s;
}

}  // namespace

std::shared_ptr<KRActivityAdvertiser> KRActivityAdvertiser::sharedAdvertiser() {
    auto& s = shared();
    std::lock_guard l(s.m);
    if (!s.resetRegistered) {
        s.resetRegistered = true;
        registerSingletonReset([] {
            auto& sh = shared();
            std::lock_guard l2(sh.m);
            sh.advertiser.reset();
        });
    }
    if (!s.advertiser) s.advertiser = createOnStation(bt::Station::local());
    return s.advertiser;
}

std::shared_ptr<KRActivityAdvertiser> KRActivityAdvertiser::createOnStation(std::shared_ptr<bt::Station> station) {
    auto a = std::shared_ptr<KRActivityAdvertiser>(new KRActivityAdvertiser(std::move(station)));
    a->install();
    return a;
}

KRActivityAdvertiser::KRActivityAdvertiser(std::shared_ptr<bt::Station> station)
    : station_(std::move(station)), queue_(dispatch::Queue::createSerial("KRActivityAdvertiser")) {}

KRActivityAdvertiser::~KRActivityAdvertiser() {
    station_->setRequestHandler(kActivityMediumService, nullptr);
    std::lock_guard l(m_);
    if (current_) station_->advertise(kActivityMediumService, {});
}

void KRActivityAdvertiser::install() {
    std::weak_ptr<KRActivityAdvertiser> weak = std::static_pointer_cast<KRActivityAdvertiser>(shared_from_this());
    station_->setRequestHandler(kActivityMediumService,
                                [weak](const bt::DeviceRecord& from, const Bytes& body, bt::Station::Answer respond) {
                                    auto self = weak.lock();
                                    if (!self) {
                                        respond(continuationError(KRActivityContinuationErrorNotAvailable,
                                                                  "the advertiser is gone"));
                                        return;
                                    }
                                    self->serve(from, body, std::move(respond));
                                });
}

void KRActivityAdvertiser::setDelegate(std::weak_ptr<KRActivityAdvertiserDelegate> delegate) {
    std::lock_guard l(m_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<KRActivityAdvertiserDelegate> KRActivityAdvertiser::delegate() const {
    std::lock_guard l(m_);
    return delegate_.lock();
}

void KRActivityAdvertiser::advertiseAdvertisementPayload(const std::optional<Bytes>& payload,
                                                         const std::optional<plist::Value>& options) {
    Bytes encodedOptions;
    if (payload && !payload->empty() && options && options->isDictionary()) {
        auto encoded = plist::encodeBinary(*options);
        if (encoded.ok()) {
            encodedOptions = std::move(*encoded);
        } else {
            KESTROS_LOG(log::kErr, "activity advertiser: sending no options: {}", encoded.error().description());
        }
    }
    std::lock_guard l(m_);
    if (payload && !payload->empty()) {
        current_ = *payload;
        station_->advertise(kActivityMediumService, *payload, encodedOptions);
    } else {
        current_.reset();
        station_->advertise(kActivityMediumService, {});
    }
}

std::optional<Bytes> KRActivityAdvertiser::currentAdvertisementPayload() const {
    std::lock_guard l(m_);
    return current_;
}

void KRActivityAdvertiser::serve(const bt::DeviceRecord& from, const Bytes& body, bt::Station::Answer respond) {
    std::weak_ptr<KRActivityAdvertiser> weak = std::static_pointer_cast<KRActivityAdvertiser>(shared_from_this());
    queue_->async([weak, from, body, respond = std::move(respond)] {
        auto self = weak.lock();
        auto delegate = self ? self->delegate() : nullptr;
        if (!delegate) {
            respond(continuationError(KRActivityContinuationErrorNotAvailable, "no activity is served here"));
            return;
        }
        KRDevice device = KRDevice::fromRecord(from);
        auto once = std::make_shared<std::once_flag>();
        delegate->activityPayloadForAdvertisementPayload(
            *self, body, device,
            [weak, device, respond, once](std::optional<UUID> identifier, std::optional<Bytes> payload,
                                          std::optional<Error> error) {
                std::call_once(*once, [&] {
                    if (error) {
                        respond(*error);
                        return;
                    }
                    if (!identifier || !payload) {
                        respond(continuationError(KRActivityContinuationErrorNotAvailable, "no payload for that activity"));
                        return;
                    }
                    std::optional<Error> sendError;
                    auto self = weak.lock();
                    if (payload->size() > kMaxPayload) {
                        sendError = continuationError(KRActivityContinuationErrorPayloadTooLarge);
                        respond(*sendError);
                    } else if (self && !self->station_->deviceInRange(device.uniqueID)) {
                        sendError = bt::mediumError(bt::MediumError::PeerLeft, device.uniqueID + " is out of range");
                    } else {
                        respond(*payload);
                    }
                    if (!self) return;
                    self->queue_->async([weak, identifier = *identifier, device, sendError] {
                        auto s = weak.lock();
                        auto d = s ? s->delegate() : nullptr;
                        if (d) d->didSendPayloadForActivityIdentifier(*s, identifier, device, sendError);
                    });
                });
            });
    });
}

}  // namespace kestros::activity
