#pragma once

// The object the installation service exports to one client: every operation tests the client's
// entitlement, then its arguments' types, then hands the work to its owner and answers once.
// Install progress goes back through the client's callback interface, never decreasing.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kestros/qpc/Interface.h"
#include "placerd/daemon/service/PLNServiceProtocols.h"

class PLNClientConnection : public PlacerixInstallerProtocol, public std::enable_shared_from_this<PLNClientConnection> {
public:
    void installPath(PLNValue path, PLNValue options, PLNResultReply reply) override;
    void uninstallIdentifiers(PLNValue identifiers, PLNValue options, PLNResultReply reply) override;
    void lookupUninstalled(PLNValue options, PLNResultReply reply) override;
    void clearUninstalledIdentifiers(PLNValue identifiers, PLNValue options, PLNErrorReply reply) override;
    void fetchInstalledDeveloperApps(PLNValue mountPath, PLNResultReply reply) override;
    void fetchInstalledApps(PLNValue options, PLNResultReply reply) override;
    void fetchDiskUsage(PLNValue identifiers, PLNValue options, PLNResultReply reply) override;
    void processRestoredContainer(PLNValue identifier, PLNValue type, PLNValue options, PLNErrorReply reply) override;
    void registerSafeHarbor(PLNValue path, PLNValue identifier, PLNValue type, PLNValue options, PLNErrorReply reply) override;
    void removeSafeHarbor(PLNValue identifier, PLNValue type, PLNValue options, PLNErrorReply reply) override;
    void listSafeHarbors(PLNValue type, PLNValue options, PLNResultReply reply) override;
    void checkCapabilities(PLNValue capabilities, PLNValue options, PLNResultReply reply) override;
    void updateAppDataProtection(PLNValue options, PLNErrorReply reply) override;
    void snapshotVNKApp(PLNValue bundleID, PLNValue destination, PLNValue options, PLNResultReply reply) override;

    void sendProgressWithStatus(const std::string& status, uint32_t percentComplete);
    void sendProgressWithStatus(const std::string& status);
    void sendProgressWithDictionary(const PLNValue& report);
    std::string clientName();

    void setQpcConnection(std::weak_ptr<kestros::qpc::ObjectConnection> c) { qpcConnection_ = std::move(c); }
    std::shared_ptr<kestros::qpc::ObjectConnection> qpcConnection() const { return qpcConnection_.lock(); }
    uint32_t percentComplete() const { return percentComplete_.load(); }

    // Tests stand in for the connection: its entitlement value, its name, and where progress goes.
    struct TestPeer {
        std::optional<PLNValue> allowedSPI;
        std::string name = "test (pid 1)";
        std::function<void(const PLNValue&)> progress;
        // Runs inside each operation's exception guard, before its work.
        std::function<void()> fault;
        // The client's user and group (root unless a test says otherwise).
        uint32_t uid = 0;
        uint32_t gid = 0;
    };
    void setTestPeerForTests(std::shared_ptr<TestPeer> peer) { testPeer_ = std::move(peer); }

    // Install requests waiting for one of the process's install slots.
    static int installsWaitingForASlotForTests();

    // The gate of one operation; none when the client may call it.
    std::optional<Error> validateEntitlement(const std::string& operation);
    // The installer takes a package away as it installs it, as root: only one that the client's
    // user could remove from its folder itself (with a trailing "/", the folder's entries, which a
    // safe harbor takes). None when it may; `purpose` says what the path was asked for.
    std::optional<Error> validatePackageReach(const std::string& devicePath, const char* purpose = "installed");

private:
    void doBackgroundInstallation(const PLNValue& path, const PLNValue& options, PLNResultReply reply);
    template <class F>
    void guarded(F&& work, const std::function<void(Error)>& answerError);

    std::weak_ptr<kestros::qpc::ObjectConnection> qpcConnection_;
    std::atomic<uint32_t> percentComplete_{0};
    std::shared_ptr<TestPeer> testPeer_;
};

// The frames of the current call stack, without absolute addresses.
std::vector<std::string> PLNCallStackSymbols();

// Accepts every connection of the service and gives it its own client connection object.
class PlaceronServiceDelegate : public kestros::qpc::ListenerDelegate {
public:
    bool shouldAcceptNewConnection(kestros::qpc::ObjectListener& listener,
                                   const kestros::qpc::ObjectConnection::Ptr& connection) override;
};
