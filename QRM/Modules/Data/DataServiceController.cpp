/*
 * Runs the packet-data service: it owns one connection object per connection type and the driver
 * of the tunnelled contexts, and caches the state of both. Requests that change something are
 * posted to one serial queue, while many getters answer from tables kept under stateMutex_ and so
 * need not wait for that queue. Those tables are refreshed by the availability recalculation,
 * which asks the connections, stores their answers and then publishes events. Recalculations bail
 * out until a radio module is reported or activation forces that flag. QoS slots and the wait for
 * non-asserted contexts have locks of their own. Shutdown raises a flag that makes ordinary queued
 * blocks drop out, waits for active contexts or a timer, and tears down once.
 */
#include "QRM/Modules/Data/DataServiceController.h"
#include "QRM/Modules/Data/DataCollocation.h"
#include "QRM/Modules/Data/DataiRatController.h"
#include "QRM/Modules/Data/OMADMAPNStorage.h"

#include <algorithm>
#include <cfloat>

#include "QRM/Modules/CallModule/CallState.h"
#include "QRM/Modules/Data/CellProfile.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataNotificationDispatch.h"
#include "QRM/Modules/Data/OMADMAPNStorage.h"
#include "QRM/Modules/Data/PDPContexts.h"
#include "QRM/Modules/Data/WiFiDataPath.h"
#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierServices/SubscriberIDModel.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PacketDataSupport.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/base/Singleton.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/fku/RestModule.h"

// QRMError.h's codes clash with the collocation's result names, so only the printer is declared.
std::string getQRMErrorName(uint32_t code);

namespace {

using namespace kestros::qpc;

const char* yesNo(bool v) { return v ? "true" : "false"; }

std::mutex gControllerMutex;
// Set by startDataService, handed out by copyDataServiceController and dropped by the singleton
// reset, in each case under the mutex. Readers get their own shared pointer, so a controller they
// hold outlives the reset. It is null before the first start and after a reset.
std::shared_ptr<DataServiceController> gController;

constexpr int32_t kAvailabilityClientEvent = 157;

}  // namespace

// Logs before it hands over to qrmAssertionFailure, so the condition and text are in the log even
// if that call does not return.
void dataServiceAssertionFailure(const fku::StaticLogger& log, const char* condition, const char* text, int line) {
    // The report names the controller's source as the radio stack's tree has it.
    static constexpr const char* kSource = "QRM/Modules/Data/Source/DataServiceController";
    log.logf(fku::level::kError, "\n**********\n   ASSERT %s\n %s\n at %s:%d\n**********", condition, text, kSource, line);
    qrmAssertionFailure(condition, kSource, line);
}

std::shared_ptr<DataServiceController> copyDataServiceController() {
    std::lock_guard<std::mutex> lock(gControllerMutex);
    return gController;
}

// The count is clamped at 0 because it sizes the context cache through size_t, where -1 would
// become a huge number. No shared pointer owns the object yet, so weak_from_this is still empty
// and a block given to enqueue from here would be dropped; event subscription and activation
// therefore wait for createWithParameters.
DataServiceController::DataServiceController(int32_t contextCount)
    : contextCount_(std::max<int32_t>(contextCount, 0)),
      queue_(kestros::dispatch::Queue::createSerial("com.quillon.telvane.data")) {
    fku::StaticLogger log = logger("DataServiceController");
    // One collocation per context index, made once per process; the contexts join theirs.
    fillDataCollocationRegistry(contextCount_, getProductCapabilities().fHasBaseband, queue_);
    // The position in connections_ is the connection type, and lookups index it directly. Each
    // type must therefore get an entry, in this order, even when creation yields null. The
    // availability table and the connection cache use the same index.
    for (int32_t t = 0; t < kDataConnectionTotal; ++t) {
        log.logf(fku::level::kInfo, "created service %s", getDataConnectionTypeName(t));
        connections_.push_back(createDataConnection(this, static_cast<DataConnectionType>(t)));
    }
    // Nothing is offered until the first recalculation has asked each connection: a client that
    // asks during start-up must not be told of services that cannot be brought up.
    availability_.assign(kDataConnectionTotal, DataConnectionAvailability{false, kDataErrorNoSettings});
    connectionCache_.assign(kDataConnectionTotal, ConnectionRecord{});
    contextCache_.assign(static_cast<size_t>(contextCount_), ContextRecord{});
    techDriver_ = std::make_unique<TechDataDriver>(*this, contextCount_);
    policyController_ = iWLANPolicyInterface::instance();
    // A call that is already up when the data service starts counts from the start.
    isInCall_ = callList::model::CallState::instance().isCallActive();
    log.logf(fku::level::kInfo, "<%p> created", static_cast<void*>(this));
}

DataServiceController::~DataServiceController() {
    // The handlers hold only weak references, which can no longer be locked at this point.
    // Disconnecting takes the subscriptions themselves off the events, which live longer than this
    // controller.
    for (auto& c : eventConnections_) c.disconnect();
    // The connections unregister from settings the driver still holds.
    connections_.clear();
    techDriver_.reset();
}

std::shared_ptr<DataServiceController> DataServiceController::createWithParameters(ServiceManager* serviceManager) {
    makeStaticLogger("data").logf(fku::level::kInfo, "%s:%s: creating without transport", "DATA:ServiceInterface",
                                  "createWithParameters");
    auto controller = std::make_shared<DataServiceController>(getProductCapabilities().fPdpContextCount);
    // Possible only now that a shared pointer owns the controller: the handlers take
    // weak_from_this, which would have been empty in the constructor. It also has to come before
    // activation, because activation fires the recalculation event that one of these handlers
    // receives.
    controller->subscribeEvents();
    // The subscriber identity follows each carrier-bundle set-up; made now, it hears the first.
    (void)SubscriberIDModel::instance();
    if (serviceManager) {
        // Activated when the daemon boots its services: the client server runs by then, so the
        // first availability event reaches the clients that are already waiting.
        serviceManager->addService(std::make_unique<ServiceManager::FullService<DataServiceController>>(
            controller, std::vector<ShutdownStage>{kQpcServices}, kName));
    } else {
        controller->activateController();
    }
    return controller;
}

namespace {

// A missing answer and one that is not a string both give empty text, so callers can compare the
// result directly.
std::string deviceText(const char* key) {
    std::optional<kestros::plist::Value> v = kestros::device::copyAnswer(key);
    return v && v->isString() ? v->stringValue() : std::string();
}

// Nothing in the radio stack fills the product record on this device yet; without it the data
// service would have no packet-data context at all. A wrist device without a baseband takes the
// wrist entry.
void ensureProductCapabilities() {
    // The record is changed in place, and createWithParameters reads the context count from it.
    // This has to run before the controller is made, as the controller's tables are sized once, in
    // its constructor.
    ProductCapabilities& caps = getProductCapabilities();
    if (caps.fPdpContextCount > 0) return;
    std::optional<kestros::plist::Value> baseband = kestros::device::copyAnswer("HasBaseband");
    // Only an explicit boolean false counts as having no baseband. If the answer is missing or of
    // another type the record stays as it is, and with a count of 0 the controller starts without
    // contexts.
    if (deviceText("DeviceClass") != "Watch" || !baseband || !baseband->isBool() || baseband->boolValue()) return;
    fillProductCapabilities(caps, kProductWristFirst, deviceText("HWModelStr"), deviceText("ProductType"));
    makeStaticLogger("data").logf(fku::level::kInfo, "product not identified; using the wrist entry (%d contexts)",
                                  caps.fPdpContextCount);
}

}  // namespace

void startDataService() {
    ensureProductCapabilities();
    auto controller = DataServiceController::createWithParameters(ServiceManager::instance().get());
    {
        // The lock covers just the assignment. The calls further down run without it, so code they
        // reach may use copyDataServiceController.
        std::lock_guard<std::mutex> lock(gControllerMutex);
        gController = controller;
    }
    static std::once_flag once;
    // The reset handler is registered once, however often the service is started. It clears
    // whatever gController holds when it runs, so a controller started later is covered by the
    // same registration.
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard<std::mutex> lock(gControllerMutex);
            gController.reset();
        });
    });
    setSharedDataService(controller);
    // This is the overload without a token: it starts the notification dispatch and queues
    // subscribeEvents_sync. Activation belongs to the overload with a token, or has already been
    // queued by createWithParameters when there is no service manager.
    controller->bootstrap();
    startLinkPreference(controller->getQueue());
    const ProductCapabilities& caps = getProductCapabilities();
    fillDataCollocationRegistry(caps.fPdpContextCount, caps.fHasBaseband, controller->getQueue());
}

// Posts a block to the serial queue and returns without waiting. The block runs only if the
// controller still exists, and the locked reference keeps it alive until the block returns, which
// is why blocks may capture a plain this. The shutdown flag is read when the block's turn comes,
// not when it is posted, so work queued just before a shutdown is dropped as well. Pass
// evenWhenShuttingDown for work that must still happen then.
void DataServiceController::enqueue(std::function<void()> block, bool evenWhenShuttingDown) {
    std::weak_ptr<DataServiceController> weak = weak_from_this();
    queue_->async([weak, block = std::move(block), evenWhenShuttingDown] {
        auto self = weak.lock();
        if (!self || (!evenWhenShuttingDown && self->shuttingDown_.load())) return;
        block();
    });
}

void DataServiceController::subscribeEvents() {
    // These handlers only pass the event on to the queue, whichever thread fires it. They hold the
    // controller weakly because the subscriptions are stored in the controller itself; a strong
    // reference would form a cycle and it would not be destroyed.
    std::weak_ptr<DataServiceController> weak = weak_from_this();
    // The reason text is copied at once: a queued copy of the pointer could outlive its string.
    eventConnections_.push_back(event::data::recalculateConnectionAvailability.connect([weak](bool force, const char* why) {
        std::string reason = why ? why : "";
        if (auto self = weak.lock()) {
            // The block gets the raw pointer, not the shared one, so waiting in the queue does not
            // prolong the controller's life. enqueue locks it again before the block runs.
            self->enqueue([self = self.get(), force, reason] { self->recalculateConnectionAvailability(force, reason); });
        }
    }));
    eventConnections_.push_back(event::data::iRatChange.connect([weak](int32_t app, int32_t link, int32_t code) {
        if (auto self = weak.lock()) {
            self->enqueue([self = self.get(), app, link, code] { self->iRatChanged(app, link, code); });
        }
    }));
    eventConnections_.push_back(event::data::TechPolicyChanged.connect([weak](uint32_t mask, bool enabled) {
        if (auto self = weak.lock()) {
            self->enqueue([self = self.get(), mask, enabled] { self->iWLanPolicyChanged(mask, enabled); });
        }
    }));
    eventConnections_.push_back(event::radiomodule::moduleCreated.connect([weak] {
        if (auto self = weak.lock()) self->enqueue([self = self.get()] { self->handleRadioModuleCreated(); });
    }));
    subscribeRadioEvents();
    bindPropertySinks();
}

void DataServiceController::activateController() {
    enqueue([this] {
        fku::StaticLogger log = logger("activateController_sync");
        // The settings come first because the recalculation fired at the end asks the connections
        // whether they can activate, and that answer should rest on refreshed settings.
        techDriver_->refreshAllDataSettings(DataSettingsUpdateReason::kInitializeController);
        getPolicyController()->start();
        activated_ = true;
        // The module-created event may have been fired before anyone listened. Without forcing the
        // flag, recalculations would go on bailing out and clients would not hear of any service.
        if (!radioModuleCreated_) {
            log.log(fku::level::kInfo, "ERRR: Forcing fRadioModuleCreated to be true. Looks like we missed it somehow");
            radioModuleCreated_ = true;
        }
        // Fired as an event rather than called: the handler from subscribeEvents queues the
        // recalculation, so it runs after this block has finished.
        event::data::recalculateConnectionAvailability.fire(true, "DataServiceController activation");
    });
}

// Relies on the queue being serial. The empty block is queued behind the activation, and its copy
// of the token goes away when the block is destroyed.
void DataServiceController::bootstrap(kestros::dispatch::Group::Token token) {
    activateController();
    // Held until the activation ran.
    queue_->async([token] {});
}

void DataServiceController::handleRadioModuleCreated() {
    logger("handleRadioModuleCreated_sync").log(fku::level::kInfo, "setting fRadioModuleCreated to true");
    // The flag has to be set before the event is fired, because the recalculation it leads to
    // checks the flag first.
    radioModuleCreated_ = true;
    event::data::recalculateConnectionAvailability.fire(true, "fRadioModuleCreated is true");
    refreshInterfaceAvailability_sync();
}

bool DataServiceController::bootstrap() {
    DataNotificationDispatch::instance().start();
    std::weak_ptr<DataServiceController> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->subscribeEvents_sync();
    });
    return true;
}

void DataServiceController::shutdownNotificationDispatch() { DataNotificationDispatch::instance().stop(); }

// Gives null both for a type out of range and for a type whose connection could not be made. The
// pointer stays owned by connections_ and must not be kept beyond the controller's life.
DataConnection* DataServiceController::getConnection_sync(DataConnectionType type) const {
    return type >= 0 && type < kDataConnectionTotal ? connections_[static_cast<size_t>(type)].get() : nullptr;
}

// Logs an unknown mask under the caller's method name and returns null, the same result as for a
// missing connection, so callers need only one check.
DataConnection* DataServiceController::connectionFor(uint32_t mask, const char* method) const {
    std::optional<DataConnectionType> type = connectionTypeFromMask(mask);
    if (!type) {
        logger(method).log(fku::level::kInfo, "Wrong Connection type");
        return nullptr;
    }
    return getConnection_sync(*type);
}

// Keeps two failures apart: -1 means there is no connection object, -2 that the connection exists
// but has no context. A context id of 3 is returned as 3. Callers that just need a usable context
// test for a negative value.
int32_t DataServiceController::getIdByConnection_sync(DataConnectionType type) const {
    DataConnection* c = getConnection_sync(type);
    if (!c) {
        logger("getIdByConnection_sync").logf(fku::level::kInfo, "no connection %s", getDataConnectionTypeName(type));
        return -1;
    }
    const int32_t id = c->getPdpId();
    return id == -1 ? -2 : id;
}

// Only the two real context types are passed on. kDataContextUnknown gives false without asking
// the connection.
bool DataServiceController::isContextConfiguredByConnection_sync(DataConnectionType type,
                                                                 DataContextType contextType) const {
    DataConnection* c = getConnection_sync(type);
    if (!c) {
        logger("isContextConfiguredByConnection_sync")
            .logf(fku::level::kInfo, "no connection %s", getDataConnectionTypeName(type));
        return false;
    }
    return (contextType == kDataContextBB || contextType == kDataContextTech) && c->hasSettingsForContextType(contextType);
}

// Asks the connection itself and so belongs on the queue. getActiveByMask is the counterpart for
// other threads; it answers from the cache, as of the last recalculation.
bool DataServiceController::getActiveByMask_sync(uint32_t mask) const {
    std::optional<DataConnectionType> type = connectionTypeFromMask(mask);
    if (!type) {
        logger("getActiveByMask_sync").log(fku::level::kInfo, "Wrong Connection type");
        return false;
    }
    DataConnection* c = getConnection_sync(*type);
    if (!c) {
        logger("getActiveByMask_sync").logf(fku::level::kInfo, "no connection %s", getDataConnectionTypeName(*type));
        return false;
    }
    return c->isActive();
}

// ---- availability and caches ----

bool DataServiceController::recalculateConnectionAvailability(bool force, const std::string& reason) {
    // Works in three stages: ask the connections without the lock, store the answers and refresh
    // the cache under it, then inform agents and listeners from a copy. It is meant for the queue,
    // where no second recalculation can run in between. The result is true when an event was
    // published; with force set, that happens even if nothing changed.
    fku::StaticLogger log = logger("recalculateConnectionAvailability");
    if (shuttingDown_.load() || !radioModuleCreated_) {
        log.logf(fku::level::kInfo, "fRadioModuleCreated is false, bailing for now (%s)", reason.c_str());
        return false;
    }
    // The connections are asked before the lock is taken: a connection that queries the
    // controller from its check must not find the lock held.
    std::vector<DataConnectionAvailability> fresh(kDataConnectionTotal);
    for (int32_t t = 0; t < kDataConnectionTotal; ++t) {
        DataConnection* c = connections_[static_cast<size_t>(t)].get();
        const int32_t code = c ? c->canActivate(false) : kDataErrorNoSettings;
        fresh[static_cast<size_t>(t)] = {c != nullptr && code == 0, code};
    }
    bool reasonChanged = false, availabilityChanged = false;
    std::vector<DataConnectionAvailability> copy;
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        // The first run is forced so that listeners and clients get an initial report. If no
        // connection had settings, the new table would equal the one from the constructor, and the
        // comparison alone would keep the service silent.
        if (firstRecalculation_) {
            firstRecalculation_ = false;
            force = true;
        }
        for (size_t t = 0; t < fresh.size(); ++t) {
            if (fresh[t].reason != availability_[t].reason) reasonChanged = true;
            if (fresh[t].available != availability_[t].available) availabilityChanged = true;
        }
        availability_ = fresh;
        copy = availability_;
        // Refreshed under the same lock as the availability table, so another thread does not see
        // new availability next to old connection state.
        updateStateCache_locked();
    }
    // The agents hear each connection's state once the lock is gone: they call into the
    // network stack.
    for (size_t t = 0; t < copy.size(); ++t) {
        if (DataConnection* c = connections_[t].get()) c->updateNetworkAgent(c->isActivePosted(), copy[t].available);
    }
    bool result = false;
    // Two levels of news. If a connection stays unavailable but its code goes from 5 to 7, only
    // the reason has changed: listeners inside the process get the event, clients do not. If it
    // becomes available, or the run is forced, clients are notified too.
    if (force || reasonChanged || availabilityChanged) {
        std::string text = "Internal event: ";
        // Builds one log line with a letter for each connection, t or f, and the code in brackets.
        // A first connection that is available and a second one refused with code 5 end in "t(0)"
        // and "f(5)".
        for (size_t t = 0; t < copy.size(); ++t) {
            text += (t ? ", " : "");
            text += getDataConnectionTypeLetter(static_cast<int32_t>(t));
            text += copy[t].available ? "t(" : "f(";
            text += std::to_string(copy[t].reason) + ")";
        }
        log.logf(fku::level::kInfo, "%s due to %s", text.c_str(), reason.c_str());
        event::data::connectionAvailability.fire(false, copy);
        if (force || availabilityChanged) {
            log.logf(fku::level::kInfo, "sending FNK event due to %s", reason.c_str());
            sendAvailabilityEvent(copy);
        } else {
            log.logf(fku::level::kInfo, "availability not changed due to %s", reason.c_str());
        }
        result = true;
    } else {
        log.logf(fku::level::kInfo, "nothing changed due to %s", reason.c_str());
    }
    // Runs on every completed recalculation, also when nothing changed, and only after the events
    // have gone out, so a connection's follow-up starts from published state.
    for (auto& c : connections_) {
        if (c) c->availabilityFollowUp();
    }
    return result;
}

// Sends the full list of available services and not the difference from the last event. A service
// that is missing from the array is unavailable, and an empty array means that none is available.
void DataServiceController::sendAvailabilityEvent(const std::vector<DataConnectionAvailability>& table) {
    qpc_object_t services = qpc_array_create();
    for (size_t t = 0; t < table.size(); ++t) {
        if (table[t].available) {
            qpc_array_append_value(services, qpc_string_create(getDataConnectionServiceTypeText(static_cast<int32_t>(t))));
        }
    }
    qpc_object_t dict = qpc_dictionary_create();
    qpc_dictionary_set_value(dict, "kFNKRegistrationDataConnectionServices", services);
    TVNQpcServer::sendNotification(kAvailabilityClientEvent, dict, qpc_object_t{});
}

// The caller must hold stateMutex_. It is a plain mutex, so nothing called from here may use the
// getters that lock it, or the thread would block on itself; that holds for the connection and
// context methods below as well. Contexts are handled first, then connections, then the status
// words of the collocations.
void DataServiceController::updateStateCache_locked() {
    fku::StaticLogger log = logger("updateStateCache_sync");
    stateCacheUpdatePending_ = false;
    if (!radioModuleCreated_) {
        log.log(fku::level::kInfo, "fRadioModuleCreated is false, bailing for now");
        return;
    }
    for (int32_t pdp = 0; pdp < contextCount_; ++pdp) {
        TechDataContext* context = techDriver_->getContext(pdp);
        ContextRecord& record = contextCache_[static_cast<size_t>(pdp)];
        if (!context) continue;
        const DataProtocolFamily active = context->getActiveFamilies();
        const DataProtocolFamily available = context->getAvailableFamilies();
        const bool up = context->getDataContextState() == kDataContextStateActive;
        if (active == record.familyActive && available == record.familyAvailable && up == record.active) continue;
        // Fields are set one by one because the same record also carries the status words, which
        // updateContextStatusCache_locked maintains. Replacing the whole record would erase them
        // and make them look changed.
        record.familyActive = active;
        record.familyAvailable = available;
        record.active = up;
        log.logf(fku::level::kInfo, "Context %d: familyActive=%s(%d), familyAvailable=%s(%d), active=%s", pdp,
                 getDataProtocolFamilyName(active), active, getDataProtocolFamilyName(available), available, yesNo(up));
    }
    bool changed = false;
    for (int32_t t = 0; t < kDataConnectionTotal; ++t) {
        DataConnection* c = connections_[static_cast<size_t>(t)].get();
        // Starts from defaults, so a type without a connection object is compared and cached as an
        // empty record instead of keeping old values.
        ConnectionRecord r;
        if (c) {
            r.idByMask = getIdByConnection_sync(static_cast<DataConnectionType>(t));
            // The override is asked for only when there is no context id, whether the object has
            // none or the lookup failed. A real id is kept as it is.
            if (r.idByMask == -1 || r.idByMask == -2) c->getStateOverride(r.idByMask);
            r.configured[kDataContextBB] = isContextConfiguredByConnection_sync(static_cast<DataConnectionType>(t), kDataContextBB);
            r.configured[kDataContextTech] =
                isContextConfiguredByConnection_sync(static_cast<DataConnectionType>(t), kDataContextTech);
            // The kind decides whether its state counts while cellular data is off.
            int32_t id = -1;
            DataContextType over = kDataContextUnknown;
            c->getActivationInfo(id, r.active, isCellularDataEnabled(), over);
            // An id and a transport are kept only for an active connection. If getActivationInfo
            // reports id 2 but not active, the cache holds -1 and kDataContextUnknown, so readers
            // of id cannot take it for a context in use.
            r.id = r.active ? id : -1;
            r.activeOver = r.active ? over : kDataContextUnknown;
            r.activeByMask = c->isActive();
            r.networkActive = c->isActivePosted();
            r.transportType = c->getCurrentTransportType();
            r.currentInterface = c->getInterfaceName(true);
            r.waitForBringUp = c->waitsForBringUpComplete();
        }
        ConnectionRecord& cached = connectionCache_[static_cast<size_t>(t)];
        // The whole record is compared, so a change in any of the fields the comparison covers is
        // logged and counts towards the event below. Unchanged connections produce no log lines.
        if (!(cached == r)) {
            changed = true;
            log.logf(fku::level::kInfo,
                     "%s: idByMask=%d, configuredByMask[BB]=%s, configuredByMask[iW]=%s, activeByMask=%s, networkActive=%s, activeOver=%s",
                     getDataConnectionTypeName(t), r.idByMask, yesNo(r.configured[0]), yesNo(r.configured[1]),
                     yesNo(r.activeByMask), yesNo(r.networkActive), getDataContextTypeName(r.activeOver));
            log.logf(fku::level::kInfo, "    activeAndIdByConnection:  id=%d, active=%s, currentInterface=%s, transportType=%s",
                     r.id, yesNo(r.active), r.currentInterface.c_str(), getDataContextTypeName(r.transportType));
            cached = r;
        }
    }
    // One event covers any number of changed connections. Fired right here, a listener that calls
    // one of the locking getters would block, since this thread still holds stateMutex_.
    if (changed) {
        // Published by the caller's queue once the lock is gone.
        queue_->async([] { event::data::connectionConfigChanged.fire(); });
    }
    updateContextStatusCache_locked();
}

// Needs stateMutex_ held, like its caller. The words come live from each collocation; a context
// without one keeps its previous record.
void DataServiceController::updateContextStatusCache_locked() {
    for (int32_t pdp = 0; pdp < contextCount_; ++pdp) {
        std::shared_ptr<DataCollocationCommon> collocation = getDataCollocation(pdp);
        if (!collocation) continue;
        ContextRecord& record = contextCache_[static_cast<size_t>(pdp)];
        const std::array<int32_t, DataCollocationCommon::kStatusWords> words = collocation->fillDataStatus();
        // No baseband: the radio part is fixed and no indicator override exists, so nine words count.
        std::array<int32_t, 10> status{};
        // The last element of status is not copied and stays 0 from the initialiser. It is still
        // logged, as p9, while the count of 9 tells readers how many words are filled.
        std::copy_n(words.begin(), 9, status.begin());
        const int32_t count = 9;
        // The count is compared along with the words, so a record that held a different number of
        // words is rewritten even if the leading ones agree.
        if (count == record.statusCount && std::equal(status.begin(), status.begin() + count, record.status.begin())) {
            continue;
        }
        record.status = status;
        record.statusCount = count;
        const auto mask = static_cast<uint32_t>(status[5]);
        logger("updateStateCache_sync")
            .logf(fku::level::kInfo,
                  "updateStateCache_sync: pdp_id=%d  pdp=%d state=%d dataAtt=%d ind=%d roam=%d mask=%s(0x%x) tech=%d IPf=%d override=%d p9=%d (num=%d)",
                  pdp, status[0], status[1], status[2], status[3], status[4], ("[" + getConnectionMaskLetters(mask) + "]").c_str(),
                  mask, status[6], status[7], status[8], status[9], count);
    }
}

// Returns a copy, so the caller has one consistent table that later recalculations do not alter.
// Before the first recalculation, the entries read unavailable with kDataErrorNoSettings.
std::vector<DataConnectionAvailability> DataServiceController::getConnectionsAvailability() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return availability_;
}

// The flags are in connection type order, so a caller can index the result by type.
std::vector<bool> DataServiceController::getServiceAvailability() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    std::vector<bool> out;
    for (const auto& a : availability_) out.push_back(a.available);
    return out;
}

// Takes a connection type and not a mask. As the parameter is unsigned, one comparison is enough:
// a caller's -1 arrives as 4294967295 and is refused. The name is the one stored by the last cache
// update and can be empty.
std::string DataServiceController::getNetworkInterfaceByConnection(uint32_t connectionType) {
    if (connectionType >= kDataConnectionTotal) {
        logger("getNetworkInterfaceByConnection")
            .logf(fku::level::kInfo, "Wrong Connection type: %s", getDataConnectionTypeName(static_cast<int32_t>(connectionType)));
        return {};
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    return connectionCache_[connectionType].currentInterface;
}

bool DataServiceController::shouldWaitForBringUpComplete(uint32_t connectionType) {
    if (connectionType >= kDataConnectionTotal) {
        logger("shouldWaitForBringUpComplete")
            .logf(fku::level::kInfo, "Wrong Connection type: %s", getDataConnectionTypeName(static_cast<int32_t>(connectionType)));
        return false;
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    return connectionCache_[connectionType].waitForBringUp;
}

DataContextType DataServiceController::getTransportTypeByConnection(int32_t connectionType) {
    if (connectionType < 0 || connectionType >= kDataConnectionTotal) return kDataContextUnknown;
    std::lock_guard<std::mutex> lock(stateMutex_);
    return connectionCache_[static_cast<size_t>(connectionType)].transportType;
}

bool DataServiceController::getActiveByMask(uint32_t mask) {
    std::optional<DataConnectionType> type = connectionTypeFromMask(mask);
    if (!type) {
        logger("getActiveByMask").log(fku::level::kInfo, "Wrong Connection type");
        return false;
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    return connectionCache_[static_cast<size_t>(*type)].activeByMask;
}

bool DataServiceController::getContextConfiguredByMask(uint32_t mask, DataContextType contextType) {
    std::optional<DataConnectionType> type = connectionTypeFromMask(mask);
    if (!type) {
        logger("getContextConfiguredByMask").log(fku::level::kInfo, "Wrong Connection type");
        return false;
    }
    // This check also protects the array access below: configured is filled for these two context
    // types only, and the type is used directly as its index.
    if (contextType != kDataContextBB && contextType != kDataContextTech) return false;
    std::lock_guard<std::mutex> lock(stateMutex_);
    return connectionCache_[static_cast<size_t>(*type)].configured[contextType];
}

uint32_t DataServiceController::getCachedDormancyMask() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return cachedDormancyMask_;
}

std::string DataServiceController::getCellularInternetInterfaceName() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (connectionCache_.empty()) return {};
    // A tunnel over Wi-Fi is no path to the ePDG: only the cellular interface counts.
    const ConnectionRecord& r = connectionCache_[kDataConnectionInternet];
    // An Internet connection that runs over the tunnel gives an empty name, the same as one
    // without an interface, so callers treat both as having no cellular path.
    return r.transportType == kDataContextBB ? r.currentInterface : std::string();
}

// Reads the cached id, which may still be -1 or -2 as getIdByConnection_sync explains, or the
// override that replaced it. An unknown mask gives -1 as well.
int32_t DataServiceController::getIdByMask(uint32_t mask) {
    std::optional<DataConnectionType> type = connectionTypeFromMask(mask);
    if (!type) {
        logger("getIdByMask").log(fku::level::kInfo, "Wrong Connection type");
        return -1;
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    return connectionCache_[static_cast<size_t>(*type)].idByMask;
}

// The three values are read under one lock and so belong to the same update. For an unknown mask
// nothing is written, so the caller has to initialise the variables it passes in.
void DataServiceController::getActiveAndIdByMask(uint32_t mask, int32_t& contextId, bool& active, int32_t& contextType) {
    std::optional<DataConnectionType> type = connectionTypeFromMask(mask);
    if (!type) {
        logger("getActiveAndIdByMask").log(fku::level::kInfo, "Wrong Connection type");
        return;
    }
    std::lock_guard<std::mutex> lock(stateMutex_);
    const ConnectionRecord& r = connectionCache_[static_cast<size_t>(*type)];
    contextId = r.id;
    active = r.active;
    contextType = r.activeOver;
}

// The range test comes first in the expression and keeps the index within the cache; an unknown id
// simply counts as inactive. The family getters below give 0 for such an id.
bool DataServiceController::getActiveById(int32_t contextId) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return contextId >= 0 && contextId < contextCount_ && contextCache_[static_cast<size_t>(contextId)].active;
}

uint32_t DataServiceController::getActiveFamilyById(int32_t contextId) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (contextId < 0 || contextId >= contextCount_) return 0;
    return static_cast<uint32_t>(contextCache_[static_cast<size_t>(contextId)].familyActive);
}

uint32_t DataServiceController::getAvailableFamilyById(int32_t contextId) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (contextId < 0 || contextId >= contextCount_) return 0;
    return static_cast<uint32_t>(contextCache_[static_cast<size_t>(contextId)].familyAvailable);
}

// Writes as many words as both sides allow and returns that number: with nine words cached, a
// capacity of 4 gives 4 and a capacity of 20 gives 9. Elements past the returned count are left
// untouched. A null buffer or an unknown context gives 0.
size_t DataServiceController::getDataStatus(int32_t contextId, int64_t* out, size_t capacity) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (contextId < 0 || contextId >= contextCount_ || !out) return 0;
    const ContextRecord& r = contextCache_[static_cast<size_t>(contextId)];
    const size_t n = std::min(capacity, static_cast<size_t>(r.statusCount));
    for (size_t i = 0; i < n; ++i) out[i] = r.status[i];
    return n;
}

int32_t DataServiceController::getLastInternetActivateError() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return lastInternetActivationError_;
}

void DataServiceController::setLastInternetActivateError_sync(int32_t error) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (error == lastInternetActivationError_) return;
    logger("setLastInternetActivateError_sync")
        .logf(fku::level::kInfo, "changing fLastInternetActivationError from %d to %d", lastInternetActivationError_, error);
    lastInternetActivationError_ = error;
}

// ---- activation and assertions ----

void DataServiceController::setConnectionActive(uint32_t mask, bool activate, uint32_t family, const std::string& reason) {
    // The mask is resolved on the calling thread, so a wrong one is refused before anything is
    // queued. The activation itself happens later, and its outcome reaches the caller only through
    // events and the cached state.
    std::optional<DataConnectionType> type = connectionTypeFromMask(mask);
    if (!type) {
        logger("setConnectionActive").log(fku::level::kInfo, "Wrong Connection type");
        return;
    }
    enqueue([this, type = *type, activate, family, reason] {
        bool fixed = false;
        // The family comes from outside as a raw number. It is clamped before it reaches the
        // connection, and the original value appears only in the log, when it had to be changed.
        const DataProtocolFamily clamped = clampProtocolFamily(family, &fixed);
        if (fixed) {
            logger("setConnectionActive_sync").logf(fku::level::kInfo, "Fixing Protocol family from 0x%x to %s", family,
                                                     getDataProtocolFamilyName(clamped));
        }
        setConnectionActive_sync(type, activate, clamped, reason);
    });
}

void DataServiceController::setConnectionActive_sync(DataConnectionType type, bool activate, int32_t family,
                                                     const std::string& reason) {
    logger("setConnectionActive_sync")
        .logf(fku::level::kInfo, "%sactivating %s(%s) reason %s", activate ? "" : "de", getDataConnectionTypeName(type),
              getDataProtocolFamilyName(family), reason.c_str());
    DataConnection* c = getConnection_sync(type);
    DATA_SERVICE_ASSERT(logger("setConnectionActive_sync"), c, "false", "Connection not found");
    // The next state post reports afresh rather than as a cache hit.
    forEachCollocation([](DataCollocationCommon& collocation) { collocation.zapDataStatusCache(); });
    if (activate) c->activateConnection(family, reason, c->getName());
    else c->deactivateConnection(family, reason, c->getName());
    // Called directly, since this already runs on the queue: the tables are up to date before the
    // next queued block starts, for deactivations as well as activations.
    recalculateConnectionAvailability(false, "connection " + std::string(activate ? "activation" : "deactivation"));
}

void DataServiceController::setContextActiveById(int32_t contextId, bool activate, uint32_t family,
                                                 const std::string& reason) {
    // No branch here reaches a connection or a driver. Each request, to activate or to deactivate,
    // ends in the same two failure events with context id -1, so a listener waiting for an answer
    // gets one.
    enqueue([this, contextId, activate, family, reason] {
        fku::StaticLogger log = logger("setContextActiveById_sync");
        log.logf(fku::level::kInfo, "%sactivating pdp%d with %s reason %s", activate ? "" : "de", contextId,
                 getDataProtocolFamilyName(static_cast<int32_t>(family)), reason.c_str());
        bool fixed = false;
        const DataProtocolFamily clamped = clampProtocolFamily(family, &fixed);
        if (fixed) {
            log.logf(fku::level::kInfo, "Fixing Protocol family from 0x%x to %s", family, getDataProtocolFamilyName(clamped));
        }
        // Only a baseband driver keeps settings by context id; this device has none.
        log.logf(fku::level::kInfo, "No DataSettings for %d, failing", contextId);
        log.logf(fku::level::kInfo, " activate failed ----- { fPdpId=%d, errCode=%d, connectionMask=%s(0x%x) }", -1,
                 kDataErrorNoSettings, "", 0u);
        event::data::notifyClientsOfQRMEvent.fire(DataQRMEvent{213, {-1, 0, 0, kDataErrorNoSettings, 0, 55}});
        event::data::pdpContextActivateError.fire(-1, QRMError(kDataErrorNoSettings), 0, IPFamily(clamped));
    });
}

void DataServiceController::assertConnection(const std::shared_ptr<DataConnectionAssertion>& assertion) {
    if (!assertion) {
        logger("assertConnection").log(fku::level::kInfo, "Invalid Data Connection Assertion Source");
        return;
    }
    // Posted with the shutdown exemption, as the removal below is, so the record of who asserts a
    // connection stays complete while the service goes down. The captured shared pointer keeps the
    // assertion alive until the block runs.
    enqueue(
        [this, assertion] {
            if (DataConnection* c = getConnection_sync(assertion->type)) c->addAssertion(assertion);
        },
        true);
}

void DataServiceController::removeConnectionAssertion(DataConnectionType type) {
    enqueue(
        [this, type] {
            if (DataConnection* c = getConnection_sync(type)) c->removeAssertion();
        },
        true);
}

void DataServiceController::setAsserted(DataConnectionType type, bool asserted) {
    // Two kinds of error are kept apart: a type out of range is logged on the calling thread and
    // ignored, while a valid type without a connection object trips the assertion in the queued
    // block.
    if (type < 0 || type >= kDataConnectionTotal) {
        logger("setAsserted").log(fku::level::kInfo, "Wrong Connection type");
        return;
    }
    enqueue([this, type, asserted] {
        fku::StaticLogger log = logger("setAsserted_sync");
        log.logf(fku::level::kInfo, " %s asserted to %s", getDataConnectionTypeName(type), yesNo(asserted));
        DataConnection* c = getConnection_sync(type);
        DATA_SERVICE_ASSERT(log, c, "false", "Connection not found");
        c->setConnectionAsserted(asserted);
    });
}

void DataServiceController::setConnectionForceContextType(DataConnectionType type, bool force, DataContextType contextType,
                                                          bool switchNow) {
    if (type < 0 || type >= kDataConnectionTotal) {
        logger("setConnectionForceContextType").log(fku::level::kInfo, "Wrong Connection type");
        return;
    }
    enqueue([this, type, force, contextType, switchNow] {
        DataConnection* c = getConnection_sync(type);
        DATA_SERVICE_ASSERT(logger("setConnectionForceContextType"), c, "false", "Connection not found");
        c->setForceContextType(force, contextType, switchNow);
    });
}

void DataServiceController::reactivateAssertedAndPostState(const std::string& reason, bool force) {
    // Reactivation and the posts share one block, so no other queued work comes between them and
    // the posted state reflects the reactivation attempt.
    enqueue([this, reason, force] {
        reactivateAsserted_sync(reason, force);
        forEachCollocation([&](DataCollocationCommon& collocation) {
            collocation.postPdpContextStateChangeNotification(reason, false, false);
        });
    });
}

void DataServiceController::postConnectionContextState(DataConnectionType type, const std::string& reason) {
    enqueue([this, type, reason] {
        DataConnection* c = getConnection_sync(type);
        if (!c) {
            logger("postConnectionContextState").logf(fku::level::kInfo, "no connection %s", getDataConnectionTypeName(type));
            return;
        }
        const int32_t pdp = getIdByConnection_sync(type);
        // Covers both negative ids, for a missing connection and for one without a context: there
        // is no collocation to post for.
        if (pdp < 0) return;
        if (auto collocation = getDataCollocation(pdp)) collocation->postPdpContextStateChangeNotification(reason, true, false);
    });
}

void DataServiceController::postContextStateById(const std::string& reason, int32_t contextId) {
    enqueue([reason, contextId] {
        if (auto collocation = getDataCollocation(contextId)) {
            collocation->postPdpContextStateChangeNotification(reason, true, false);
        }
    });
}

// Visits the contexts in id order on the calling thread and skips ids that have no collocation.
// The local shared pointer keeps a collocation alive during its visit.
void DataServiceController::forEachCollocation(const std::function<void(DataCollocationCommon&)>& visit) const {
    for (int32_t pdp = 0; pdp < contextCount_; ++pdp) {
        if (auto collocation = getDataCollocation(pdp)) visit(*collocation);
    }
}

void DataServiceController::assertionUpdate(uint32_t mask, bool immediate) {
    enqueue([this, mask, immediate] {
        if (DataConnection* c = connectionFor(mask, "assertionUpdate")) c->updateAssertionState(immediate);
    });
}

void DataServiceController::reactivateAsserted(const std::string& reason, bool force) {
    enqueue([this, reason, force] { reactivateAsserted_sync(reason, force); });
}

// Brings asserted connections back up in three passes: collect those that ask for it, drop the
// ones outranked on their context and prepare the rest, then activate. The final recalculation
// covers all the activations at once.
void DataServiceController::reactivateAsserted_sync(const std::string& reason, bool force) {
    fku::StaticLogger log = logger("reactivateAsserted_sync");
    log.logf(fku::level::kInfo, " due to %s force=%s", reason.c_str(), yesNo(force));
    // The pointer is borrowed from connections_ and lives only as long as this call. The pdp and
    // priority values are filled in by reactivationRequired and serve to compare connections that
    // want the same context.
    struct Candidate {
        DataConnection* connection;
        int32_t pdp;
        int32_t priority;
    };
    std::vector<Candidate> wanted;
    for (auto& c : connections_) {
        int32_t pdp = -1, priority = 0;
        if (c && c->reactivationRequired(pdp, priority, force)) wanted.push_back({c.get(), pdp, priority});
    }
    // Every survivor is prepared before the first one activates: an activation changes what the
    // others' preparation sees.
    std::vector<DataConnection*> ready;
    for (const Candidate& w : wanted) {
        // Only rivals for the same context count. With A on pdp 1 at priority 5, B on pdp 1 at 3
        // and C on pdp 2 at 1, A and C go on and B is dropped. The comparison is strict, so two
        // connections with equal priority on one context both stay.
        const bool outranked = std::any_of(wanted.begin(), wanted.end(), [&](const Candidate& o) {
            return o.pdp == w.pdp && o.priority > w.priority;
        });
        // The order of the test matters: an outranked connection is not prepared at all, so no
        // preparation is left behind without an activation to follow it.
        if (!outranked && w.connection->prepareToReactivate()) ready.push_back(w.connection);
    }
    for (DataConnection* c : ready) {
        log.logf(fku::level::kInfo, "trying to reactivate %s", c->getName().c_str());
        c->activateConnection(kDataProtocolFamilyAny, "reactivate asserted", "Telvane");
    }
    recalculateConnectionAvailability(false, "reactivate asserted");
}

void DataServiceController::handleActivateConnectionFailed(DataConnectionType type, int32_t error,
                                                           DataContextType fallback) {
    logger("handleActivateConnectionFailed")
        .logf(fku::level::kInfo, " %s with %s, fallbackType %s", getDataConnectionTypeName(type),
              getQRMErrorName(static_cast<uint32_t>(error)).c_str(), getDataContextTypeName(fallback));
    if (fallback == kDataContextUnknown) return;
    // Posted rather than called, so a failure reported from inside an activation on the queue lets
    // that activation finish before the fallback starts. With kDataContextUnknown there is nothing
    // to fall back to, and the failure is only logged.
    enqueue([this, type, fallback] {
        DataConnection* connection = getConnection_sync(type);
        DATA_SERVICE_ASSERT(logger("handleActivateConnectionFailed"), connection, "connection", "Connection not found");
        connection->fallbackActivate(fallback);
    });
}

// Takes the detour through the mask to reuse the public entry point. The request is thereby
// queued, and its family is clamped like one from a client.
void DataServiceController::requestReactivation(DataConnectionType type, int32_t family, const std::string& reason) {
    setConnectionActive(connectionMaskOf(type), true, static_cast<uint32_t>(family), reason);
}

bool DataServiceController::setDataSettingsForConnection(const TechDataDriverInterface* driver, DataConnectionType type,
                                                         const std::shared_ptr<DataSettings>& settings, bool& changed) {
    fku::StaticLogger log = logger("setDataSettingsForConnection");
    DATA_SERVICE_ASSERT(log, type >= 0 && type < kDataConnectionTotal, "connectionType < kDataConnectionTotal",
                        "Wrong connectionType");
    // Only the Wi-Fi data driver exists here; it hands over Wi-Fi settings.
    if (driver == nullptr || driver != techDriver_.get()) {
        log.logf(fku::level::kError, "\n**********\n   ASSERT\n %s\n**********", "Wrong DataDirver");
        return false;
    }
    DataConnection* c = getConnection_sync(type);
    DATA_SERVICE_ASSERT(log, c, "false", "Connection not found");
    return c->setDataSettings(kDataContextTech, settings, changed);
}

bool DataServiceController::dataServiceConfigStateDidChange(const TechDataDriverInterface* driver,
                                                            DataConnectionType type) {
    fku::StaticLogger log = logger("dataServiceConfigStateDidChange");
    DATA_SERVICE_ASSERT(log, type >= 0 && type < kDataConnectionTotal, "connectionType < kDataConnectionTotal",
                        "Wrong connectionType");
    // The same identity check as for the settings: a notice is taken only from the driver that
    // this controller owns.
    if (driver == nullptr || driver != techDriver_.get()) {
        log.logf(fku::level::kError, "\n**********\n   ASSERT\n %s\n**********", "Wrong DataDirver");
        return false;
    }
    DataConnection* c = getConnection_sync(type);
    DATA_SERVICE_ASSERT(log, c, "false", "Connection not found");
    return c->dataServiceConfigStateDidChange(true);
}

// Gives -3 when there is no connection object. Otherwise the connection's own code is passed
// through, where 0 means it can activate, as the recalculation reads it too.
int32_t DataServiceController::canConnectionActivate(DataConnectionType type, bool quiet) {
    DataConnection* c = getConnection_sync(type);
    return c ? c->canActivate(quiet) : -3;
}

void DataServiceController::processDataTransferFailure(DataConnectionType type) {
    enqueue([this, type] {
        DataConnection* c = getConnection_sync(type);
        if (!c) return;
        logger("processDataTransferFailure")
            .logf(fku::level::kInfo, "Connection check initiated by %s", getDataConnectionTypeName(type));
        c->processDataTransferFailure();
    });
}

// Supported means that a connection object exists for the type. Whether it can be brought up now
// is a separate question, answered by the availability table.
bool DataServiceController::isConnectionTypeSupported(DataConnectionType type) const {
    return getConnection_sync(type) != nullptr;
}

void DataServiceController::reactivateConnection(DataConnectionType type) {
    fku::StaticLogger log = logger("reactivateConnection");
    DATA_SERVICE_ASSERT(log, type >= 0 && type < kDataConnectionTotal, "connectionType < kDataConnectionTotal",
                        "Wrong connectionType");
    DataConnection* c = getConnection_sync(type);
    DATA_SERVICE_ASSERT(log, c, "false", "Connection not found");
    c->reactivateConnection();
}

void DataServiceController::setPdpAssertionHolders(int32_t contextId, const std::vector<std::string>& holders) {
    logger("setPdpAssertionHolders").logf(fku::level::kInfo, "pdp%d held by %zu clients", contextId, holders.size());
    setCollocationValues(contextId, holders);
}

void DataServiceController::setCollocationValues(int32_t contextId, std::vector<std::string> values) {
    // The collocation keeps the list; the change runs in order with the assertion updates queued
    // after it.
    enqueue([contextId, values = std::move(values)] {
        if (auto collocation = getDataCollocation(contextId)) collocation->setAssertions(values);
    });
}

// Reads the collocation on the calling thread, while setCollocationValues queues its change. A
// list that was just set may therefore not show up here yet.
std::vector<std::string> DataServiceController::getCollocationValues(int32_t contextId) {
    auto collocation = getDataCollocation(contextId);
    return collocation ? collocation->getAssertions() : std::vector<std::string>{};
}

void DataServiceController::setTetheringAssertion(bool asserted) {
    // The lock is released before the tethering manager is called, so the manager may query this
    // controller through getTetheringAssertion without blocking, and it already sees the new
    // value.
    enqueue([this, asserted] {
        logger("setTetheringAssertion").logf(fku::level::kInfo, "Setting fTetheringAssertion to %s", yesNo(asserted));
        {
            std::lock_guard<std::mutex> lock(stateMutex_);
            tetheringAssertion_ = asserted;
        }
        DataConnectionTetheringManager::instance().setTetheringAsserted(asserted);
    });
}

bool DataServiceController::getTetheringAssertion() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return tetheringAssertion_;
}

void DataServiceController::setHighPriorityCellularData(bool enabled) {
    logger("setHighPriorityCellularData").logf(fku::level::kInfo, "%s (no baseband data driver)", yesNo(enabled));
}

void DataServiceController::setInactivityTimeout(int32_t contextId, double seconds) {
    enqueue([this, contextId, seconds] {
        // Context 0 is tied to the Internet connection, which gets the timeout in addition to the
        // collocation. For other ids only the collocation is told.
        if (contextId == 0) {
            if (DataConnection* c = getConnection_sync(kDataConnectionInternet)) c->updateInactivityTimeout(seconds);
        }
        if (auto collocation = getDataCollocation(contextId)) collocation->setInactivityTimeout(seconds);
    });
}

// ---- deactivation, throttling, settings ----

void DataServiceController::deactivateAllContexts(DataContextDeactivateReason reason, bool basebandOnly) {
    enqueue([this, reason, basebandOnly] {
        logger("deactivateAllContexts").logf(fku::level::kInfo, "%s", getDataContextDeactivateReasonName(reason));
        // The contexts that exist here belong to the tunnel driver, so a request limited to the
        // baseband leaves them up and results in just the log line.
        if (!basebandOnly) techDriver_->deactivateAllContexts(reason);
    });
}

void DataServiceController::deactivateNonAsserted() {
    {
        // Cleared on the calling thread before the work is queued. A caller that goes straight on
        // to waitForDeactivateNonAsserted thus cannot see the finished flag of an earlier round.
        std::lock_guard<std::mutex> lock(nonAssertedMutex_);
        nonAssertedDone_ = false;
    }
    // During shutdown, enqueue would drop the block and the waiter would sit out its full timeout.
    // Reporting completion at once lets it go on.
    if (shuttingDown_.load()) {
        broadcastNonAssertedDone();
        return;
    }
    enqueue([this] { deactivateNonAsserted_sync(); });
}

void DataServiceController::deactivateNonAsserted_sync() {
    const int count = techDriver_->deactivateNonAsserted();
    fku::StaticLogger log = logger("deactivateNonAsserted_sync");
    if (count > 0) log.logf(fku::level::kInfo, "wait for %d contexts", count);
    else log.log(fku::level::kInfo, "nothing to wait for");
    // Checked right away, because there may be nothing left to wait for and no later change to
    // trigger a check. If contexts are still going down, the flag stays false until a later check
    // finds none left.
    pdpContextDownCheck();
}

// The flag is set under the mutex the waiter uses, so the change cannot slip between the waiter's
// test and its sleep. The notification follows after the unlock, so a woken thread need not wait
// for this one.
void DataServiceController::broadcastNonAssertedDone() {
    {
        std::lock_guard<std::mutex> lock(nonAssertedMutex_);
        nonAssertedDone_ = true;
    }
    nonAssertedCond_.notify_all();
}

// Counts active contexts that nobody asserts; one without active settings counts as such too. With
// one asserted context, one active context without settings and one that is down, left is 1 and
// the waiter stays blocked. Contexts that are asserted do not hold it up.
void DataServiceController::pdpContextDownCheck() {
    int left = 0;
    for (int32_t pdp = 0; pdp < contextCount_; ++pdp) {
        TechDataContext* c = techDriver_->getContext(pdp);
        if (!c || c->getDataContextState() != kDataContextStateActive) continue;
        auto user = c->getActiveDataSettings();
        if (!user || !user->hasDataAssertions()) ++left;
    }
    if (left == 0) broadcastNonAssertedDone();
}

bool DataServiceController::waitForDeactivateNonAsserted(int seconds) {
    // Must not be called on the queue: the block that deactivates the contexts and reports
    // completion runs there and could not start while this thread waits. A negative time counts as
    // 0, which only polls the flag.
    std::unique_lock<std::mutex> lock(nonAssertedMutex_);
    // The predicate keeps a broadcast that came before the wait from being lost.
    const bool done = nonAssertedCond_.wait_for(lock, std::chrono::seconds(std::max(seconds, 0)),
                                                [this] { return nonAssertedDone_; });
    logger("waitForDeactivateNonAsserted").logf(fku::level::kInfo, "result code %d", done ? 0 : 60);
    return done;
}

void DataServiceController::reInitThrottleTimer(const std::string& reason, int32_t contextId, bool resetCounter) {
    enqueue([this, reason, contextId, resetCounter] {
        logger("reInitThrottleTimer_sync").logf(fku::level::kInfo, "which=%d %s resetThrottleCounter=%s", contextId,
                                                 reason.c_str(), yesNo(resetCounter));
        // Each cleared collocation asks for the availability to be recomputed itself.
        if (contextId < 0) {
            forEachCollocation([resetCounter](DataCollocationCommon& c) { c.clearThrottling(resetCounter); });
        } else if (auto collocation = getDataCollocation(contextId)) {
            // One context keeps its error count, whatever the caller asked.
            collocation->clearThrottling(false);
        }
    });
}

void DataServiceController::resetThrottlingByConnection(uint32_t mask) {
    enqueue([this, mask] {
        DataConnection* c = connectionFor(mask, "resetThrottlingByConnection");
        if (!c) return;
        const int32_t pdp = c->getPdpId();
        if (pdp < 0) return;
        if (auto collocation = getDataCollocation(pdp)) collocation->clearThrottling(false);
    });
}

bool DataServiceController::setNAISelection(const std::string& selection) {
    if (!isNAISelectionAllowed()) return false;
    // Only the source is stored, so a selection that keeps the source changes nothing.
    const std::string source = selection == kStandardNAI ? kStandardNAI : kCustomNAI;
    // Switching from one custom text to another stops here: both map to kCustomNAI, so the call
    // returns false and the new text is not stored. True comes back only when the source changed
    // and the storage accepted it.
    if (getNAISelection().getNAISelection() == source) return false;
    if (!getNAISelection().setNAISelection(selection)) return false;
    ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kNaiSelection, true, -1, false);
    deactivateAllContexts(kDataContextDeactivateSetNAISelection, false);
    return true;
}

void DataServiceController::handleAPNSettingsChange(DataSettingsUpdateReason reason) {
    enqueue([this, reason] {
        logger("handleAPNSettingsChange_sync").logf(fku::level::kInfo, " %s", toString(reason));
        // The order carries the new settings through: the driver takes them in, the policy
        // controller is started again, and the recalculation then asks connections that already
        // have them. Reversed, the published availability would describe the old settings.
        techDriver_->refreshAllDataSettings(reason);
        getPolicyController()->start();
        recalculateConnectionAvailability(false, "APN settings changed");
    });
}

void DataServiceController::resetNetworkSettings(kestros::dispatch::Group group) {
    kestros::dispatch::Group::Token token = group.token();
    logger("resetNetworkSettings").log(fku::level::kInfo, "Resetting DataService network settings");
    // Both APN stores are emptied before the reset is requested, so that the refresh it leads to
    // does not pick up the old entries.
    OMADM_APN_Storage::instance().setAPNs(std::nullopt);
    UI_APN_Storage::instance().setApns(std::nullopt);
    // Refreshes the data settings through handleAPNSettingsChange and restarts the throttling.
    ResetAllPacketHandlersAPNs(DataSettingsUpdateReason::kResetNetworkSettings, true, -1, false);
    // The group is held until the queued refresh has run.
    enqueue([token] { (void)token; }, true);
}

// ---- QoS ----

void DataServiceController::requestQos(uint32_t mask, const kestros::plist::Value& info, int64_t& index) {
    // Uses the same owner text as releaseQos, so slots taken here can be given back there, while a
    // client that passes a different owner is refused by releaseQosFor.
    requestQosFor(std::string(), mask, info, index);
}

void DataServiceController::releaseQos(uint64_t index) { (void)releaseQosFor(std::string(), index); }

void DataServiceController::requestQosFor(const std::string& owner, uint32_t mask, const kestros::plist::Value& info,
                                          int64_t& index) {
    // The arguments are checked and a slot is reserved on the calling thread, so index is valid on
    // return; the connection is asked later, on the queue. Index starts at -1 and keeps that value
    // on each early return. A refusal by the connection can therefore only be reported afterwards,
    // by an event that names the slot.
    fku::StaticLogger log = logger("requestQos");
    index = -1;
    std::optional<DataConnectionType> type = connectionTypeFromMask(mask);
    if (!type) {
        log.log(fku::level::kInfo, "Wrong Connection type");
        return;
    }
    if (!info.isDictionary()) {
        log.log(fku::level::kInfo, "no dict");
        log.log(fku::level::kInfo, "bad index");
        return;
    }
    std::optional<std::string> flowText = info.getString("kFNKQaulityOfServiceFlowType");
    if (!flowText) {
        log.log(fku::level::kInfo, "required kFNKQaulityOfServiceFlowType parameter is missing");
        return;
    }
    int32_t flow;
    if (*flowText == "kFNKQualityOfServiceFlowAudio") flow = 0;
    else if (*flowText == "kFNKQualityOfServiceFlowVideo") flow = 1;
    else {
        log.logf(fku::level::kInfo, "Wrong flow type %s", flowText->c_str());
        return;
    }
    kestros::plist::Value params;
    int32_t family;
    // The mere presence of a family key selects the family, and IPv4 wins if both are there. A
    // value that is not a dictionary does not fail the request; it goes on with empty parameters.
    if (const kestros::plist::Value* v4 = info.get("kFNKQualityOfServiceFamilyIPv4")) {
        if (info.get("kFNKQualityOfServiceFamilyIPv6")) {
            log.log(fku::level::kInfo, "Both v4 and v6 values are present in request, ignoring v6");
        }
        params = v4->isDictionary() ? *v4 : kestros::plist::Value::dictionary({});
        family = kDataProtocolFamilyIPv4;
    } else if (const kestros::plist::Value* v6 = info.get("kFNKQualityOfServiceFamilyIPv6")) {
        params = v6->isDictionary() ? *v6 : kestros::plist::Value::dictionary({});
        family = kDataProtocolFamilyIPv6;
    } else {
        log.log(fku::level::kInfo, "required kFNKQualityOfServiceFamilyIPv4/v6 parameter is missing");
        return;
    }
    log.log(fku::level::kInfo, "looking for Index");
    int slot = -1;
    {
        // Searching and marking happen under one lock, so two threads cannot take the same slot.
        // The transport stays kDataContextUnknown until the connection has answered.
        std::lock_guard<std::mutex> lock(qosMutex_);
        for (int i = 0; i < kQosSlots; ++i) {
            if (!qos_[static_cast<size_t>(i)].inUse) {
                qos_[static_cast<size_t>(i)] = {kDataContextUnknown, true, owner};
                slot = i;
                break;
            }
        }
    }
    // All slots are taken. Nothing has been queued, and index still holds -1, by which the caller
    // recognises the refusal.
    if (slot < 0) {
        log.log(fku::level::kInfo, "bad index");
        return;
    }
    index = slot;
    enqueue([this, type = *type, slot, family, flow, params] {
        DataConnection* c = getConnection_sync(type);
        // The connection returns the transport that took the flow. A missing connection is treated
        // like a refusal. The call is made without qosMutex_, so the connection may call
        // QosReleased from inside it.
        const int32_t transport = c ? c->requestQos(family, flow, params, slot) : kDataContextUnknown;
        {
            std::lock_guard<std::mutex> lock(qosMutex_);
            qos_[static_cast<size_t>(slot)].transport = transport;
        }
        if (transport == kDataContextUnknown) {
            logger("requestQos").logf(fku::level::kInfo, "qos status ----- { flowIndex=%d status=%d }", slot, 3);
            // Announced before the slot is freed, so no new request can hold the same number when
            // this event goes out. QosReleased takes qosMutex_ itself, which is why the lock above
            // sits in its own block.
            event::data::notifyClientsOfQRMEvent.fire(DataQRMEvent{194, {slot, 3}});
            QosReleased(static_cast<uint64_t>(slot));
        }
    });
}

bool DataServiceController::releaseQosFor(const std::string& owner, uint64_t index) {
    fku::StaticLogger log = logger("releaseQos");
    // True means only that the release was queued. The slot stays marked in use for now;
    // QosReleased is what clears a single one. A wrong index, a free slot or another owner's slot
    // gives false, so one client cannot end the flow of another.
    if (index >= kQosSlots) {
        log.logf(fku::level::kInfo, "wrong QosId %llu", static_cast<unsigned long long>(index));
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(qosMutex_);
        const QosSlot& slot = qos_[index];
        if (!slot.inUse || slot.owner != owner) {
            log.logf(fku::level::kInfo, "slot %llu is not held by this client, ignoring", static_cast<unsigned long long>(index));
            return false;
        }
    }
    enqueue([this, index] {
        int32_t transport;
        {
            // The transport is read here and not on the calling thread. If the release follows the
            // request closely, the request's block is ahead in the serial queue and has stored the
            // transport by the time this runs.
            std::lock_guard<std::mutex> lock(qosMutex_);
            transport = qos_[index].transport;
        }
        if (transport == kDataContextTech) {
            techDriver_->releaseQos(static_cast<int32_t>(index));
        } else if (transport == kDataContextBB) {
            // Only a baseband data driver releases these, and this device has none.
        } else {
            logger("releaseQos").log(fku::level::kInfo, "ERR: Wrong context type");
        }
    });
    return true;
}

void DataServiceController::releaseQosOwnedBy(const std::string& owner) {
    std::lock_guard<std::mutex> lock(qosMutex_);
    for (size_t i = 0; i < qos_.size(); ++i) {
        if (qos_[i].inUse && qos_[i].owner == owner) {
            logger("releaseQosOwnedBy").logf(fku::level::kInfo, "releasing index %zu of a closed client", i);
            qos_[i] = QosSlot{};
        }
    }
}

void DataServiceController::QosReleased(uint64_t index) {
    if (index >= kQosSlots) return;
    std::lock_guard<std::mutex> lock(qosMutex_);
    logger("QosReleased").logf(fku::level::kInfo, "releasing index %llu", static_cast<unsigned long long>(index));
    // Resets the whole slot, including owner and transport, so the next user starts clean and the
    // old owner no longer matches. Releasing a free slot again changes nothing.
    qos_[index] = QosSlot{};
}

void DataServiceController::setPacketNotificationFilter(uint32_t mask, bool enabled, const kestros::plist::Value& info) {
    // The mask is resolved on the queue, where the connections are used, so a wrong one is only
    // logged and the caller is not told. The info value is captured as a copy because the caller's
    // object may be gone by then; dropIPPackets does the same with its packets.
    enqueue([this, mask, enabled, info] {
        if (DataConnection* c = connectionFor(mask, "setPacketNotificationFilter")) c->setPacketNotificationFilter(enabled, info);
    });
}

void DataServiceController::dropIPPackets(uint32_t mask, const kestros::plist::Value& packets) {
    enqueue([this, mask, packets] {
        if (DataConnection* c = connectionFor(mask, "dropIPPackets")) c->dropIPPackets(packets);
    });
}

void DataServiceController::setQuality(uint32_t mask, bool good, uint32_t value) {
    enqueue([this, mask, good, value] {
        if (DataConnection* c = connectionFor(mask, "setQuality")) c->setQuality(good, value);
    });
}

// ---- shutdown and timers ----

void DataServiceController::wakeDataTimers() {
    enqueue([] { DataTimer::wakeAll(); });
}

void DataServiceController::shutdown(ShutdownStage, const ServiceManager::GroupTokens& tokens) {
    // The stage makes no difference here. The work is scheduled on the queue with a group token,
    // and whoever waits on the group is held for as long as that token is kept.
    std::weak_ptr<DataServiceController> weak = weak_from_this();
    ServiceManager::scheduleOnGateWithToken(tokens, queue_, [weak](kestros::dispatch::Group::Token token) {
        if (auto self = weak.lock()) self->shutDownDataService(std::move(token));
    });
}

void DataServiceController::shutDownDataService(kestros::dispatch::Group::Token token) {
    // The exchange lets just one call through. From here on, ordinary blocks given to enqueue do
    // nothing, including those already waiting in the queue.
    if (shuttingDown_.exchange(true)) return;
    fku::StaticLogger log = logger("shutDownDataService");
    log.log(fku::level::kNotice, "DataShutdown: Shutting down Data Service");
    // The regular subscriptions go first, so that no outside event starts new work. The list is
    // then free for the one subscription that shutdown itself needs.
    for (auto& c : eventConnections_) c.disconnect();
    eventConnections_.clear();
    const int active = techDriver_->countActiveContexts();
    if (active == 0) {
        tearDown_sync();
        return;
    }
    std::weak_ptr<DataServiceController> weak = weak_from_this();
    // The token, the count handler and the timer are all in place before the contexts are told to
    // go down. If deactivation came first, the change to 0 could be missed and shutdown would end
    // only by the timer. Keeping the token is what holds the shutdown stage open.
    shutdownToken_ = std::move(token);
    eventConnections_.push_back(event::data::pdpContextActiveCountChangediWLAN.connect(queue_, [weak](int32_t count) {
        if (auto self = weak.lock()) self->pdpContextActiveCountChanged(count);
    }));
    log.logf(fku::level::kNotice, "DataShutdown: Holding off Shutdown due to %d iWLAN contexts active", active);
    // Puts a limit on the wait: after kShutdownSafetyMs the service is torn down even if contexts
    // are still active.
    shutdownSafetyTimer_ = DataTimer::create("DataShutdown: Shutdown safety timer", kShutdownSafetyMs, 1, queue_, [weak] {
        if (auto self = weak.lock()) self->finishShutdown("DataShutdown: Giving up on Shutdown");
    });
    techDriver_->deactivateAllContexts(kDataContextDeactivatePowerOff);
}

void DataServiceController::pdpContextActiveCountChanged(int32_t count) {
    // Without a token, shutdown is not waiting or has already been completed, and the count is of
    // no interest.
    if (!shutdownToken_) return;
    // The event carries the driver's count; counting again here would announce it again.
    if (count > 0) {
        logger("pdpContextActiveCountChanged").log(fku::level::kInfo, "Still waiting on contexts to go down");
        return;
    }
    finishShutdown("Done with Shutdown");
}

void DataServiceController::finishShutdown(const char* text) {
    // Both the count event and the safety timer lead here. The first to arrive does the work and
    // gives up the token, so the second returns at this test. The token is released last, so the
    // group is not let go before the teardown is complete.
    if (!shutdownToken_) return;
    tearDown_sync();
    logger("shutDownDataService").logf(fku::level::kNotice, "%s", text);
    // Not destroyed here: this may run inside the timer's own handler.
    std::shared_ptr<DataTimer> timer(std::move(shutdownSafetyTimer_));
    queue_->async([timer] {});
    shutdownToken_.reset();
}

// Runs once, whichever path reaches it. The connections are shut down while the driver is still
// working, then the driver and after it the collocations. Timers are cancelled last, which also
// catches any that the earlier steps may have started.
void DataServiceController::tearDown_sync() {
    if (tornDown_.exchange(true)) return;
    for (auto& c : connections_) {
        if (c) c->shutdown();
    }
    for (auto& c : eventConnections_) c.disconnect();
    eventConnections_.clear();
    techDriver_->shutdown();
    forEachCollocation([](DataCollocationCommon& c) { c.shutDownCollocation(); });
    DataTimer::cancelAll();
}

// ---- state dump ----

void DataServiceController::dumpState() {
    // Runs on the queue so that connections and driver do not change between the lines of one
    // dump. As an ordinary block it is dropped once shutdown has begun.
    enqueue([this] {
        fku::StaticLogger log = makeStaticLogger("DATA:");
        log.log(fku::level::kInfo, "========================== Begin Dump Data Service ==========================");
        log.logf(fku::level::kInfo, "%s:", kName);
        log.logf(fku::level::kInfo, "fTetheringAssertion = %s", yesNo(getTetheringAssertion()));
        log.log(fku::level::kInfo, "-------------------------- Data Connections --------------------------");
        for (auto& c : connections_) {
            if (c) c->dumpState();
            else log.log(fku::level::kInfo, "**Null DataConnection**");
        }
        log.log(fku::level::kInfo, "**No QMIDataDriver**");
        if (techDriver_) techDriver_->dumpState();
        else log.log(fku::level::kInfo, "**No TechDataDriver**");
        log.log(fku::level::kInfo, "-------------------------- Data Collocations --------------------------");
        for (int32_t pdp = 0; pdp < contextCount_; ++pdp) {
            std::shared_ptr<DataCollocationCommon> collocation = getDataCollocation(pdp);
            if (!collocation) {
                log.log(fku::level::kInfo, "**Null DataCollocation**");
                continue;
            }
            // These words are read live, while the State Cache section further down prints the
            // stored copy. A difference between the two shows a change that no recalculation has
            // picked up yet.
            const std::array<int32_t, DataCollocationCommon::kStatusWords> w = collocation->fillDataStatus();
            log.logf(fku::level::kInfo, "%s: inactivityTimeout=%llu throttled=%s asserted=%s", collocation->getName().c_str(),
                     static_cast<unsigned long long>(collocation->getInactivityTimeoutSec()), yesNo(collocation->isThrottled()),
                     yesNo(collocation->isAsserted()));
            log.logf(fku::level::kInfo, "    pdp=%d state=%d mask=%s(0x%x) IPf=%d", w[0], w[1],
                     getConnectionMaskLetters(static_cast<uint32_t>(w[5])).c_str(), static_cast<uint32_t>(w[5]), w[7]);
        }
        log.log(fku::level::kInfo, "-------------------------- Other Objects --------------------------");
        DataConnectionTetheringManager::instance().dumpState();
        for (int32_t pdp = 0; pdp < contextCount_; ++pdp) {
            if (auto collocation = getDataCollocation(pdp)) collocation->dumpState();
        }
        DataTimer::logAll();
        // The APN list, then every APN store and the cell profile.
        KernixPDPConfig::instance().dump();
        // Taken only for the tables and held to the end of the dump. The parts above must stay
        // outside: getTetheringAssertion locks the same mutex, and the dumps of the other objects
        // may call getters that do. Nothing added below this line may use a locking getter.
        std::lock_guard<std::mutex> lock(stateMutex_);
        log.log(fku::level::kInfo, "========================== Connections availability ==========================");
        for (size_t t = 0; t < availability_.size(); ++t) {
            log.logf(fku::level::kInfo, "%-43s: %s (%d, %s)", getDataConnectionTypeName(static_cast<int32_t>(t)),
                     yesNo(availability_[t].available), availability_[t].reason,
                     getQRMErrorName(static_cast<uint32_t>(availability_[t].reason)).c_str());
        }
        log.log(fku::level::kInfo, "========================== State Cache ==========================");
        log.logf(fku::level::kInfo,
                 "stateCacheUpdatePending = %s, fCachedDormancyMask=%x, fLastInternetActivationError=%d, fRadioModuleCreated=%s",
                 yesNo(stateCacheUpdatePending_), cachedDormancyMask_, lastInternetActivationError_, yesNo(radioModuleCreated_));
        log.logf(fku::level::kInfo, "fIsInCall = %s, fIsInCallHandoverBlocked=%s", yesNo(isInCall_.load()),
                 yesNo(inCallHandoverBlocked_.load()));
        for (size_t pdp = 0; pdp < contextCache_.size(); ++pdp) {
            const ContextRecord& r = contextCache_[pdp];
            log.logf(fku::level::kInfo, "Context %zu: familyActive=%s(%d), familyAvailable=%s(%d), active=%s", pdp,
                     getDataProtocolFamilyName(r.familyActive), r.familyActive,
                     getDataProtocolFamilyName(r.familyAvailable), r.familyAvailable, yesNo(r.active));
            const auto mask = static_cast<uint32_t>(r.status[5]);
            log.logf(fku::level::kInfo,
                     "    pdp=%d state=%d dataAtt=%d ind=%d roam=%d mask=%s(0x%x) tech=%d IPf=%d override=%d p9=%d (num=%d)",
                     r.status[0], r.status[1], r.status[2], r.status[3], r.status[4], getConnectionMaskLetters(mask).c_str(),
                     mask, r.status[6], r.status[7], r.status[8], r.status[9], r.statusCount);
        }
        for (size_t t = 0; t < connectionCache_.size(); ++t) {
            const ConnectionRecord& r = connectionCache_[t];
            log.logf(fku::level::kInfo,
                     "%s: idByMask=%d, configuredByMask[BB]=%s, configuredByMask[iW]=%s, activeByMask=%s, networkActive=%s",
                     getDataConnectionTypeName(static_cast<int32_t>(t)), r.idByMask, yesNo(r.configured[0]),
                     yesNo(r.configured[1]), yesNo(r.activeByMask), yesNo(r.networkActive));
            log.logf(fku::level::kInfo, "    activeAndIdByConnection:  id=%d, active=%s, transportType=%s", r.id,
                     yesNo(r.active), getDataContextTypeName(r.transportType));
        }
        log.log(fku::level::kInfo, "========================== Dump Data Service End ==========================");
    });
}
