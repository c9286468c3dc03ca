#pragma once

// The link evaluation's own line to the cellular baseband: a client of the NAS service that asks
// for a signal-info indication whenever the serving cell crosses one of a fixed set of thresholds,
// and hands the LTE and WCDMA measurements to the cellular holder on the hand-over manager's queue.
// Nothing in the daemon makes one: the hand-over manager's createQMIClient is empty.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/qmi/Client.h"

namespace kestros::plist {
class Value;
}
class CXO_FNKService;

// What the client reaches of the hand-over manager.
struct CXO_QMIClientHooks {
    std::function<std::shared_ptr<CXO_FNKService>()> fnkService;
    std::function<kestros::dispatch::QueuePtr()> handoverQueue;
    std::function<void(const kestros::plist::Value&)> updateControllerState;

    // The hand-over manager singleton's.
    static CXO_QMIClientHooks handoverManager();
};

class CXO_QMIClient : public std::enable_shared_from_this<CXO_QMIClient> {
public:
    static constexpr const char* kQueueLabel = "com.quillon.Coexord.QMIClient";
    static constexpr const char* kClientName = "subscriber::QMI.Coexord";
    static constexpr const char* kEndpointName = "radio";
    static constexpr uint64_t kCellularLinkQualityMessage = 406;

    // Makes the queue and the client (started at once); it reports running once the started event has come.
    static std::shared_ptr<CXO_QMIClient> init(CXO_QMIClientHooks hooks = CXO_QMIClientHooks::handoverManager());
    // Stops and releases the client.
    ~CXO_QMIClient();
    CXO_QMIClient(const CXO_QMIClient&) = delete;
    CXO_QMIClient& operator=(const CXO_QMIClient&) = delete;

    void initNewClient();
    void start();
    void stop();
    bool qmiClientRunning() const { return mQmiClientRunning.load(std::memory_order_relaxed); }
    void querySignalStrength() {}

    // Both requests, then the indication handler.
    void registerSigInfoInd();
    void sendNasIndicationRegister();
    void sendNasConfigSigInfo2Request();
    void setHandlerNasSigInfoInd();
    // Turns SINR reports on and every other indicator off.
    void querySignalSinr();

    // The client's events 2, 1 and 5.
    void started();
    void stopped();
    void errored();

private:
    explicit CXO_QMIClient(CXO_QMIClientHooks hooks);
    void queueClientStatus(std::shared_ptr<CXO_FNKService> fnk);

    kestros::dispatch::QueuePtr mQueue;
    std::shared_ptr<kestros::qmi::Client> mClient;
    // Written on the client's queue, read by the status block on the hand-over queue.
    std::atomic<bool> mQmiClientRunning{false};
    CXO_QMIClientHooks mHooks;
};

// Entry points other code in the process may use to make and steer baseband clients.
namespace CXO_QMIClientWrapper {
// queue is a kestros::dispatch::Queue; connection is left to the library (null here).
std::shared_ptr<kestros::qmi::Client> qmi_Client_create(const std::string& name, kestros::qmi::ServiceType service,
                                                        void* queue, const std::string& secondName, void* connection);
// block is a std::function<void(const void*)>.
void qmi_Client_setHandler_dict(const kestros::qmi::Client& client, kestros::qmi::Client::Event event, void* block);
// block is a std::function<void(kestros::dispatch::Group*)>.
void qmi_Client_setHandler_group(const kestros::qmi::Client& client, kestros::qmi::Client::Event event, void* block);
}  // namespace CXO_QMIClientWrapper
