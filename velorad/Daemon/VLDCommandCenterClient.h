#pragma once

// What the command centre tells the objects that wait on a request: the request delegate hears
// how the request ends, the speech delegate how its capture and recognition go. A client
// connection is both. Defaults do nothing.

#include <functional>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/vco/VCOClasses.h"

class VLDCommandCenterRequestDelegate {
public:
    virtual ~VLDCommandCenterRequestDelegate() = default;
    using CommandReply = std::function<void(kestros::vco::AceObjectPtr, std::optional<kestros::Error>)>;
    virtual void vldRequestDidFinish() {}
    // A command for the client; the reply carries its answer.
    virtual void vldRequestDidReceiveCommand(const kestros::vco::AceObjectPtr&, CommandReply) {}
    virtual void vldRequestDidFailWithError(const kestros::Error&, const std::optional<std::string>& /*requestClass*/) {}
};

class VLDCommandCenterSpeechDelegate {
public:
    virtual ~VLDCommandCenterSpeechDelegate() = default;
    virtual void vldSpeechRecordingDidFail(const kestros::Error&, const std::optional<std::string>& /*sessionUUID*/) {}
    virtual void vldSpeechRecognitionDidFail(const kestros::Error&, const std::optional<std::string>& /*sessionUUID*/) {}
};

class VLDCommandCenterClient : public VLDCommandCenterRequestDelegate, public VLDCommandCenterSpeechDelegate {};

class VLDCommandCenterSyncDelegate {
public:
    virtual ~VLDCommandCenterSyncDelegate() = default;
};
