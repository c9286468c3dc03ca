// Serving payload requests from the wearer's other devices: find the item the advertisement
// bytes stand for, let its app save (bounded wait), build the payload packet the peer can read,
// enforce the size limit, and hold the activity back from being advertised as current for a while
// after it was handed over.

#include <cinttypes>
#include <cstdlib>
#include <memory>
#include <random>

#include "kestros/activity/ActivityErrors.h"
#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/TrailmarkInfo.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/plist/KeyedArchive.h"
#include "trailmand/Common/TRKBTLEZizuDizereraRataEncoding.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKAdvertisingPass.h"
#include "trailmand/Server/TRKDedoZeduzedeAdvertisableItem.h"
#include "trailmand/Server/TRKPivantaManager.h"
#include "trailmand/Server/TRKTextHelpers.h"

namespace trailmand {

namespace {

using kestros::activity::continuationError;
using kestros::activity::KRActivityContinuationErrorNotAvailable;
using kestros::activity::KRActivityContinuationErrorPayloadTooLarge;

kestros::time::Duration secondsDuration(double s) {
    if (!(s > 0)) return kestros::time::Duration::zero();
    return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(s));
}

void failNotAvailable(const kestros::activity::KRActivityPayloadCompletion& completion) {
    completion(std::nullopt, std::nullopt, continuationError(KRActivityContinuationErrorNotAvailable));
}

// Above first/letter/second: the build's number, its letter (a signed byte) and its number.
bool buildAbove(long major, char letter, long minor, long baseMajor, long baseMinor) {
    if (major != baseMajor) return major > baseMajor;
    if (static_cast<signed char>(letter) != 'A') return static_cast<signed char>(letter) > 'A';
    return minor > baseMinor;
}

}  // namespace

bool TRKPeerDeviceCanAcceptNewerPayload(const std::optional<kestros::activity::KRDevice>& device) {
    if (!device || device->buildVersion.empty()) return false;
    // Number, one character, number; strtol keeps an out-of-range number defined (saturated).
    const char* text = device->buildVersion.c_str();
    char* end = nullptr;
    const long major = std::strtol(text, &end, 10);
    if (end == text || *end == '\0') return false;
    const char letter = *end++;
    const char* second = end;
    const long minor = std::strtol(second, &end, 10);
    if (end == second) return false;
    if (device->productName == kTRKPhoneOSProductName) return buildAbove(major, letter, minor, 13, 125);
    if (device->productName == kTRKDesktopOSProductName) return buildAbove(major, letter, minor, 15, 39);
    return false;
}

void TRKPivantaManager::activityPayloadForAdvertisementPayload(kestros::activity::KRActivityAdvertiser&,
                                                               const Bytes& requested,
                                                               const kestros::activity::KRDevice& device,
                                                               kestros::activity::KRActivityPayloadCompletion completion) {
    const bool allowed = settings_->activityAdvertisingAllowed();
    namespace act = kestros::activity;
    // Pongs only while advertising is allowed, so that a device with advertising off stays silent.
    if (allowed && settings_->debugEnablePinging() &&
        act::advertisementHashKind(requested) == int(act::AdvertisementHashKind::Debug) &&
        act::advertisementLookupString(requested) == std::string(act::kDebugPongString)) {
        {
            // The peer has heard the pong: it ends now rather than at its timer. Only a pong on
            // air is withdrawn, so a stray pong request cannot take down the activity's advertisement.
            std::lock_guard l(objectLock_);
            if (auto timer = pongTimer()) {
                timer->cancel();
                setPongTimer(nullptr);
                if (advertiser_) advertiser_->advertiseAdvertisementPayload(std::nullopt, std::nullopt);
            }
        }
        if (completion)
            completion(kestros::UUID::parse(kTRKPongActivityIdentifier),
                       Bytes{act::advertisementDebugValue(requested).value_or(0)}, std::nullopt);
        return;
    }
    if (!allowed) {
        TRKLog(kTRKLogDetail, "{}, failing request because self.activityAdvertisingAllowed == NO", __func__);
        if (completion) failNotAvailable(completion);
        return;
    }
    if (!completion) return;

    const double now = TRKPivantaManager::now();
    TRKAdvertisableItemPtr item;
    auto current = currentAdvertisedItem();
    if (current && current->matchesAdvertisingBytes(requested)) {
        item = current;
    } else if (current && current->typeIdentifier() == act::KRActivityTypeBrowsingWeb) {
        double remember = settings_->advertisedItemWhichIsWebBrowserIntervalToRememberEarlierActivities();
        auto earlier = currentAdvertisedItemOtherAdvertisedBytes();
        if (auto it = earlier.find(requested); it != earlier.end() && !(it->second < now - remember)) item = current;
    }
    if (!item) {
        auto sample = act::advertisementHash(int(act::AdvertisementHashKind::TypeIdentifier), act::kFetchSamplePayloadString);
        if (sample && act::advertisementHashesMatch(requested, *sample)) return serveSamplePayload(device, completion);
        const double resumable = settings_->maximumTimeoutAfterAdvertisingEndsThatActivityCanBeResumed();
        std::optional<double> best;
        for (const auto& candidate : advertiseableItems()) {
            auto bytes = candidate->advertisingBytes();
            auto last = candidate->lastAdvertisedTime();
            if (!bytes || !act::advertisementHashesMatch(*bytes, requested) || !last || !(*last > now - resumable))
                continue;
            if (!best || *last >= *best) {
                best = last;
                item = candidate;
            }
        }
    }
    if (!item) {
        TRKLogAlsoCommon(kTRKLogFailure,
                         "RESPONDING: Unable to locate a trailmark for the payloadData {} so returning nil/nil as .",
                         TRKHexStringFromData(requested));
        return failNotAvailable(completion);
    }

    // Let the app save first; its answer may come on any thread, or too late to matter.
    auto done = std::make_shared<kestros::dispatch::Semaphore>(0);
    if (item->updateInformationFromSourceWithCompletionHandler([done](std::optional<kestros::Error>) { done->signal(); })) {
        double timeout = settings_->maximumTimeoutToWaitForClientProcessToUpdateActivityInformation();
        if (!done->wait(secondsDuration(timeout))) {
            TRKLogAlsoCommon(kTRKLogFailure,
                             "Updating activity {} from its app failed in time, so sending the possibly stale payload.",
                             item->uuid().string());
            TRKLog(kTRKLogDetail, "{}, TIMED OUT!!! fetching item from uuid={}", __func__, item->uuid().string());
            if (!item->encodedUserInfo() && !item->webpageURL() && !item->streamsData()) {
                TRKLogAlsoCommon(kTRKLogFailure,
                                 "Activity {} disappeared or is no longer current, so it cannot be handed over.",
                                 item->uuid().string());
                return failNotAvailable(completion);
            }
        }
    }

    auto userInfo = item->encodedUserInfo();
    if (!settings_->debugForceNewPayloadEncoder() &&
        (settings_->debugForceOldPayloadEncoder() || !TRKPeerDeviceCanAcceptNewerPayload(device)))
        userInfo = item->encodedUserInfoOld();

    std::shared_ptr<DedoZeduzedeToBTLEPayload> packet;
    if (auto encodingError = item->encodedUserInfoError()) {
        TRKLog(kTRKLogDetail, "-- ENCODING error from client instead of payload, {} / {}", item->logString(),
               encodingError->localizedDescription());
        packet = DedoZeduzedeToBTLEPayload::initWithNSError(*encodingError);
    } else {
        packet = DedoZeduzedeToBTLEPayload::init(
            item->uuid(), settings_->dontSendActivityTitle() ? std::optional<std::string>("") : item->title(),
            item->activityDate(), userInfo, item->teamID(), item->typeIdentifier());
        packet->setWebpageURL(item->webpageURL());
        packet->setStreamsData(item->streamsData());
    }
    Bytes bytes = packet->encodeAsData();

    const int64_t length = int64_t(bytes.size());
    const int64_t maximum = settings_->maximumActivityPayloadSizeInBytes();
    const int64_t warning = settings_->activityPayloadWarningSizeInBytes();
    if (maximum > 0 && length > maximum) {
        TRKLog(kTRKLogDetail,
               "** The payload for user activity item {} was {} bytes, larger than the maximum {}, and so this user "
               "activity cannot be sent to the requesting device.",
               item->logString(), length, maximum);
        kestros::Error tooLarge(act::KRActivityContinuationErrorDomain, KRActivityContinuationErrorPayloadTooLarge,
                                *act::continuationErrorName(KRActivityContinuationErrorPayloadTooLarge),
                                {{act::KREncodedPayloadSizeKey, length}});
        bytes = DedoZeduzedeToBTLEPayload::initWithNSError(tooLarge)->encodeAsData();
    } else if (warning != 0 && length > warning) {
        TRKLogAlsoCommon(kTRKLogFailure,
                         "*** The payload for the user activity item {} is {} bytes, larger than the recommended "
                         "maximum {}, which may cause ",
                         item->logString(), length, warning);
        std::string bundle = "-";
        if (auto own = std::dynamic_pointer_cast<TRKDedoZeduzedeAdvertisableItem>(item))
            if (auto client = own->client()) bundle = client->bundleIdentifier().value_or("-");
        TRKLog(kTRKLogWarning, "Large activity payload: item {} of {} is {} bytes, over the warning size {}",
               item->uuid().string(), bundle, length, warning);
    }

    TRKLogAlsoCommon(kTRKLogFailure, "RESPONDING: Handing over payload for activity {} type={} {}",
                     item->uuid().string(), item->typeIdentifier(), TRKHexSummaryOfData(std::span<const uint8_t>(bytes), 40));
    TRKLog(kTRKLogDetail, "RESPONDING: Handing over payload for activity {} type={} {}", item->uuid().string(),
           item->typeIdentifier(), TRKHexSummaryOfData(std::span<const uint8_t>(bytes), 40));
    completion(item->uuid(), std::move(bytes), std::nullopt);

    if (!settings_->debugReadvertiseImmediately()) {
        // Counted from the hand-over, not from the request: the app's save may have taken a while.
        setDontAdvertiseAsCurrentUntil(TRKPivantaManager::now() + kTRKHandOverHoldBackSeconds);
        setLastAdvertisementBytes(std::nullopt);
    } else {
        TRKLog(kTRKLogDetail, "Skipping re-advertisement delay");
    }
    triggerUpdateAdvertisement();
}

void TRKPivantaManager::serveSamplePayload(const kestros::activity::KRDevice& device,
                                           const kestros::activity::KRActivityPayloadCompletion& completion) {
    Bytes data;
    if (int64_t maximum = settings_->maximumActivityPayloadSizeInBytes(); maximum > 0) data.reserve(size_t(maximum));
    const int64_t minimum = std::max<int64_t>(0, settings_->debugValidateSampleResponseMinimumActivityPayloadSizeInBytes());
    const int64_t maximum = settings_->debugValidateSampleResponseMaximumActivityPayloadSizeInBytes();
    std::random_device seed;
    std::mt19937 random(seed());
    size_t size = size_t(minimum);
    if (maximum > minimum) size += std::uniform_int_distribution<size_t>(0, size_t(maximum - minimum) - 1)(random);
    data.resize(size);
    for (auto& b : data) b = uint8_t(random());
    auto archive = kestros::plist::archivedData(kestros::plist::Value::dictionary({{"randomdata", kestros::plist::Value::data(std::move(data))}}));
    auto packet = DedoZeduzedeToBTLEPayload::init(kestros::UUID::random(), std::string("Sample"), now(),
                                                  archive ? std::optional<Bytes>(*archive) : std::nullopt,
                                                  std::string("NO-TEAM-ID"), std::string(kTRKSamplePayloadActivityType));
    Bytes bytes = packet->encodeAsData();
    TRKLog(kTRKLogDetail, "SAMPLEPAYLOAD: Sending {} bytes to device {}", bytes.size(), device.uniqueID);
    completion(packet->uniqueIdentifier(), std::move(bytes), std::nullopt);
}

void TRKPivantaManager::didSendPayloadForActivityIdentifier(kestros::activity::KRActivityAdvertiser&,
                                                            const kestros::UUID& activityIdentifier,
                                                            const kestros::activity::KRDevice&,
                                                            const std::optional<kestros::Error>&) {
    TRKLog(kTRKLogDetail,
           "{}: User activity {} was resumed on another device, so inform (if desired) the author of the activity on "
           "this device",
           __func__, activityIdentifier.string());
    if (!settings_->activityAdvertisingAllowed()) {
        TRKLog(kTRKLogDetail, "{}, because self.activityAdvertisingAllowed == NO ignoring notification.", __func__);
        return;
    }
    if (auto item = advertiseableItemForUUID(activityIdentifier))
        item->wasResumedOnAnotherDeviceWithCompletionHandler([](std::optional<kestros::Error>) {});
}

}  // namespace trailmand
