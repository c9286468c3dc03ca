#pragma once

// One client of the settings service: the assistant's settings interface and tools. Most calls
// are the command centre's; the account list and save, the switches, the sync waits and the voice
// list are done here. During a verification with a full report it is the command centre's sync
// delegate and passes the results on to its client.

#include <memory>

#include "kestros/af/AFServices.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Interface.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDCommandCenterClient.h"

class VLDSettingsClient : public kestros::af::AFSettingsService,
                          public VLDCommandCenterSyncDelegate,
                          public std::enable_shared_from_this<VLDSettingsClient> {
public:
    // How long the voice list waits for the text-to-speech system's installed assets; a stalled
    // service must not hold a worker thread and the caller for ever.
    static constexpr kestros::time::Duration kVoiceAssetQueryTimeout = std::chrono::seconds(10);

    explicit VLDSettingsClient(const kestros::qpc::ObjectConnection::Ptr& connection);

    void connectionDisconnected();
    bool isConnected() const { return !_qpcConnection.expired(); }

    // The client's callback proxy (nothing once the connection has gone).
    std::optional<kestros::qpc::Proxy<kestros::af::AFSettingsServiceDelegate>> _serviceDelegate();
    std::optional<kestros::qpc::Proxy<kestros::af::AFSettingsServiceDelegate>> _serviceDelegateWithErrorHandler(
        kestros::qpc::ErrorHandler handler);

    // AFSettingsService
    void fetchSupportedLanguagesWithReply(std::function<void(kestros::af::AFPlist, kestros::af::AFPlist)> reply) override;
    void retrieveAccountMessageDictionariesWithReply(std::function<void(kestros::af::AFPlist)> reply) override;
    void saveAccountWithMessageDictionary(kestros::af::AFPlist account, bool setActive) override;
    void deleteAccountWithIdentifier(kestros::af::AFPlist identifier) override;
    void setActiveAccountIdentifier(kestros::af::AFPlist identifier) override;
    void setAssistantEnabled(bool enabled) override;
    void setDictationEnabled(bool enabled) override;
    void _killDaemon() override;
    void barrierWithReply(std::function<void()> reply) override;
    void _syncDataWithAnchorKeys(std::vector<std::string> keys, bool forceReset, kestros::af::AFPlist reason,
                                 std::function<void(kestros::af::AFPlist)> reply) override;
    void _fetchPeerData(std::function<void()> completion) override;
    void _setSyncVerificationNeededAndFullReportNeeded(bool fullReportNeeded, bool shouldPostNotification,
                                                      std::function<void(kestros::af::AFPlist)> completion) override;
    void getAvailableVoicesIncludingAssetInfo(bool includeAssetInfo, std::function<void(kestros::af::AFPlist)> completion) override;
    void setOutputVoice(kestros::af::AFPlist voice, std::function<void()> completion) override;
    void setLanguage(kestros::af::AFPlist languageCode, std::function<void()> completion) override;
    void getOfflineDictationStatusWithCompletion(std::function<void(kestros::af::AFPlist, kestros::af::AFPlist)> completion) override;
    void startUIRequest(std::string text) override;
    void startRemoteRequest(kestros::af::AFPlist requestInfo, std::function<void(kestros::af::AFPlist)> completion) override;

    // VLDCommandCenterSyncDelegate
    void vldSyncVerificationPartialResult(const kestros::plist::Value& result) override;
    void vldSyncVerificationServerReport(const kestros::plist::Value& report) override;

private:
    // One switch change: the local value is already set.
    void _enabledBitsChanged();

    std::weak_ptr<kestros::qpc::ObjectConnection> _qpcConnection;
};
