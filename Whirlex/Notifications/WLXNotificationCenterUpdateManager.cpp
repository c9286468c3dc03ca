#include "Whirlex/Notifications/WLXNotificationCenterUpdateManager.h"

#include "Whirlex/Notifications/WLXNotificationCenterModel.h"

namespace whirlex {

namespace {
// Hands the model's changes to the update manager (held weakly: the manager owns this).
class ModelForwarder : public WLXNotificationCenterModelObserver {
public:
    explicit ModelForwarder(std::weak_ptr<WLXNotificationCenterUpdateManager> m) : manager_(std::move(m)) {}
    void notificationCenterModelAddedNotificationCenterItem(WLXNotificationCenterModel&, const WLXNotificationCenterItemPtr& i) override {
        if (auto m = manager_.lock()) m->notificationCenterModelAddedNotificationCenterItem(i);
    }
    void notificationCenterModelRemovedNotificationCenterItem(WLXNotificationCenterModel&, const WLXNotificationCenterItemPtr& i) override {
        if (auto m = manager_.lock()) m->notificationCenterModelRemovedNotificationCenterItem(i);
    }
    void notificationCenterModelModifiedNotificationCenterItem(WLXNotificationCenterModel&, const WLXNotificationCenterItemPtr& i) override {
        if (auto m = manager_.lock()) m->notificationCenterModelModifiedNotificationCenterItem(i);
    }
    void notificationCenterModelRequestedPresentationRefreshOfItemsWithSectionID(WLXNotificationCenterModel&,
                                                                                 const std::string& s) override {
        if (auto m = manager_.lock()) m->notificationCenterModelRequestedPresentationRefreshOfItemsWithSectionID(s);
    }

private:
    std::weak_ptr<WLXNotificationCenterUpdateManager> manager_;
};
}  // namespace

std::shared_ptr<WLXNotificationCenterUpdateManager> WLXNotificationCenterUpdateManager::create(
    std::weak_ptr<Delegate> delegate, std::shared_ptr<WLXNotificationCenterModel> model) {
    auto m = std::make_shared<WLXNotificationCenterUpdateManager>(std::move(delegate));
    if (!model) model = WLXNotificationCenterModel::sharedInstance();
    m->model_ = model;
    m->observer_ = std::make_shared<ModelForwarder>(m);
    model->addObserver(m->observer_);
    return m;
}

WLXNotificationCenterUpdateManager::~WLXNotificationCenterUpdateManager() {
    if (auto model = model_.lock()) model->removeObserver(observer_);
}

}  // namespace whirlex
