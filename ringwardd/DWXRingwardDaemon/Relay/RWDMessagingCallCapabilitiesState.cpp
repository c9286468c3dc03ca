#include "ringwardd/DWXRingwardDaemon/Relay/RWDMessagingCallCapabilitiesState.h"

namespace {

bool readVarint(const kestros::plist::Bytes& d, size_t& i, uint64_t& out) {
    out = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (i >= d.size()) return false;
        uint8_t b = d[i++];
        out |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80)) return true;
    }
    return false;
}

}  // namespace

std::optional<RWDMessagingCallCapabilitiesState> RWDMessagingCallCapabilitiesState::withData(const kestros::plist::Bytes& d) {
    RWDMessagingCallCapabilitiesState s;
    size_t i = 0;
    while (i < d.size()) {
        uint64_t key;
        if (!readVarint(d, i, key)) return std::nullopt;
        uint64_t field = key >> 3, wire = key & 7;
        if (field == 0) return std::nullopt;
        switch (wire) {
            case 0: {
                uint64_t v;
                if (!readVarint(d, i, v)) return std::nullopt;
                if (field == 1) s.visoralAudioAvailable = v != 0;
                if (field == 2) s.visoralVideoAvailable = v != 0;
                break;
            }
            case 1:
                if (d.size() - i < 8) return std::nullopt;
                i += 8;
                break;
            case 2: {
                uint64_t n;
                if (!readVarint(d, i, n) || n > d.size() - i) return std::nullopt;
                i += n;
                break;
            }
            case 5:
                if (d.size() - i < 4) return std::nullopt;
                i += 4;
                break;
            default: return std::nullopt;
        }
    }
    return s;
}

DWXCallCapabilitiesState RWDMessagingCallCapabilitiesState::state() const {
    DWXCallCapabilitiesState s;
    s.visoralAudioAvailable = visoralAudioAvailable;
    s.visoralVideoAvailable = visoralVideoAvailable;
    return s;
}

kestros::plist::Bytes RWDMessagingCallCapabilitiesState::data() const {
    return {0x08, uint8_t(visoralAudioAvailable ? 1 : 0), 0x10, uint8_t(visoralVideoAvailable ? 1 : 0)};
}
