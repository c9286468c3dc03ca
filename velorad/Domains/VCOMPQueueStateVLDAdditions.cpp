#include "velorad/Domains/VCOMPQueueStateVLDAdditions.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "kestros/af/AFLog.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Value;
namespace vco = kestros::vco;

namespace {

const char* kindName(VLDNowPlayingValueKind kind) {
    switch (kind) {
        case VLDNowPlayingValueKind::Number: return "number";
        case VLDNowPlayingValueKind::String: return "string";
        case VLDNowPlayingValueKind::Array: return "array";
        case VLDNowPlayingValueKind::Any: break;
    }
    return "object";
}

bool matches(const Value& value, VLDNowPlayingValueKind kind) {
    switch (kind) {
        // Booleans are numbers to the media-remote service.
        case VLDNowPlayingValueKind::Number: return value.isNumber() || value.isBool();
        case VLDNowPlayingValueKind::String: return value.isString();
        case VLDNowPlayingValueKind::Array: return value.isArray();
        case VLDNowPlayingValueKind::Any: return !value.isNull();
    }
    return false;
}

// Percent-encodes what may not stand in a URL path as it is.
std::string percentEncodedPath(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
        if (allowed) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string numberText(const Value& v) {
    if (v.isNumber() && kestros::plist::isFloatKind(v.numberKind())) {
        const double d = v.asDouble();
        // Checked before any conversion: a fraction, NaN or a value beyond 64 bits has no integer form.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2233720368547758e18) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.17g", d);
            return buf;
        }
    }
    return std::to_string(v.asInt64());
}

std::optional<std::string> quorinID(const Value& info) {
    const auto* v = info.get(kMRVedivEzizizNowPlayingInfoStoreIdentifier);
    if (!v) return std::nullopt;
    return numberText(*v);
}

std::optional<std::string> externalID(const Value& info) {
    auto v = info.getString(kMRVedivEzizizNowPlayingInfoExternalContentIdentifier);
    if (!v) return std::nullopt;
    return percentEncodedPath(*v);
}

std::optional<std::string> deviceID(const Value& info) {
    const auto* v = info.get(kMRVedivEzizizNowPlayingInfoUniqueIdentifier);
    if (!v) return std::nullopt;
    if (v->isString()) return percentEncodedPath(v->stringValue());
    if (v->isNumber()) return numberText(*v);
    AFLog(4, AFLogContext::Daemon,
          "Bad NowPlaying Info, kMRVedivEzizizNowPlayingInfoUniqueIdentifier gave unexpected item of class {},  {}",
          kestros::plist::typeName(v->type()), v->description());
    return std::nullopt;
}

}  // namespace

const VLDNowPlayingSchema& VLDNowPlayingInfoSchema() {
    using K = VLDNowPlayingValueKind;
    static const auto* schema = new VLDNowPlayingSchema{
        {kMRVedivEzizizNowPlayingInfoIsAdvertisement, K::Number},
        {kMRVedivEzizizNowPlayingInfoTitle, K::String},
        {kMRVedivEzizizNowPlayingInfoAlbum, K::String},
        {kMRVedivEzizizNowPlayingInfoArtist, K::String},
        {kMRVedivEzizizNowPlayingInfoGenre, K::String},
        {kMRVedivEzizizNowPlayingInfoRadioStationHash, K::Any},
        {kMRVedivEzizizNowPlayingInfoQueueIndex, K::Number},
        {kMRVedivEzizizNowPlayingInfoTotalQueueCount, K::Number},
        {kMRVedivEzizizNowPlayingInfoPlaybackRate, K::Number},
        {kMRVedivEzizizNowPlayingInfoStoreIdentifier, K::Number},
        {kMRVedivEzizizNowPlayingInfoUniqueIdentifier, K::Any},
        {kMRVedivEzizizNowPlayingInfoExternalContentIdentifier, K::String},
        {kMRVedivEzizizNowPlayingInfoAvailableLanguageOptions, K::Array},
        {kMRVedivEzizizNowPlayingInfoCurrentLanguageOptions, K::Array},
    };
    return *schema;
}

Value VLDValidatedNowPlayingInfo(const Value& info, const VLDNowPlayingSchema& schema) {
    std::vector<kestros::plist::Entry> out;
    if (!info.isDictionary()) return Value::dictionary({});
    for (const auto& [key, kind] : schema) {
        const auto* v = info.get(key);
        if (!v) continue;
        if (!matches(*v, kind)) {
            AFLog(4, AFLogContext::Daemon, "Bad NowPlaying Info, expected {} for key {} but got {}", kindName(kind), key,
                  kestros::plist::typeName(v->type()));
            continue;
        }
        out.emplace_back(key, *v);
    }
    return Value::dictionary(std::move(out));
}

std::optional<std::string> VLDMediaItemIdURLFromNowPlayingInfo(const Value& validated) {
    std::optional<std::string> host, identifier;
    if ((identifier = quorinID(validated))) {
        host = "store";
    } else if ((identifier = externalID(validated))) {
        host = "external";
    } else if ((identifier = deviceID(validated))) {
        host = "device";
    }
    if (!host) {
        AFLog(6, AFLogContext::Daemon, "There is no valid media item ID for the given now playing info: {}",
              validated.description());
        return std::nullopt;
    }
    // Path components: "/" then the identifier, without doubling a leading slash.
    std::string path = "/";
    path += identifier->starts_with('/') ? identifier->substr(1) : *identifier;
    return "x-vcompmeditem://" + *host + path;
}

std::optional<Value> VLDLanguageOptionsForNowPlayingInfo(const Value& validated) {
    std::vector<kestros::plist::Entry> out;
    if (auto v = validated.getArray(kMRVedivEzizizNowPlayingInfoAvailableLanguageOptions)) out.emplace_back("available", *v);
    if (auto v = validated.getArray(kMRVedivEzizizNowPlayingInfoCurrentLanguageOptions)) out.emplace_back("current", *v);
    if (out.empty()) return std::nullopt;
    return Value::dictionary(std::move(out));
}

void VLDQueueStateSetNowPlayingInfo(vco::VCOMPQueueState& state, const Value& info) {
    const Value validated = VLDValidatedNowPlayingInfo(info, VLDNowPlayingInfoSchema());
    const auto* ad = validated.get(kMRVedivEzizizNowPlayingInfoIsAdvertisement);
    const bool isAdvertisement = ad && ad->truthValue();
    std::shared_ptr<vco::VCOMPMediaItem> item =
        isAdvertisement ? std::static_pointer_cast<vco::VCOMPMediaItem>(vco::VCOMPAd::create()) : vco::VCOMPMediaItem::create();
    auto title = validated.getString(kMRVedivEzizizNowPlayingInfoTitle);
    auto album = validated.getString(kMRVedivEzizizNowPlayingInfoAlbum);
    auto artist = validated.getString(kMRVedivEzizizNowPlayingInfoArtist);
    auto genre = validated.getString(kMRVedivEzizizNowPlayingInfoGenre);
    auto identifier = VLDMediaItemIdURLFromNowPlayingInfo(validated);
    item->setTitle(title);
    item->setAlbum(album);
    item->setArtist(artist);
    item->setGenre(genre);
    item->setIdentifier(identifier);
    if (!isAdvertisement && !title && !album && !artist && !genre && !identifier) {
        state.setListeningToItem(nullptr);
    } else {
        state.setListeningToItem(item);
        state.setSource(std::string(validated.get(kMRVedivEzizizNowPlayingInfoRadioStationHash) ? vco::VCOMPEntitySourceRadioValue
                                                                                              : vco::VCOMPEntitySourceLocalValue));
    }
    auto position = vco::VCOMPNowPlayingQueuePosition::create();
    const auto* index = validated.get(kMRVedivEzizizNowPlayingInfoQueueIndex);
    const auto* count = validated.get(kMRVedivEzizizNowPlayingInfoTotalQueueCount);
    position->setIndex(index ? index->asUInt64() : uint64_t{0});
    position->setQueueSize(count ? count->asUInt64() : uint64_t{0});
    state.setPlaybackQueuePosition(position);
    const auto* rate = validated.get(kMRVedivEzizizNowPlayingInfoPlaybackRate);
    state.setPlaybackRate(rate ? rate->asDouble() : 0.0);
    state.setAudioAndSubtitleLanguageOptions(VLDLanguageOptionsForNowPlayingInfo(validated));
}

void VLDQueueStateSetAppPlaybackState(vco::VCOMPQueueState& state, int64_t playbackState) {
    state.setState(playbackState >= 0 && playbackState < 5 ? static_cast<uint64_t>(playbackState) : 0u);
}

void VLDQueueStateValidateAndFinalize(vco::VCOMPQueueState& state) {
    if (state.applicationIdentifier()) return;
    if (state.state() == 1u)
        AFLog(4, AFLogContext::Daemon, "NowPlaying reports we are playing, but we have no ApplicationDisplayID for who is playing");
    if (auto item = state.listeningToItem())
        AFLog(4, AFLogContext::Daemon, "We have a NowPlaying listeningToItem but no ApplicationDisplayID for it {}",
              item->description());
    state.setState(3u);
    state.setListeningToItem(nullptr);
    state.setPlaybackQueuePosition(nullptr);
    state.setSource(std::nullopt);
    state.setPlaybackRate(std::nullopt);
}
