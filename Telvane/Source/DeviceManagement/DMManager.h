#pragma once
// OMA-DM device management: when a session with the carrier's DM server may start (configured
// engine, a data path, the activation service), which kind (HFA, CI DC, software update), at most
// one at a time, a pending request held for at most 60 s (with a power assertion), the files a
// session generates (removed when it ends), progress notices, the OTA heartbeat, network-initiated
// alerts and the values OMA-DM delivers (IMS credentials in the OMA-DM store, APNs in the OMA-DM
// APN store). The protocol engine runs in the DM helper process.
//
// Exists only while the carrier bundle uses OMA-DM: instance() answers null otherwise, so a caller
// racing a carrier-bundle change gets nothing rather than a stopped daemon. Every request ends in
// exactly one "omadmComplete": a pending request that cannot be started when its wait ends
// completes as failed. State is guarded by one lock; event handlers run on "DMManager Job Queue".
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/DispatchTimerService.h"
#include "kestros/plist/Value.h"

namespace event::dm {
inline EventLogger<bool> omadmComplete{"omadmComplete"};
}  // namespace event::dm

inline constexpr int32_t kDMFailedSessionEvent = 170;
// The host whose reachability lets a session run over Wi-Fi (a string, no built-in value).
inline constexpr const char* kDMReachabilityHostDomain = "com.quillon.telvane";
inline constexpr const char* kDMReachabilityHostKey = "DMReachabilityHost";

// One set of Wi-Fi calling IMS credentials, values 1 to 5 of its line (empty when not given).
struct OmadmVoWiFiCredentials {
    std::array<std::string, 5> values;
};
using OmadmVoWiFiCredentialsList = std::vector<std::shared_ptr<OmadmVoWiFiCredentials>>;

enum DMSessionType : int32_t { kDMSessionNone = 0, kDMSessionHFA = 1, kDMSessionCIDC = 2, kDMSessionFUMO = 3 };
enum DMPendingKind : int32_t { kDMPendingNone = 0, kDMPendingForced = 1, kDMPendingUser = 2, kDMPendingUpdate = 3 };

// A connection to the DM helper.
class DMHelperConnection {
public:
    virtual ~DMHelperConnection() = default;
    // The engine's accepted flag; false when the call failed.
    virtual bool setAccountDetails(const kestros::plist::Value& config) = 0;
    virtual void startSession(int32_t first, int32_t second) = 0;
    virtual void startNISession(const std::vector<uint8_t>& payload) = 0;
    // *result gets the helper's result (0 success).
    virtual std::optional<kestros::plist::Value> copyProperty(const std::string& key, int64_t* result) = 0;
};

class DMManager : public std::enable_shared_from_this<DMManager> {
public:
    struct Activation {
        bool activated = false;
        bool provisioned = false;
    };
    // Everything the manager uses of the platform and the rest of the daemon.
    struct Environment {
        std::function<bool()> usingOMADM;
        std::function<bool()> useAPNValuesFromOMADM;
        // A connection; onDeath (may be empty) is called when the helper process dies. Null: none.
        std::function<std::unique_ptr<DMHelperConnection>(std::function<void()> onDeath)> openHelper;
        // The radio module's registration: attached with a data mode above 0. Empty: as the last
        // events said.
        std::function<bool()> reachableByCell;
        // The host named by the daemon's preference kDMReachabilityHostKey is reachable; no host
        // set: false.
        std::function<bool()> reachableByWiFi;
        // None: the activation service is absent.
        std::function<std::optional<Activation>()> activation;
        std::function<bool()> requiresHeartbeat;
        // False when there is no mobile helper.
        std::function<bool(bool on, uint32_t seconds)> setHeartbeat;
        // A shown notice (header and button texts, time-out in s, 0 none); dropping the handle
        // cancels it.
        std::function<std::shared_ptr<void>(const std::string& header, const std::string& button, double timeout)>
            showNotice;
        // The text of a notice key in the "Otasp" table; empty: the key itself.
        std::function<std::string(const std::string& key)> localize;
        std::function<bool()> preserveGeneratedFiles;
        std::function<size_t()> omadmAPNCount;
        std::function<bool(const kestros::plist::Value& apns)> setOMADMAPNs;
        std::function<std::optional<kestros::plist::Value>()> copyOMADMAttachAPN;
        // The local store's values ("IMSCredentials").
        std::function<std::optional<kestros::plist::Value>(const std::string& key)> copyLocalStoreValue;
        std::function<void(const std::string& key, std::optional<kestros::plist::Value> value)> setLocalStoreValue;
        // Removes a recorded DM file (device path); false when refused or absent.
        std::function<bool(const std::string& path)> removeFile;
        // A power assertion held while a pending request waits; releasing it ends it.
        std::function<std::shared_ptr<void>()> takePowerAssertion;
        std::function<void()> fireFailedSessionEvent;
        std::shared_ptr<fku::TimerService> timers;
    };
    static Environment defaultEnvironment();

    // The process-wide manager while the carrier bundle uses OMA-DM; null otherwise.
    static std::shared_ptr<DMManager> instance();
    static std::shared_ptr<DMManager> create(Environment environment);
    ~DMManager();

    // False when the request is refused (one already runs or waits), OMA-DM is not in use, no
    // helper can be reached or there is no activation service; true when started or pending.
    bool startDMSession(bool userInitiated, bool forceHFA);
    // success: 0 failure, anything else success.
    void sessionComplete(int success);
    // fileType 2..5 (device configuration, PRL, CSIM provisioning, CSIM coverage); recorded only
    // during a session, and removed when it ends.
    void addExpectedFileType(int fileType, const std::string& path);
    void applyDMConfig(const std::optional<kestros::plist::Value>& config);
    // Brings the OMA-DM tree files in step with the carrier bundle; a replaced tree makes the
    // engine unconfigured and re-sends the kept configuration at once.
    void refreshTree();
    // Runs refreshTree of the manager (the process's by default, none without OMA-DM) at every
    // carrier-bundle change of types 1 to 4, on the thread that announces it.
    static boost::signals2::connection connectTreeRefreshOnBundleChange(
        std::function<std::shared_ptr<DMManager>()> manager = [] { return instance(); });
    // Alerts the network sent; handed to the helper once a session may run.
    void queueNIAlert(std::vector<uint8_t> payload);

    std::shared_ptr<OmadmVoWiFiCredentialsList> parseVoWiFiCredentials();
    bool hasIMSCredentials();
    void handleOMAAPNArray(const kestros::plist::Value& apns);
    std::optional<kestros::plist::Value> copyAttachAPN();
    std::optional<kestros::plist::Value> copyDMHelperAPNList();
    // The local store, where delivered values such as "IMSCredentials" live.
    void storeTreeValue(const std::string& key, const kestros::plist::Value& value);
    std::optional<kestros::plist::Value> copyTreeValue(const std::string& key) const;

    // What the last session left, and the state (for the daemon's dump and tests).
    std::optional<int> lastSessionResult() const;
    int32_t sessionType() const;
    int32_t pendingSession() const;
    bool isConfigured() const;
    const kestros::dispatch::QueuePtr& queue() const { return fDispatchQueue; }

    // Slot number of a credentials line ("slot,v1,...,v5"), its values into out.
    static int parseVoWiFiCredentialLine(const std::string& line, OmadmVoWiFiCredentials& out);

private:
    explicit DMManager(Environment environment);
    void subscribe();
    bool startDMSession_noLock(bool userInitiated, bool forceHFA, bool restartingPending);
    void sessionComplete_noLock(bool success);
    void checkPending();
    void processNIAlertQueue();
    void reset();
    bool networkReachableByCell();
    bool networkReachableByWiFi();
    bool isReprovisioningRequired();
    void startWaitTimer();
    void stopWaitTimer();
    void startOTAHeartbeat();
    void stopOTAHeartbeat();
    void showUpdateStatusUI(bool success);
    std::shared_ptr<void> showNotice(const char* headerKey, double timeout);
    std::unique_ptr<DMHelperConnection> openHelper(bool withInvalidation);

    Environment env_;
    mutable std::recursive_mutex fLock;
    std::unique_ptr<DMHelperConnection> fDMHelper;
    kestros::dispatch::QueuePtr fDispatchQueue;
    int32_t fPendingSession = kDMPendingNone;
    std::deque<std::vector<uint8_t>> fNIAlertQueue;
    std::unique_ptr<fku::Timer> fDataAttachWaitTimer;
    std::shared_ptr<void> fPowerAssertion;
    std::shared_ptr<void> fServiceUpdateNotice;
    bool fProcessingNIQueue = false;
    std::vector<boost::signals2::scoped_connection> fConnections;
    bool fDataAttached = false;
    int32_t fAdjustedMode = -1;
    int32_t fActualMode = -1;
    bool fDMConfigured = false;
    std::optional<kestros::plist::Value> fDMConfig;
    bool fCallActive = false;
    int32_t fSessionType = kDMSessionNone;
    std::map<int, std::string> fExpectedFiles;
    std::optional<int> fLastResult;
};

// Asks the subscriber service to reset the CSIM application and waits for it at most 3 s; returns
// at once without a subscriber service.
void isCSIMResetRequired();
