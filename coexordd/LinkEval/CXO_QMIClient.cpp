/*
 * Builds a NAS client on its own serial queue and turns its signal indications into serving-cell
 * values. init creates and starts the client; its started event sends the two registration
 * requests, installs the indication handler and raises the running flag. Each indication is read
 * in handleSigInfo, converted to doubles and passed in a block to the hand-over queue, where the
 * cellular holder is written. The hooks supply that queue, the holder and the message entry, so
 * the class itself does not name the manager outside handoverManager.
 */
#include "coexordd/LinkEval/CXO_QMIClient.h"

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/LinkEval/CXO_FNKService.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "kestros/plist/Value.h"
#include "kestros/qmi/Nas.h"

using kestros::dispatch::Queue;
using kestros::plist::Value;
namespace qmi = kestros::qmi;
namespace nas = kestros::qmi::nas;
namespace tlv = kestros::qmi::nas::tlv;

// Each hook looks up the singleton when it is called, not when the hooks are made, so building or
// copying them does not touch the manager.
CXO_QMIClientHooks CXO_QMIClientHooks::handoverManager() {
    CXO_QMIClientHooks h;
    h.fnkService = []() -> std::shared_ptr<CXO_FNKService> {
        return CXO_HandoverManager::CXO_HandoverManagerSingleton()->getFNKService();
    };
    h.handoverQueue = [] { return CXO_HandoverManager::CXO_HandoverManagerSingleton()->getQueue(); };
    h.updateControllerState = [](const Value& message) {
        CXO_HandoverManager::CXO_HandoverManagerSingleton()->updateControllerState(message);
    };
    return h;
}

CXO_QMIClient::CXO_QMIClient(CXO_QMIClientHooks hooks) : mHooks(std::move(hooks)) {}

std::shared_ptr<CXO_QMIClient> CXO_QMIClient::init(CXO_QMIClientHooks hooks) {
    // The object must be owned by a shared_ptr before initNewClient runs: until then
    // weak_from_this gives an empty pointer, and the event handlers would do nothing.
    std::shared_ptr<CXO_QMIClient> self(new CXO_QMIClient(std::move(hooks)));
    self->mQueue = Queue::createSerial(kQueueLabel);
    // A queue is required further on, because qmi_Client_create returns null when it is given
    // none.
    if (!self->mQueue) {
        CXN_Logging::logLevel(IRAT_Error, "failed to create the QMI client queue, use main_queue instead.");
        self->mQueue = Queue::main();
    }
    // The flag starts false and only the client's events change it: clearing it here, after the
    // start, could land after the started event on the client's queue and hide a running client.
    self->initNewClient();
    return self;
}

// By now the weak references in the event handlers have expired, so a stopped event caused by this
// stop finds no instance and reports no status to the cellular holder.
CXO_QMIClient::~CXO_QMIClient() {
    mQueue.reset();
    if (mClient) {
        stop();
        mClient.reset();
    }
}

void CXO_QMIClient::initNewClient() {
    mClient = CXO_QMIClientWrapper::qmi_Client_create(kClientName, qmi::kServiceNas, mQueue.get(), kEndpointName,
                                                      nullptr);
    // A failed creation is not fatal: init still returns an object, whose start, stop and request
    // methods do nothing while mClient is null and which keeps reporting not running.
    if (!mClient) {
        CXN_Logging::logLevel(IRAT_Error, "failed to create QMI client");
        return;
    }
    CXN_Logging::logLevel(IRAT_TrCellular, "%s, %d: QMI client created. %p\n", "CXO_QMIClient::initNewClient",
                          __LINE__, static_cast<void*>(mClient.get()));
    // The client holds these blocks for its lifetime and this instance owns the client, so they
    // hold the instance weakly: a strong hold would keep both alive for good.
    std::weak_ptr<CXO_QMIClient> weak = weak_from_this();
    // The three handlers are installed before start, so that the started event cannot arrive while
    // nobody listens for it.
    mClient->setHandler(qmi::Client::kEventStarted, std::function<void()>([weak] {
                            if (auto self = weak.lock()) self->started();
                        }));
    mClient->setHandler(qmi::Client::kEventStopped, std::function<void()>([weak] {
                            if (auto self = weak.lock()) self->stopped();
                        }));
    mClient->setHandler(qmi::Client::kEventError, std::function<void()>([weak] {
                            if (auto self = weak.lock()) self->errored();
                        }));
    mClient->start();
}

void CXO_QMIClient::start() {
    if (mClient) mClient->start();
}

void CXO_QMIClient::stop() {
    if (mClient) mClient->stop();
}

// The block holds the instance strongly until it has run, so the last reference may be dropped,
// and the destructor run, on the hand-over queue. Example: if started and stopped both happen
// before that queue gets to work, both blocks report false.
void CXO_QMIClient::queueClientStatus(std::shared_ptr<CXO_FNKService> fnk) {
    auto queue = mHooks.handoverQueue ? mHooks.handoverQueue() : nullptr;
    if (!queue) return;
    // The value is read when the block runs, not when it is queued.
    queue->async([fnk = std::move(fnk), self = shared_from_this()] {
        if (fnk) fnk->setQMIClientStatus(self->qmiClientRunning());
    });
}

// Runs on each started event, so a restarted client sends its registrations again. The flag goes
// up once the requests are issued; their replies come separately and do not affect it.
void CXO_QMIClient::started() {
    auto fnk = mHooks.fnkService ? mHooks.fnkService() : nullptr;
    CXN_Logging::logLevel(IRAT_TrCellular, "QMI client started.\n");
    registerSigInfoInd();
    CXN_Logging::logLevel(IRAT_TrCellular, "QMI client register sig info.\n");
    mQmiClientRunning = true;
    queueClientStatus(std::move(fnk));
}

void CXO_QMIClient::stopped() {
    auto fnk = mHooks.fnkService ? mHooks.fnkService() : nullptr;
    CXN_Logging::logLevel(IRAT_TrCellular, "QMI client stopped.\n");
    mQmiClientRunning = false;
    queueClientStatus(std::move(fnk));
}

// Leaves the running flag unchanged; started and stopped are what move it.
void CXO_QMIClient::errored() { CXN_Logging::logLevel(IRAT_TrCellular, "QMI client errored/crashed?!.\n"); }

void CXO_QMIClient::registerSigInfoInd() {
    sendNasIndicationRegister();
    sendNasConfigSigInfo2Request();
    setHandlerNasSigInfoInd();
}

void CXO_QMIClient::sendNasIndicationRegister() {
    if (!mClient) return;
    qmi::MutableMessageBase request(nas::kIndicationRegister);
    request.setTlv<tlv::SigInfoEvents>(0x19, [](tlv::SigInfoEvents& v) { v.on = true; });
    // The reply callback captures nothing, so it does not depend on this instance still existing.
    // A refusal is logged and the request is not repeated.
    qmi::Client::SendProxy(*mClient, request).callback([](const qmi::MessageBase& reply) {
        if (reply.error() != 0)
            CXN_Logging::logLevel(IRAT_Error, "failed to set NAS Indication Register. Error %d %s", reply.error(),
                                  qmi::asString(reply.error()).c_str());
        else
            CXN_Logging::logLevel(IRAT_TrCellular, "set NAS Indication Register successful.");
    });
}

namespace {

template <class List>
void fill(qmi::MutableMessageBase& request, uint8_t id, std::initializer_list<int16_t> values) {
    request.setTlv<List>(id, [&](List& list) {
        for (int16_t v : values) list.append(v);
    });
}

}  // namespace

void CXO_QMIClient::sendNasConfigSigInfo2Request() {
    if (!mClient) return;
    qmi::MutableMessageBase request(nas::kConfigSigInfo2);
    // RSSI and RSRP in tenths of a dBm, SNR and RSRQ in tenths of a dB, Ec/Io in the baseband's unit.
    fill<tlv::LteRssiThresholdList>(request, 0x22, {-1000, -150});
    fill<tlv::LteSnrThresholdList>(request, 0x24, {0, 50, 100, 250});
    fill<tlv::LteRsrqThresholdList>(request, 0x26, {-150, -50});
    // Seven steps from -130 to -80 dBm: 10 dB apart up to -90 dBm, then 5 dB apart.
    fill<tlv::LteRsrpThresholdList>(request, 0x28, {-1300, -1200, -1100, -1000, -900, -850, -800});
    fill<tlv::WcdmaRssiThresholdList>(request, 0x1E, {-1000, -150});
    fill<tlv::WcdmaEcioThresholdList>(request, 0x20, {250, 200, 150, 100, 28, 24});
    request.setTlv<tlv::LinkQualityIndicator>(0xA0, [](tlv::LinkQualityIndicator& v) { v.on = true; });
    qmi::Client::SendProxy(*mClient, request).callback([](const qmi::MessageBase& reply) {
        if (reply.error() != 0)
            CXN_Logging::logLevel(IRAT_Error, "failed to set NAS Config Info2. Error %d %s", reply.error(),
                                  qmi::asString(reply.error()).c_str());
        else
            CXN_Logging::logLevel(IRAT_TrCellular, "set NAS Config Info2 successful.");
    });
}

namespace {

// Handles the LTE and WCDMA parts independently; one indication may carry either. Without a queue
// the values are logged but not stored, and without a holder the block logs zeros.
void handleSigInfo(const qmi::MessageBase& indication, const std::shared_ptr<CXO_FNKService>& fnk,
                   const kestros::dispatch::QueuePtr& queue) {
    const bool lte = nas::readLteSigInfo(indication, [&](const tlv::LteSigInfo& s) {
        CXN_Logging::logLevel(IRAT_TrCellular, "received QMI LTE SigInfo rssi %d snr %d rsrq %d rsrp %d", s.rssi,
                              s.snr / 10, s.rsrq, s.rsrp);
        // SNR arrives in tenths, so 57 is stored as 5.7, while the integer division in the log
        // line above shows 5. The values are copied because the block runs later, when the
        // reference s may no longer be valid.
        const double rssi = s.rssi, rsrp = s.rsrp, rsrq = s.rsrq, snr = s.snr / 10.0;
        if (!queue) return;
        queue->async([fnk, rssi, rsrp, rsrq, snr] {
            if (fnk) {
                fnk->setServingCellRSSI(rssi);
                fnk->setServingCellRSRP(rsrp);
                fnk->setServingCellRSRQ(rsrq);
                fnk->setServingCellSNR(snr);
            }
            CXN_Logging::logLevel(IRAT_TrCellular, "rssi %.2f snr %.2f rsrq %.2f rsrp %.2f",
                                  fnk ? fnk->getServingCellRSSI() : 0.0, fnk ? fnk->getServingCellSNR() : 0.0,
                                  fnk ? fnk->getServingCellRSRQ() : 0.0, fnk ? fnk->getServingCellRSRP() : 0.0);
        });
    });
    if (!lte) CXN_Logging::logLevel(IRAT_TrCellular, "received indication w/o LTE sig info.");

    const bool wcdma = nas::readWcdmaSigInfo(indication, [&](const tlv::WcdmaSigInfo& s) {
        CXN_Logging::logLevel(IRAT_TrCellular, "received QMI WCDMA SigInfo rssi %d ECIO %d", s.rssi,
                              (-1 * s.ecio) / 2);
        const double rssi = s.rssi;
        // The raw Ec/Io counts half decibels below zero: 13 becomes -6.5, which the integer log
        // line shows as -6. RSCP is RSSI plus Ec/Io, so with an RSSI of -70 it comes to -76.5.
        const double ecio = -1.0 * s.ecio / 2.0;
        const double rscp = rssi + ecio;
        if (!queue) return;
        queue->async([fnk, rssi, ecio, rscp] {
            if (fnk) {
                fnk->setServingCellRSSI(rssi);
                fnk->setServingCellECIO(ecio);
                fnk->setServingCellRSCP(rscp);
            }
            CXN_Logging::logLevel(IRAT_TrCellular, "rssi %.2f ecio %.2f, rscp %.2f",
                                  fnk ? fnk->getServingCellRSSI() : 0.0, fnk ? fnk->getServingCellECIO() : 0.0,
                                  fnk ? fnk->getServingCellRSCP() : 0.0);
        });
    });
    if (!wcdma) CXN_Logging::logLevel(IRAT_TrCellular, "received indication w/o WCMDA sig info.");
}

}  // namespace

// The holder is looked up once and kept by the handler, while the hand-over queue is asked for at
// every indication. The message to the manager goes out even when there is no client to attach a
// handler to.
void CXO_QMIClient::setHandlerNasSigInfoInd() {
    auto fnk = mHooks.fnkService ? mHooks.fnkService() : nullptr;
    if (mClient) {
        qmi::setIndHandler(*mClient, nas::kSigInfoIndication,
                           [fnk, queueOf = mHooks.handoverQueue](const qmi::MessageBase& indication) {
                               handleSigInfo(indication, fnk, queueOf ? queueOf() : nullptr);
                           });
    }
    Value message = Value::dictionary({{"kMessageId", Value(kCellularLinkQualityMessage)},
                                       {"kMessageArgs", Value::dictionary({})}});
    if (mHooks.updateControllerState) mHooks.updateControllerState(message);
}

void CXO_QMIClient::querySignalSinr() {
    if (!mClient) return;
    qmi::MutableMessageBase request(nas::kEventReport);
    request.getTlv<tlv::RssiIndicator>(0x13).report = 0;
    request.getTlv<tlv::EcioIndicator>(0x14).report = 0;
    request.getTlv<tlv::IoIndicator>(0x15).report = 0;
    request.setTlv<tlv::SinrIndicator>(0x16, [](tlv::SinrIndicator& v) {
        v.report = 1;
        v.delta = 1;
    });
    request.getTlv<tlv::RsrqIndicator>(0x18).report = 0;
    request.getTlv<tlv::LteSnrIndicator>(0x1B).report = 0;
    request.getTlv<tlv::RsrpIndicator>(0x1C).report = 0;
    // The callback reads the error code and nothing else, so success here means the report
    // settings were accepted; no SINR value is taken from the reply.
    qmi::Client::SendProxy(*mClient, request).callback([](const qmi::MessageBase& reply) {
        if (reply.error() != 0)
            CXN_Logging::logLevel(IRAT_Error, "failed to query SINR. Error %d %s", reply.error(),
                                  qmi::asString(reply.error()).c_str());
        else
            CXN_Logging::logLevel(IRAT_TrCellular, "query SINR successful.");
    });
}

namespace CXO_QMIClientWrapper {

// The untyped queue must really point to a Queue owned by a shared_ptr: the cast checks nothing,
// and shared_from_this needs an existing owner to share with.
std::shared_ptr<qmi::Client> qmi_Client_create(const std::string& name, qmi::ServiceType service, void* queue,
                                               const std::string& secondName, void* connection) {
    (void)connection;  // the library has no use for it here
    auto* q = static_cast<Queue*>(queue);
    if (!q) return nullptr;
    return qmi::Client::create(name, service, q->shared_from_this(), secondName);
}

// The function behind block is copied, so the caller keeps ownership and may destroy it after the
// call. A null block installs an empty function. The const_cast requires that the client object
// was not itself created const.
void qmi_Client_setHandler_dict(const qmi::Client& client, qmi::Client::Event event, void* block) {
    auto* b = static_cast<std::function<void(const void*)>*>(block);
    const_cast<qmi::Client&>(client).setHandler(event, b ? *b : std::function<void(const void*)>());
}

// Differs from the dict variant in the function type alone. The void pointer hides that type, so
// passing a block made for the other variant is undefined behaviour that the compiler cannot
// report.
void qmi_Client_setHandler_group(const qmi::Client& client, qmi::Client::Event event, void* block) {
    auto* b = static_cast<std::function<void(kestros::dispatch::Group*)>*>(block);
    const_cast<qmi::Client&>(client).setHandler(event, b ? *b : std::function<void(kestros::dispatch::Group*)>());
}

}  // namespace CXO_QMIClientWrapper
