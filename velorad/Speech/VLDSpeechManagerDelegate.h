#pragma once

// What the speech manager tells its delegate (the command centre) about a capture, on the
// manager's queue. Defaults do nothing, so that a delegate answers only what it cares about.
// A capture ends for the delegate with exactly one of didFinish, didCancel and didFail.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

class VLDSpeechManager;
class VLDRecordingInfo;
namespace kestros::root {
class UniqueFd;
}

class VLDSpeechManagerDelegate {
public:
    virtual ~VLDSpeechManagerDelegate() = default;

    virtual void speechManagerPreheatWithRecordingInfo(VLDSpeechManager&, std::shared_ptr<VLDRecordingInfo>) {}
    virtual void speechManagerWillStartRecordingAtTimestamp(VLDSpeechManager&, double /*timestamp*/, bool /*isFromFile*/,
                                                            const std::optional<std::string>& /*sessionUUID*/) {}
    virtual void speechManagerDidStartRecordingWithInfo(VLDSpeechManager&, std::shared_ptr<VLDRecordingInfo>,
                                                        const std::optional<std::string>& /*sessionUUID*/) {}
    virtual void speechManagerDidUpdateRecordingWithInfo(VLDSpeechManager&, std::shared_ptr<VLDRecordingInfo>,
                                                         const std::optional<std::string>& /*sessionUUID*/) {}
    virtual void speechManagerCapturedPackets(VLDSpeechManager&, const std::vector<kestros::plist::Bytes>& /*packets*/,
                                              int64_t /*totalCount*/) {}
    virtual void speechManagerCapturedFingerprint(VLDSpeechManager&, const kestros::plist::Bytes&, double /*duration*/) {}
    virtual void speechManagerDidDetectMusic(VLDSpeechManager&) {}
    virtual void speechManagerDidDelayEndpointForMusic(VLDSpeechManager&) {}
    virtual void speechManagerUpdatedAveragePowerPeakPower(VLDSpeechManager&, float /*average*/, float /*peak*/) {}
    virtual void speechManagerDidFinishWithTotalPackets(VLDSpeechManager&, int64_t /*totalPackets*/,
                                                        int64_t /*endpointMode*/, int64_t /*capturingMode*/,
                                                        const std::optional<std::string>& /*sessionUUID*/) {}
    virtual void speechManagerDidCancelWithSessionUUID(VLDSpeechManager&, const std::optional<std::string>&) {}
    virtual void speechManagerDidFailWithError(VLDSpeechManager&, const kestros::Error&,
                                               const std::optional<std::string>& /*sessionUUID*/) {}
    virtual void speechManagerDidFinishWritingAudioFile(VLDSpeechManager&, std::shared_ptr<kestros::root::UniqueFd> /*file*/,
                                                        const std::optional<kestros::Error>& /*error*/,
                                                        const std::optional<std::string>& /*sessionUUID*/) {}
    // Part of the interface; the manager does not send it.
    virtual void speechManagerRecognitionDidFailWithError(VLDSpeechManager&, const kestros::Error&,
                                                          const std::optional<std::string>& /*sessionUUID*/) {}
    virtual void speechManagerDidDetectStartPoint(VLDSpeechManager&, const std::optional<std::string>& /*sessionUUID*/) {}
};
