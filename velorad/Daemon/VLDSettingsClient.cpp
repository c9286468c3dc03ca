#include "velorad/Daemon/VLDSettingsClient.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "kestros/af/AFConstants.h"
#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFServiceValues.h"
#include "kestros/audio/SpeechSynthesis.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDDaemon.h"
#include "velorad/Daemon/VLDPreferences.h"
#include "velorad/Daemon/VLDUtilities.h"

namespace af = kestros::af;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::af::AFPlist;
using kestros::notify::Notification;
using kestros::notify::NotificationCenter;
using kestros::plist::Value;

namespace {

// Posted system-wide after a settings client saved an account.
constexpr const char* kSyncDataChangedNotification = "com.quillon.assistant.sync_data_changed";

VLDCommandCenter& commandCenter() { return VLDCommandCenter::sharedCommandCenter(); }

std::optional<std::string> optionalString(const AFPlist& v) {
    if (v.isString()) return v.stringValue();
    return std::nullopt;
}

std::string describe(const VLDSettingsClient* client) { return fmt::format("<VLDSettingsClient {}>", static_cast<const void*>(client)); }

// Registers for one post of name: the handler gets the notification's object (the user info's
// object entry, or null) and the registration is dropped before it runs.
void observeOnce(const char* name, std::function<void(const Notification&, const AFPlist&)> handler) {
    auto token = std::make_shared<std::pair<std::mutex, kestros::notify::ObserverToken>>();
    auto fired = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard l(token->first);
    token->second = NotificationCenter::defaultCenter().addObserver(
        name, nullptr, [token, fired, handler = std::move(handler)](const Notification& n) {
            if (fired->exchange(true)) return;
            {
                std::lock_guard l(token->first);
                NotificationCenter::defaultCenter().removeObserver(token->second);
            }
            const Value* object = n.userInfo.isDictionary() ? n.userInfo.get(VLDSyncNotificationObjectKey) : nullptr;
            handler(n, object ? *object : Value());
        });
}

std::string objectDescription(const AFPlist& object) { return object.isNull() ? std::string("(null)") : object.description(); }

}  // namespace

VLDSettingsClient::VLDSettingsClient(const kestros::qpc::ObjectConnection::Ptr& connection) : _qpcConnection(connection) {}

void VLDSettingsClient::connectionDisconnected() { _qpcConnection.reset(); }

std::optional<kestros::qpc::Proxy<af::AFSettingsServiceDelegate>> VLDSettingsClient::_serviceDelegate() {
    auto c = _qpcConnection.lock();
    if (!c) return std::nullopt;
    return c->remoteObjectProxy<af::AFSettingsServiceDelegate>();
}

std::optional<kestros::qpc::Proxy<af::AFSettingsServiceDelegate>> VLDSettingsClient::_serviceDelegateWithErrorHandler(
    kestros::qpc::ErrorHandler handler) {
    auto c = _qpcConnection.lock();
    if (!c) return std::nullopt;
    return c->remoteObjectProxyWithErrorHandler<af::AFSettingsServiceDelegate>(std::move(handler));
}

void VLDSettingsClient::fetchSupportedLanguagesWithReply(std::function<void(AFPlist, AFPlist)> reply) {
    AFLog(6, AFLogContext::Daemon, "Settings is fetching supported languages");
    commandCenter().fetchSupportedLanguagesWithCompletion(
        [reply = std::move(reply)](std::optional<std::vector<std::string>> languages, std::optional<kestros::Error> error) {
            if (!reply) return;
            AFPlist list;
            if (languages) {
                std::vector<Value> items;
                for (auto& l : *languages) items.emplace_back(l);
                list = Value::array(std::move(items));
            }
            reply(std::move(list), error ? af::AFErrorToPlist(*error) : Value());
        });
}

void VLDSettingsClient::retrieveAccountMessageDictionariesWithReply(std::function<void(AFPlist)> reply) {
    commandCenter().fetchAccounts([reply = std::move(reply)](std::vector<std::shared_ptr<VLDAccount>> accounts) {
        commandCenter().fetchActiveAccountIdentifier([reply, accounts = std::move(accounts)](std::string active) {
            std::vector<Value> out;
            for (const auto& account : accounts) {
                auto message = account->messageDictionary();
                kestros::plist::Dictionary copy = message.isDictionary() ? kestros::plist::Dictionary(message)
                                                                         : kestros::plist::Dictionary();
                if (account->identifier() == active) copy.set(af::kAFAccountInfoIsActiveKey, Value(true));
                out.push_back(std::move(copy).freeze());
            }
            if (reply) reply(Value::array(std::move(out)));
        });
    });
}

void VLDSettingsClient::saveAccountWithMessageDictionary(AFPlist info, bool setActive) {
    if (info.isDictionary()) {
        // The same record the command centre saves: the save merges over what is stored now, so
        // neither side loses the other's fields. Without an identifier it is a new account.
        auto identifier = info.getString(af::kAFAccountInfoIdentifierKey);
        auto account = identifier ? VLDAccount::accountForIdentifier(*identifier) : std::make_shared<VLDAccount>();
        account->setAssistantIdentifier(info.getString(af::kAFAccountInfoAssistantIdentifierKey));
        account->setHostname(info.getString(af::kAFAccountInfoHostnameKey));
        account->setPredefinedServer(info.getString(af::kAFAccountInfoPredefinedServerKey));
        account->setLabel(info.getString(af::kAFAccountInfoLabelKey));
        account->setGroup(info.getString(af::kAFAccountInfoGroupKey));
        account->setSpeechIdentifier(info.getString(af::kAFAccountInfoSpeechIdentifierKey));
        account->save();
        if (setActive) commandCenter().setActiveAccountIdentifier(account->identifier());
    } else {
        AFLog(3, AFLogContext::Daemon, "Ignoring an account from settings that is not a dictionary");
    }
    kestros::notify::notify_post(kSyncDataChangedNotification);
}

void VLDSettingsClient::deleteAccountWithIdentifier(AFPlist identifier) {
    commandCenter().deleteAccountWithIdentifier(optionalString(identifier));
}

void VLDSettingsClient::setActiveAccountIdentifier(AFPlist identifier) {
    commandCenter().setActiveAccountIdentifier(optionalString(identifier));
}

void VLDSettingsClient::setAssistantEnabled(bool enabled) {
    af::RIVevodazuvud::sharedPreferences().setAssistantIsEnabled(enabled);
    _enabledBitsChanged();
}

void VLDSettingsClient::setDictationEnabled(bool enabled) {
    af::RIVevodazuvud::sharedPreferences().setDictationIsEnabled(enabled);
    _enabledBitsChanged();
}

void VLDSettingsClient::_enabledBitsChanged() {
    auto& center = NotificationCenter::defaultCenter();
    center.post(VLDSharedDataDidChangeNotification);
    af::AFInternalPreferencesSynchronize();
    center.post(VLDPreferencesEnabledBitsDidChangeNotification);
    auto& preferences = af::RIVevodazuvud::sharedPreferences();
    if (preferences.assistantIsEnabled())
        commandCenter().sanityCheckAutodownloadedAssetsForced(true);
    else if (!preferences.dictationIsEnabled())
        commandCenter().destroyActiveAccount();
}

void VLDSettingsClient::_killDaemon() {
    AFLog(4, AFLogContext::Daemon, "Shutting down at the request of settings");
    VLDDaemon::sharedDaemon().shutdown();
}

void VLDSettingsClient::barrierWithReply(std::function<void()> reply) {
    if (reply) reply();
}

void VLDSettingsClient::_syncDataWithAnchorKeys(std::vector<std::string> keys, bool forceReset, AFPlist reason,
                                                std::function<void(AFPlist)> reply) {
    AFLog(6, AFLogContext::Daemon, "Got sync command on connection {}", describe(this));
    observeOnce(VLDSyncFinishedNotification, [reply = std::move(reply)](const Notification&, const AFPlist& object) {
        AFLog(6, AFLogContext::Daemon, "Got sync finished notification {}", objectDescription(object));
        if (reply) reply(object);
    });
    commandCenter().syncAnchorKeys(std::move(keys), forceReset, optionalString(reason));
}

void VLDSettingsClient::_fetchPeerData(std::function<void()> completion) {
    commandCenter().updateSharedDataFromPeerUseCache(false, std::move(completion));
}

void VLDSettingsClient::_setSyncVerificationNeededAndFullReportNeeded(bool fullReportNeeded, bool shouldPostNotification,
                                                                     std::function<void(AFPlist)> completion) {
    if (shouldPostNotification) {
        observeOnce(VLDSyncVerificationFinishedNotification,
                    [completion = std::move(completion)](const Notification&, const AFPlist& object) {
                        AFLog(6, AFLogContext::Daemon, "Got sync verification finished notification {}", objectDescription(object));
                        if (completion) completion(object);
                    });
    }
    if (fullReportNeeded) commandCenter().setSyncDelegate(weak_from_this());
    commandCenter().setSyncVerificationNeededAndFullReportNeededShouldPostNotification(fullReportNeeded, shouldPostNotification);
}

void VLDSettingsClient::getAvailableVoicesIncludingAssetInfo(bool includeAssetInfo, std::function<void(AFPlist)> completion) {
    if (VLDIsPeltoDevice()) {
        if (completion) completion(Value());
        return;
    }
    kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default)->async([includeAssetInfo, completion = std::move(completion)] {
        std::vector<Value> voices;
        const auto supported = af::AFPreferencesSupportedLanguages().value_or(std::vector<std::string>());
        for (const auto& language : kestros::audio::VSAvailableOutputLanguages())
            if (std::find(supported.begin(), supported.end(), language) != supported.end())
                voices.push_back(af::AFVoiceInfoToPlist(af::AFVoiceInfo(language, 0, false)));

        struct Answer {
            std::mutex lock;
            std::optional<std::vector<kestros::audio::VSVoiceAsset>> assets;
            kestros::dispatch::Semaphore done;
        };
        auto answer = std::make_shared<Answer>();
        kestros::audio::VSGetLocalVoiceAssets([answer](std::vector<kestros::audio::VSVoiceAsset> assets) {
            {
                std::lock_guard l(answer->lock);
                answer->assets = std::move(assets);
            }
            answer->done.signal();
        });
        if (!answer->done.wait(kVoiceAssetQueryTimeout))
            AFLog(3, AFLogContext::Daemon, "Timed out waiting for the installed voice assets; answering without them");
        std::optional<std::vector<kestros::audio::VSVoiceAsset>> assets;
        {
            std::lock_guard l(answer->lock);
            assets = std::move(answer->assets);
        }
        for (const auto& asset : assets.value_or(std::vector<kestros::audio::VSVoiceAsset>())) {
            for (const auto& language : asset.languages) {
                const int64_t footprint = includeAssetInfo && asset.footprint < 3 ? asset.footprint : 0;
                voices.push_back(af::AFVoiceInfoToPlist(af::AFVoiceInfo(
                    language, af::AFVoiceInfo::genderForVSSpeechGender(asset.gender), true, asset.name, footprint,
                    includeAssetInfo ? asset.contentVersion : std::nullopt, includeAssetInfo ? asset.masteredVersion : std::nullopt)));
            }
        }
        if (completion) completion(Value::array(std::move(voices)));
    });
}

void VLDSettingsClient::setOutputVoice(AFPlist voice, std::function<void()> completion) {
    auto info = af::AFVoiceInfoFromPlist(voice);
    if (!info)
        AFLog(3, AFLogContext::Daemon, "Ignoring a malformed output voice from settings: {}", info.error().localizedDescription());
    else
        commandCenter().setOutputVoice(*info);
    if (completion) completion();
}

void VLDSettingsClient::setLanguage(AFPlist languageCode, std::function<void()> completion) {
    if (!languageCode.isString()) {
        AFLog(3, AFLogContext::Daemon, "Ignoring a language that is not a string from settings");
        if (completion) completion();
        return;
    }
    commandCenter().setLanguageCode(languageCode.stringValue(), std::move(completion));
}

void VLDSettingsClient::getOfflineDictationStatusWithCompletion(std::function<void(AFPlist, AFPlist)> completion) {
    commandCenter().getOfflineDictationStatusWithCompletion(
        [completion = std::move(completion)](std::optional<VLDCommandCenter::OfflineDictationStatus> status,
                                             std::optional<kestros::Error> error) {
            if (!completion) return;
            AFPlist out;
            if (status) {
                kestros::plist::Dictionary d;
                for (const auto& [language, value] : *status) d.set(language, Value::integer(value));
                out = std::move(d).freeze();
            }
            completion(std::move(out), error ? af::AFErrorToPlist(*error) : Value());
        });
}

void VLDSettingsClient::startUIRequest(std::string text) {
    af::AFRequestInfo info;
    info.text = std::move(text);
    commandCenter().handleRemoteRequest(std::move(info), nullptr);
}

void VLDSettingsClient::startRemoteRequest(AFPlist requestInfo, std::function<void(AFPlist)> completion) {
    auto info = af::AFRequestInfoFromPlist(requestInfo);
    if (!info) {
        AFLog(3, AFLogContext::Daemon, "Ignoring a malformed remote request from settings: {}", info.error().localizedDescription());
        if (completion) completion(af::AFErrorToPlist(info.error()));
        return;
    }
    commandCenter().startRemoteRequest(std::move(*info), [completion = std::move(completion)](std::optional<kestros::Error> error) {
        if (completion) completion(error ? af::AFErrorToPlist(*error) : Value());
    });
}

void VLDSettingsClient::vldSyncVerificationPartialResult(const Value& result) {
    if (auto d = _serviceDelegate()) d->call<&af::AFSettingsServiceDelegate::syncVerificationPartialResult>(result);
}

void VLDSettingsClient::vldSyncVerificationServerReport(const Value& report) {
    if (auto d = _serviceDelegate()) d->call<&af::AFSettingsServiceDelegate::syncVerificationServerReport>(report);
}
