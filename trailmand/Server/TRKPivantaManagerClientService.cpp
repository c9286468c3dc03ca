#include "trailmand/Server/TRKPivantaManagerClientService.h"

#include "kestros/activity/ActivityErrors.h"
#include "kestros/time/Clock.h"
#include "trailmand/Common/TRKLog.h"
#include "trailmand/Server/TRKTextHelpers.h"
#include "trailmand/Server/LSDedoZeduzedeWasContinuedInfo.h"
#include "trailmand/Server/TRKDedoZeduzedeAdvertisableItem.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcess.h"
#include "trailmand/Server/TRKDedoZeduzedeClientProcessesController.h"
#include "trailmand/Server/TRKDedoZeduzedeClientServiceManager.h"
#include "trailmand/Server/TRKLocalPivantaItem.h"

namespace trailmand {

using kestros::UUID;

namespace {

// The manager's item map and triggers in the service's terms. Holds the manager weakly: the
// manager owns the service.
class ManagerSide : public TRKDedoZeduzedeClientServiceManager {
public:
    explicit ManagerSide(const std::shared_ptr<TRKPivantaManager>& m) : manager_(m), queue_(m->mainDispatchQ()) {}

    kestros::dispatch::QueuePtr mainDispatchQ() const override { return queue_; }
    std::shared_ptr<TRKPivantaManager> pivantaManager() const override { return manager_.lock(); }

    TRKAdvertisableItemPtr item(const UUID& uuid) const {
        auto m = manager_.lock();
        return m ? m->advertiseableItemForUUID(uuid) : nullptr;
    }
    bool hasAdvertiseableItem(const UUID& uuid) const override { return item(uuid) != nullptr; }
    std::optional<kestros::plist::Value> advertiseableItemOptions(const UUID& uuid) const override {
        auto i = item(uuid);
        if (!i) return std::nullopt;
        return i->options().value_or(kestros::plist::Value::dictionary({}));
    }
    bool advertiseableItemIsEligible(const UUID& uuid) const override {
        auto i = item(uuid);
        return i && i->eligibleToAdvertise();
    }
    std::optional<TRKActivityInfo> copyTrailmarkInfo(const UUID& uuid) const override {
        auto i = item(uuid);
        if (!i) return std::nullopt;
        auto record = i->copyTrailmarkInfoWithUUID(true);
        if (!record) return std::nullopt;
        return TRKActivityInfoFromRecord(*record);
    }
    void addAdvertiseableItem(const TRKActivityInfo& info, const std::string& teamID,
                              const std::shared_ptr<TRKDedoZeduzedeClientProcess>& client) override {
        auto m = manager_.lock();
        if (!m) return;
        auto item = std::make_shared<TRKDedoZeduzedeAdvertisableItem>(info.uuid, client);
        item->setActivityDate(TRKPivantaManager::now());
        item->setTeamID(teamID);
        item->setTypeIdentifier(info.typeIdentifier.value_or(""));
        item->setDynamicIdentifier(info.dynamicIdentifier);
        item->setType(info.type);
        item->update(*TRKRecordFromActivityInfo(info));
        m->addAdvertiseableItem(item);
    }
    void addLocalPivantaItem(const TRKActivityInfo& info,
                             const std::shared_ptr<TRKDedoZeduzedeClientProcess>& client) override {
        auto m = manager_.lock();
        auto advertisable = item(info.uuid);
        if (!m) return;
        auto local = std::make_shared<TRKLocalPivantaItem>(info.uuid, info.type, info.options, client);
        local->setBundleIdentifier(info.typeIdentifier);
        local->setActivityType(info.typeIdentifier);
        local->setTitle(advertisable ? advertisable->title() : info.title);
        local->setEncodedUserInfo(advertisable ? advertisable->encodedUserInfo() : info.encodedUserInfo);
        local->setWebpageURL(advertisable ? advertisable->webpageURL() : info.webpageURL);
        local->setPayloadAvailable(true);
        m->addPivantaItem(local);
    }
    void updateAdvertiseableItem(const TRKActivityInfo& info) override {
        auto m = manager_.lock();
        auto i = item(info.uuid);
        if (!m || !i) return;
        i->setActivityDate(TRKPivantaManager::now());
        i->update(*TRKRecordFromActivityInfo(info));
        m->updateAdvertiseableItem(i);
    }
    void setAdvertiseableItemEncodingError(const UUID& uuid, const kestros::Error& error) override {
        if (auto i = item(uuid)) i->setEncodedUserInfoError(error);
    }
    void removeAdvertiseableItem(const UUID& uuid) override {
        if (auto m = manager_.lock()) m->removeAdvertiseableItem(uuid);
    }
    void clearAdvertiseableItemClient(const UUID& uuid) override {
        if (auto i = std::dynamic_pointer_cast<TRKDedoZeduzedeAdvertisableItem>(item(uuid))) i->setClient(nullptr);
    }
    std::optional<PivantaItemInfo> pivantaItemInfo(const UUID& uuid) const override {
        auto m = manager_.lock();
        auto i = m ? m->pivantaItemForUUID(uuid) : nullptr;
        if (!i) return std::nullopt;
        PivantaItemInfo info{i->bundleIdentifier(), nullptr};
        if (auto local = std::dynamic_pointer_cast<TRKLocalPivantaItem>(i))
            info.originatingClient = dynamic_cast<const void*>(local->originatingClient().get());
        return info;
    }
    void fetchPivantaItemPayload(const UUID& uuid,
                                 std::function<void(std::optional<TRKActivityInfo>, std::optional<kestros::Error>)> reply) override {
        auto m = manager_.lock();
        auto i = m ? m->pivantaItemForUUID(uuid) : nullptr;
        if (!i) return reply(std::nullopt, kestros::activity::continuationError(
                                               kestros::activity::KRActivityContinuationErrorNoSuchActivity));
        TRKLog(kTRKLogDetail, "-- activity with uuid {} is a pivanta item, so fetching payload for it.", uuid.string());
        i->requestPayloadWithCompletionHandler([i, uuid, reply](std::optional<kestros::Error> error) {
            TRKLog(kTRKLogDetail, "-- activity with uuid {}, completed fetching payload, {} {} {}, for it. error={}",
                   uuid.string(), i->logString(), TRKHexSummaryOfData(i->encodedUserInfo(), 64), "",
                   error ? error->localizedDescription() : "(null)");
            if (error) {
                kestros::Error e = kestros::activity::isContinuationError(*error)
                                       ? *error
                                       : kestros::activity::continuationError(
                                             kestros::activity::KRActivityContinuationErrorFetchFailed, *error);
                TRKLog(kTRKLogFailure, " -- Received error {} trying to fetch payload for item uuid {}",
                       e.localizedDescription(), uuid.string());
                reply(std::nullopt, e);
            } else {
                TRKActivityInfo info;
                info.uuid = i->uuid();
                info.type = i->actionItemType();
                info.typeIdentifier = i->activityType();
                info.dynamicIdentifier = i->dynamicIdentifier();
                info.title = i->title();
                info.webpageURL = i->webpageURL();
                info.streamsData = i->streamsData();
                info.encodedUserInfo = i->encodedUserInfo();
                info.eligibleForRelavo = true;
                reply(info, std::nullopt);
            }
            i->clearPayload();
        });
    }
    void triggerUpdateAdvertisement() override {
        if (auto m = manager_.lock()) m->triggerUpdateAdvertisement();
    }
    void triggerPickingNewAdvertisedItem(double delay) override {
        if (auto m = manager_.lock()) m->triggerPickingNewAdvertisedItem(delay);
    }
    std::optional<UUID> currentAdvertisedItemUUID() const override {
        auto m = manager_.lock();
        auto i = m ? m->currentAdvertisedItem() : nullptr;
        if (!i) return std::nullopt;
        return i->uuid();
    }
    std::vector<UUID> trkAdvertisableItemsInOrder() override {
        std::vector<UUID> out;
        if (auto m = manager_.lock())
            for (const auto& i : m->trkAdvertisableItemsInOrder()) out.push_back(i->uuid());
        return out;
    }
    void setPinnedTrailmarkInfo(const TRKActivityInfo& info) override {
        if (auto m = manager_.lock()) m->setPinnedTrailmarkInfo(TRKRecordFromActivityInfo(info));
    }
    std::optional<TRKActivityInfo> pinnedTrailmarkInfo() const override {
        auto m = manager_.lock();
        auto record = m ? m->pinnedTrailmarkInfo() : nullptr;
        if (!record) return std::nullopt;
        return TRKActivityInfoFromRecord(*record);
    }

private:
    std::weak_ptr<TRKPivantaManager> manager_;
    kestros::dispatch::QueuePtr queue_;
};

class ClientsService : public TRKDedoZeduzedeClientsService {
public:
    ClientsService(std::shared_ptr<TRKDedoZeduzedeClientProcessesController> c, std::shared_ptr<ManagerSide> side)
        : controller_(std::move(c)), side_(std::move(side)) {}

    std::vector<TRKAdvertisableItemPtr> eligibleAdvertiseableItemsInOrder() override {
        std::vector<TRKAdvertisableItemPtr> items;
        for (const UUID& uuid : controller_->eligibleAdvertiseableItemUUIDsInOrder())
            if (auto i = side_->item(uuid)) items.push_back(i);
        return items;
    }
    void resume() override { controller_->resume(); }
    void suspend() override { controller_->suspend(); }
    std::string statusString() const override { return controller_->statusString(); }

    const std::shared_ptr<TRKDedoZeduzedeClientProcessesController> controller_;

private:
    std::shared_ptr<ManagerSide> side_;
};

}  // namespace

std::shared_ptr<TRKDedoZeduzedeClientsService> TRKMakeDedoZeduzedeClientsController(
    const std::shared_ptr<TRKPivantaManager>& manager) {
    TRKInstallWasContinuedInfoFactory();
    auto side = std::make_shared<ManagerSide>(manager);
    auto controller = TRKDedoZeduzedeClientProcessesController::initWithManager(side);
    return std::make_shared<ClientsService>(std::move(controller), side);
}

std::shared_ptr<TRKDedoZeduzedeClientProcessesController> TRKClientsControllerOf(
    const std::shared_ptr<TRKDedoZeduzedeClientsService>& service) {
    auto s = std::dynamic_pointer_cast<ClientsService>(service);
    return s ? s->controller_ : nullptr;
}

TRKActivityInfo TRKActivityInfoFromRecord(const kestros::activity::KRTrailmarkInfo& r) {
    TRKActivityInfo info;
    info.uuid = r.uuid.value_or(UUID());
    info.type = r.type;
    if (!r.typeIdentifier.empty()) info.typeIdentifier = r.typeIdentifier;
    info.dynamicIdentifier = r.dynamicIdentifier;
    if (!r.teamIdentifier.empty()) info.teamIdentifier = r.teamIdentifier;
    info.title = r.title;
    info.webpageURL = r.webpageURL;
    info.streamsData = r.streamsData;
    info.encodedUserInfo = r.encodedUserInfo;
    info.options = r.options.value_or(kestros::plist::Value::dictionary({}));
    info.expirationDate = r.expirationDate;
    info.eligibleForRelavo = r.eligibleForRelavo;
    info.eligibleForReminders = r.eligibleForReminders;
    return info;
}

kestros::activity::KRTrailmarkInfoPtr TRKRecordFromActivityInfo(const TRKActivityInfo& info) {
    auto r = std::make_shared<kestros::activity::KRTrailmarkInfo>();
    r->uuid = info.uuid;
    r->type = info.type;
    r->typeIdentifier = info.typeIdentifier.value_or("");
    r->dynamicIdentifier = info.dynamicIdentifier;
    r->teamIdentifier = info.teamIdentifier.value_or("");
    r->title = info.title;
    r->webpageURL = info.webpageURL;
    r->streamsData = info.streamsData;
    r->encodedUserInfo = info.encodedUserInfo;
    r->options = info.options;
    r->expirationDate = info.expirationDate;
    r->eligibleForRelavo = info.eligibleForRelavo;
    r->eligibleForReminders = info.eligibleForReminders;
    return r;
}

}  // namespace trailmand
