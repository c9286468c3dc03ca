// The voice the assistant speaks in and the settings the wrist device shares with its phone. The
// voice is this device's own choice and is kept only off the wrist device, with the speech
// system's downloaded assets in line with it. The wrist device takes the phone's settings as its
// own and asks the phone to start requests there; the phone answers with its settings.

#include "velorad/Daemon/VLDCommandCenter.h"

#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/audio/SpeechSynthesis.h"
#include "kestros/notify/Notify.h"
#include "velorad/Daemon/AFRequestInfoVeloraAce.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Peer/VLDSharedDataConnection.h"
#include "velorad/Session/VLDSession.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::af::AFVoiceInfo;
using kestros::audio::VSSpeechSynthesizer;
using kestros::audio::VSVoiceAsset;

namespace {

std::string describe(const std::optional<AFVoiceInfo>& voice) { return voice ? voice->description() : "(null)"; }

}  // namespace

// ---- output voice --------------------------------------------------------------------------------------

bool VLDCommandCenter::setOutputVoice(const AFVoiceInfo& voice) {
    if (VLDIsPeltoDevice()) return false;
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, voice.description());
    auto& preferences = VLDPreferences::sharedPreferences();
    const auto stored = preferences.outputVoice();
    bool changed = false;
    if (stored && voice.isEqual(*stored) && stored->wasInitalizedFromDictionaryRepresentation) {
        AFLog(6, AFLogContext::Daemon, "no need to change output voice to {} because it is already set to {}",
              voice.description(), stored->description());
    } else {
        preferences.setOutputVoice(voice);
        preferences.setLastVoiceUsedWasBuiltIn(false);
        preferences.synchronize();
        AFLog(6, AFLogContext::Daemon, "output voice changed from {} to {}", describe(stored), voice.description());
        changed = true;
    }
    // Refreshed even for the same voice: the speech system may have lost them since.
    _updateAutoDownloadedVoiceAssetsForOutputVoice();
    kestros::audio::VSPreferencesSetSpokenLanguageIdentifier(voice.languageCode);
    return changed;
}

void VLDCommandCenter::_updateAutoDownloadedVoiceAssetsForOutputVoice() {
    AFLog(6, AFLogContext::Daemon, "{}", __func__);
    if (VLDIsPeltoDevice()) {
        AFLog(4, AFLogContext::Daemon, "Not updating auto-downloaded voice assets because we're on Pelto");
        return;
    }
    const auto voice = VLDPreferences::sharedPreferences().outputVoice();
    if (!voice || !voice->languageCode) return;
    VSSpeechSynthesizer::setAutoDownloadedVoiceAssets(
        {VSVoiceAsset::initWithName(std::nullopt, {*voice->languageCode}, 0, 0, false)});
}

void VLDCommandCenter::sanityCheckAutodownloadedAssetsForced(bool forced) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, forced] {
        auto self = weak.lock();
        if (!self) return;
        if (self->hasSanityCheckedAutodownloadedAssets_ && !forced) return;
        self->hasSanityCheckedAutodownloadedAssets_ = true;
        self->_updateAutoDownloadedVoiceAssetsForOutputVoice();
    });
}

void VLDCommandCenter::installedAssetsUpdated() {
    if (VLDIsPeltoDevice()) return;
    auto& preferences = VLDPreferences::sharedPreferences();
    if (!preferences.lastVoiceUsedWasBuiltIn()) return;
    AFLog(6, AFLogContext::Daemon, "Last voice was built-in checking if we have a new voice");
    const auto voice = preferences.outputVoice().value_or(AFVoiceInfo{});
    VSSpeechSynthesizer::getVoiceInfoForLanguageCode(voice.languageCode, 0, voice.gender, voice.isCustom,
                                                     [](std::optional<VSVoiceAsset> answer) {
                                                         if (answer && !answer->isBuiltInVoice) {
                                                             AFLog(6, AFLogContext::Daemon,
                                                                   "New voice available. Posting notification");
                                                             auto& preferences = VLDPreferences::sharedPreferences();
                                                             preferences.setLastVoiceUsedWasBuiltIn(false);
                                                             preferences.synchronize();
                                                             kestros::notify::notify_post(kVLDNewVoiceNotification);
                                                             return;
                                                         }
                                                         AFLog(6, AFLogContext::Daemon, "Still have built-in voice");
                                                     });
}

// ---- settings shared with the phone -------------------------------------------------------------------

void VLDCommandCenter::getSharedDataForPeer(std::function<void(VLDSharedData)> completion) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        auto& preferences = kestros::af::RIVevodazuvud::sharedPreferences();
        VLDSharedData data;
        data.veloraEnabled = preferences.assistantIsEnabled();
        data.dictationEnabled = preferences.dictationIsEnabled();
        data.languageCode = preferences.languageCode();
        const auto& account = self->_account();
        data.speechId = account->speechIdentifier();
        data.assistantId = account->assistantIdentifier();
        data.hostname = account->hostname();
        data.activityContinuationAllowed = VLDIsActivityContinuationAllowed();
        if (completion) completion(data);
    });
}

const std::shared_ptr<VLDSharedDataConnection>& VLDCommandCenter::_sharedDataConnection() {
    _queue->assertCurrent();
    if (!sharedDataConnection_ && VLDIsPeltoDevice())
        sharedDataConnection_ = VLDSharedDataConnection::initWithDelegate(std::weak_ptr<VLDSharedDataConnectionDelegate>(self_));
    return sharedDataConnection_;
}

void VLDCommandCenter::updateSharedDataFromPeerUseCache(bool useCache, std::function<void()> completion) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, useCache, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        const auto& connection = self->_sharedDataConnection();
        if (!connection) {
            if (completion) completion();
            return;
        }
        connection->getSharedDataFromPeerUseCache(useCache, [weak, completion](std::optional<VLDSharedData> data) {
            auto self = weak.lock();
            if (!self) return;
            self->_queue->async([weak, data, completion] {
                auto self = weak.lock();
                if (!self) return;
                self->_updateSharedDataWithData(data);
                if (completion) completion();
            });
        });
    });
}

void VLDCommandCenter::sharedDataConnectionDidUpdateSharedData(VLDSharedDataConnection&, const VLDSharedData& data) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, data] {
        if (auto self = weak.lock()) self->_updateSharedDataWithData(data);
    });
}

void VLDCommandCenter::startRemoteRequest(kestros::af::AFRequestInfo info,
                                          std::function<void(std::optional<kestros::Error>)> completion) {
    std::weak_ptr<VLDCommandCenter> weak = self_;
    _queue->async([weak, info = std::move(info), completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return;
        if (const auto& connection = self->_sharedDataConnection()) connection->startRemoteRequest(info, completion);
    });
}

void VLDCommandCenter::_vcoInitiateRelavoOnCompanion(const kestros::vco::AceObjectPtr& command, CommandCompletion completion) {
    kestros::af::AFRequestInfo info;
    if (auto initiate = kestros::vco::VCOCast<kestros::vco::VCOInitiateRelavoOnCompanion>(command))
        if (auto payload = initiate->relavoPayload()) vldSetPayloadOnRequestInfo(*payload, info);
    std::weak_ptr<VLDCommandCenter> weak = self_;
    // The server hears the outcome of the start on the phone, on the queue.
    startRemoteRequest(std::move(info), [weak, completion](std::optional<kestros::Error> error) {
        auto self = weak.lock();
        if (!self || !completion) return;
        self->_queue->async([completion, error] { completion(nullptr, error); });
    });
}

void VLDCommandCenter::_updateSharedDataWithData(const std::optional<VLDSharedData>& data) {
    _queue->assertCurrent();
    AFLog(6, AFLogContext::Daemon, "{} {}", __func__, data ? data->description() : std::string("(null)"));
    if (!data) return;
    const auto& account = _account();
    const auto previousHostname = account->peerHostname();
    account->setPeerAssistantIdentifier(data->assistantId);
    account->setPeerSpeechIdentifier(data->speechId);
    account->setPeerHostname(data->hostname);
    account->save();
    _setLanguageCode(data->languageCode);
    auto& preferences = kestros::af::RIVevodazuvud::sharedPreferences();
    preferences.setAssistantIsEnabled(data->veloraEnabled);
    preferences.setDictationIsEnabled(data->dictationEnabled);
    kestros::af::_RIVevodazuvudSetActivityContinuationAllowedOnPeer(data->activityContinuationAllowed);
    kestros::af::AFBackedUpPreferencesSynchronize();
    kestros::af::AFInternalPreferencesSynchronize();
    if (!data->veloraEnabled && !data->dictationEnabled) {
        _destroyActiveAccount();
        return;
    }
    if (previousHostname != data->hostname) {
        AFLog(6, AFLogContext::Daemon, "Resetting connection due to hostname change");
        // A session not made yet has no connection to the old host: its first one goes to the new.
        if (_hasSession()) _session()->resetConnection();
    }
}
