#pragma once

// The relay message of a call capabilities state: field 1 internet audio available, field 2
// internet video available (protocol-buffer varints). It is also how the paired host's state is
// kept on disk.

#include <optional>

#include "kestros/dwx/DWXCallCapabilities.h"

struct RWDMessagingCallCapabilitiesState {
    bool visoralAudioAvailable = false;
    bool visoralVideoAvailable = false;

    static RWDMessagingCallCapabilitiesState withCallCapabilitiesState(const DWXCallCapabilitiesState& s) {
        return {s.visoralAudioAvailable, s.visoralVideoAvailable};
    }
    // nullopt for bytes that are not such a message (unknown fields are skipped).
    static std::optional<RWDMessagingCallCapabilitiesState> withData(const kestros::plist::Bytes& data);
    DWXCallCapabilitiesState state() const;
    kestros::plist::Bytes data() const;
};
