#pragma once

// What the command centre tells the objects that wait on a request: the request delegate hears
// how the request ends, the speech delegate how its capture and recognition go. A client
// connection is both. Defaults do nothing; the few that answer answer "no".

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/vco/VCOClasses.h"

class VLDCommandCenterRequestDelegate {
public:
    virtual ~VLDCommandCenterRequestDelegate() = default;
    using CommandReply = std::function<void(kestros::vco::AceObjectPtr, std::optional<kestros::Error>)>;
    using BoolCompletion = std::function<void(bool)>;
    virtual void vldRequestDidFinish() {}
    // A command for the client; the reply carries its answer.
    virtual void vldRequestDidReceiveCommand(const kestros::vco::AceObjectPtr&, CommandReply) {}
    virtual void vldRequestDidFailWithError(const kestros::Error&, const std::optional<std::string>& /*requestClass*/) {}
    virtual void vldRequestRequestedDismissAssistant() {}
    virtual void vldAceConnectionWillRetryOnError(const kestros::Error&) {}
    virtual void vldServerRequestsTTSStateUnmuted(bool) {}
    virtual void vldRequestRequestedOpenApplicationWithBundleID(const std::string&, const std::optional<std::string>& /*url*/,
                                                               BoolCompletion completion) {
        if (completion) completion(false);
    }
    virtual void vldRequestRequestedOpenURL(const std::string&, BoolCompletion completion) {
        if (completion) completion(false);
    }
    // The client's unread notifications; an empty value when it has none to give.
    virtual void vldGetBulletinContext(std::function<void(kestros::plist::Value)> completion) {
        if (completion) completion(kestros::plist::Value());
    }
    virtual bool vldTextToSpeechIsMuted() { return true; }
    virtual void vldShouldSpeakStateDidChange(bool) {}
    virtual void vldAcousticIDRequestWillStart() {}
    virtual void vldMusicWasDetected() {}
    virtual void vldAcousticIDRequestDidFinishSuccessfully(bool) {}
    virtual void vldSetTrailmarkInfo(const kestros::plist::Value& /*info*/, const std::optional<std::string>& /*webpageURL*/) {}
    virtual void vldInvalidateCurrentTrailmark() {}
};

class VLDCommandCenterSpeechDelegate {
public:
    virtual ~VLDCommandCenterSpeechDelegate() = default;
    using SessionUUID = std::optional<std::string>;
    virtual void vldSpeechRecordingWillBeginWithSessionUUID(const SessionUUID&) {}
    virtual void vldSpeechRecordingDidBeginOnAVRecordRoute(const std::string& /*route*/, const SessionUUID&) {}
    virtual void vldSpeechRecordingDidChangeAVRecordRoute(const std::string& /*route*/, const SessionUUID&) {}
    virtual void vldSpeechRecordingDidUpdateAveragePower(float /*average*/, float /*peak*/) {}
    virtual void vldSpeechRecordingDidEndWithSessionUUID(const SessionUUID&) {}
    virtual void vldSpeechRecordingDidCancelWithSessionUUID(const SessionUUID&) {}
    virtual void vldSpeechRecordingDidFail(const kestros::Error&, const SessionUUID&) {}
    virtual void vldSpeechRecordingDidDetectStartPointWithSessionUUID(const SessionUUID&) {}
    virtual void vldSpeechRecognized(const std::shared_ptr<kestros::vco::VCOSSpeechRecognized>&, const std::string& /*model*/,
                                     const SessionUUID&) {}
    virtual void vldSpeechRecognizedPartialResult(const std::shared_ptr<kestros::vco::VCOSSpeechPartialResult>&,
                                                  const std::string& /*model*/) {}
    virtual void vldSpeechRecognizedStructuredResult(const std::shared_ptr<kestros::vco::VCOStructuredDictationResult>&,
                                                     const std::string& /*model*/, const SessionUUID&) {}
    virtual void vldSpeechDidFindVoiceSearchPartialResult(const std::shared_ptr<kestros::vco::VCOSVoiceSearchPartialResult>&) {}
    virtual void vldSpeechDidFindVoiceSearchFinalResult(const std::shared_ptr<kestros::vco::VCOSVoiceSearchFinalResult>&) {}
    // What an on-device recogniser heard: tokens as { "text", "removeSpaceBefore", "removeSpaceAfter" }
    // dictionaries, phrases as { "interpretations": [ { "tokens": [...] } ] }.
    virtual void vldSpeechRecordingDidRecognizeTokens(const kestros::plist::Value&, const SessionUUID&) {}
    virtual void vldSpeechRecordingDidRecognizePhrases(const kestros::plist::Value&, const SessionUUID&) {}
    virtual void vldSpeechRecognitionDidFail(const kestros::Error&, const SessionUUID&) {}
    // The descriptor of the written file (-1 when none) and the failure, if it failed.
    virtual void vldAudioFileFinishedWriting(int /*fileDescriptor*/, const std::optional<kestros::Error>&, const SessionUUID&) {}
    virtual bool vldWaitingForAudioFile() { return false; }
};

class VLDCommandCenterClient : public VLDCommandCenterRequestDelegate, public VLDCommandCenterSpeechDelegate {};

class VLDCommandCenterSyncDelegate {
public:
    virtual ~VLDCommandCenterSyncDelegate() = default;
    virtual void vldSyncVerificationPartialResult(const kestros::plist::Value&) {}
    virtual void vldSyncVerificationServerReport(const kestros::plist::Value&) {}
};
