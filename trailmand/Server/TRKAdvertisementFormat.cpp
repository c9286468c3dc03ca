#include "trailmand/Server/TRKAdvertisementFormat.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "kestros/activity/ActivityHash.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/base/Assert.h"
#include "kestros/time/Clock.h"

namespace trailmand {

namespace {

bool hasWebScheme(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return false;
    std::string scheme = url.substr(0, colon);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return scheme == "http" || scheme == "https";
}

}  // namespace

std::optional<Bytes> TRKAdvertisingBytesFromHash(const std::optional<Bytes>& hash) {
    if (!hash || hash->size() < kTRKAdvertisingBytesLength) return std::nullopt;
    return Bytes(hash->begin(), hash->begin() + kTRKAdvertisingBytesLength);
}

std::optional<Bytes> TRKAdvertisingBytesForString(int kind, const std::string& string) {
    return TRKAdvertisingBytesFromHash(kestros::activity::advertisementHash(kind, string));
}

double TRKAdvertisementSlotStart(double t) {
    return std::trunc(t / kTRKAdvertisementSlotSeconds) * kTRKAdvertisementSlotSeconds;
}

uint8_t calculateTimeOffsetForTime(double time, bool userIsPresent) {
    double e = time - TRKAdvertisementSlotStart(time);
    double v = std::max(std::trunc(e) * 0.25, 0.0);
    // A moment that is no number has no step either.
    if (!(v <= 124)) return kTRKAdvertisementTimeNone;
    auto byte = uint8_t(v);
    if (userIsPresent) byte |= kTRKAdvertisementTimePresent;
    return byte;
}

std::optional<Bytes> calculateBytesToAdvertise(const TRKAdvertisedItemFacts* item, bool isCurrent, double idleTime) {
    if (!item) return std::nullopt;
    // Zeros where an item has no bytes, never what happened to be in memory.
    Bytes out(kTRKAdvertisementLength, 0);
    if (item->advertisingBytes) {
        KESTROS_ASSERT(item->advertisingBytes->size() == kTRKAdvertisingBytesLength);
        std::copy(item->advertisingBytes->begin(), item->advertisingBytes->end(), out.begin());
    }
    uint8_t flags = 0;
    if (item->webpageURL && hasWebScheme(*item->webpageURL)) flags |= kTRKAdvertisementFlagWebpage;
    const auto* fileProvider = item->options.isDictionary()
                                   ? item->options.get(kestros::activity::TRKActivityContainsFileProviderURLKey)
                                   : nullptr;
    if (fileProvider && fileProvider->truthValue())
        flags |= kTRKAdvertisementFlagFileProviderURL;
    out[7] = flags;
    if (idleTime >= kTRKAdvertisementSlotSeconds)
        out[8] = kTRKAdvertisementTimeIdle;
    else
        out[8] = calculateTimeOffsetForTime(kestros::time::absoluteTime() - idleTime, isCurrent);
    return out;
}

std::optional<double> calculateTimeFromAdvertisementData(std::span<const uint8_t> data,
                                                         std::optional<double>* currentUntil,
                                                         std::optional<double>* validUntil) {
    if (currentUntil) currentUntil->reset();
    if (validUntil) validUntil->reset();
    if (data.size() < kTRKAdvertisementLength) return std::nullopt;

    const double now = kestros::time::absoluteTime();
    const uint8_t b = data[8];
    if (b == kTRKAdvertisementTimeNone) return now - 500;

    const double s = TRKAdvertisementSlotStart(now);
    const auto e = int64_t(std::trunc(now - s));
    const int64_t q = e / 4;
    const int64_t v = b & 0x7F;
    int64_t d;
    if (v <= q) {
        d = (v - q) * 4;
    } else {
        // Either the previous slot or a sender whose clock runs ahead: the nearer reading wins.
        int64_t r = (q + 124 - v) * 4;
        d = r < 248 ? -r : r - 496;
    }
    double result = d >= 1 ? now : s + double(e) + double(d);
    if (b & kTRKAdvertisementTimePresent) {
        if (currentUntil) *currentUntil = result + 248;
        if (validUntil) *validUntil = result + 248;
    } else if (validUntil) {
        *validUntil = result + 256;
    }
    return result;
}

}  // namespace trailmand
