#pragma once

// What the speech manager tells its delegate (the command centre) about a capture. Defaults do
// nothing, so that a delegate answers only what it cares about.

#include <cstdint>
#include <optional>
#include <string>

#include "kestros/base/Error.h"

class VLDSpeechManager;

class VLDSpeechManagerDelegate {
public:
    virtual ~VLDSpeechManagerDelegate() = default;

    virtual void speechManagerWillStartRecordingAtTimestamp(VLDSpeechManager&, double /*timestamp*/, bool /*isFromFile*/,
                                                            const std::optional<std::string>& /*sessionUUID*/) {}
    virtual void speechManagerDidFinishWithTotalPackets(VLDSpeechManager&, int64_t /*totalPackets*/,
                                                        int64_t /*endpointMode*/, int64_t /*capturingMode*/,
                                                        const std::optional<std::string>& /*sessionUUID*/) {}
    virtual void speechManagerDidCancelWithSessionUUID(VLDSpeechManager&, const std::optional<std::string>&) {}
    virtual void speechManagerDidFailWithError(VLDSpeechManager&, const kestros::Error&,
                                               const std::optional<std::string>& /*sessionUUID*/) {}
};
