/*
 * Holds the table that leads from a section ID to the factory drawing its rows, and the adapter
 * that lets the list view use it. containers_ and the section map describe the same state from two
 * sides and must change together, which the insert, remove and update helpers see to. Objects come
 * from create(), which also loads the plug-ins. There is no locking, so queries and factory
 * callbacks have to stay on one queue.
 */
#pragma once

// The rows of the notification list: cell-factory plug-ins of the read-only system folder
// "NotificationCenter" serve the sections they claim (the first to claim a section keeps it),
// and every other bulletin, or one a factory declines, gets the default cell. Made by the list
// view; main queue.

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Whirlex/Notifications/WLXNotificationListCell.h"
#include "Whirlex/Notifications/WUISBulletinClientFactory.h"

namespace whirlex {

// Resolved against the device root by the constructor when the options give no folder.
inline constexpr const char* kWLXNotificationCenterCellFactoryFolder = "/System/Library/Whirlex/NotificationCenter";

// One loaded factory with the sections really mapped to it, which can be fewer than it claims: if
// it claims a and b and a is taken, the set holds b.
class WLXFactoryContainer {
public:
    const WUISNotificationCenterCellFactoryPtr& factory() const { return factory_; }
    void setFactory(WUISNotificationCenterCellFactoryPtr f) { factory_ = std::move(f); }
    // Writable so that the manager can record and clear mappings. A change here without the same
    // change in factoriesBySectionID_ would make a later removal miss entries or erase another
    // factory's.
    std::set<std::string>& supportedSectionIDs() { return supportedSectionIDs_; }
    const std::set<std::string>& supportedSectionIDs() const { return supportedSectionIDs_; }

private:
    WUISNotificationCenterCellFactoryPtr factory_;
    std::set<std::string> supportedSectionIDs_;
};
using WLXFactoryContainerPtr = std::shared_ptr<WLXFactoryContainer>;

// Must be owned by a shared pointer, because the factories receive it as a weak delegate.
class WLXNotificationCenterCellFactoryManager : public WUISNotificationCenterCellFactoryDelegate,
                                                public std::enable_shared_from_this<WLXNotificationCenterCellFactoryManager> {
public:
    // The factories of the folder (the device root's when empty); where dismiss responses go (the
    // bulletin manager's board observer when unset).
    struct Options {
        std::filesystem::path bundleRootPath;
        std::function<void(const kestros::postrel::PSTResponse&)> responseSender;
    };
    // Loads the plug-ins before returning, so the result can answer queries at once.
    static std::shared_ptr<WLXNotificationCenterCellFactoryManager> create(Options options = {});

    // Null only when the default factory fails as well.
    WUISNotificationCenterCellPtr newCellForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin);
    void configureCell(const WUISNotificationCenterCellPtr& cell, const kestros::postrel::PSTBulletinPtr& bulletin,
                       const std::string& appName, const kestros::ui::ImagePtr& icon, int64_t iconStyle);
    double heightForCellDisplayingBulletin(const kestros::postrel::PSTBulletinPtr& bulletin);
    // 0 unknown, 1 round, 2 square.
    int64_t iconShapeForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin);
    std::string reuseIdentifierForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin);
    // The factory of the updated bulletin decides. True when it has no opinion, so that a changed
    // bulletin is configured again and not left with its old contents.
    bool willReconfigureCellWhenModifyingBulletin(const kestros::postrel::PSTBulletinPtr& old,
                                                  const kestros::postrel::PSTBulletinPtr& updated);
    // False stands both for a factory that did not perform the action and for one that gave no
    // answer.
    bool performActionForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin);

    // For a factory to call after its own set of sections has changed.
    void cellFactoryDidUpdateSupportedSectionIDs(WUISNotificationCenterCellFactory& factory,
                                                 const std::set<std::string>& sectionIDs) override;
    void cellFactoryRequestDismissBulletin(WUISNotificationCenterCellFactory& factory,
                                           const kestros::postrel::PSTBulletinPtr& bulletin) override;

    // In the sorted order of the bundle paths, including factories that serve no section at
    // present.
    const std::vector<WLXFactoryContainerPtr>& containers() const { return containers_; }
    // A section missing here is served by the default factory.
    const std::map<std::string, WUISNotificationCenterCellFactoryPtr>& factoriesBySectionID() const {
        return factoriesBySectionID_;
    }
    const WUISNotificationCenterCellFactoryPtr& defaultFactory() const { return defaultFactory_; }
    const std::filesystem::path& bundleRootPath() const { return bundleRootPath_; }

private:
    // Stores the options and nothing more; the plug-ins wait for create().
    explicit WLXNotificationCenterCellFactoryManager(Options options);
    void loadFactories();
    void insertFactoryContainer(const WLXFactoryContainerPtr& container);
    void removeFactoryContainer(const WLXFactoryContainerPtr& container);
    void updateFactoryContainer(const WLXFactoryContainerPtr& container);
    WLXFactoryContainerPtr factoryContainerContainingCellFactory(const WUISNotificationCenterCellFactory& factory) const;
    WUISNotificationCenterCellFactoryPtr factoryForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) const;

    // Entries are added while loading and not removed afterwards, so a factory lives at least as
    // long as the manager, even after losing all its sections.
    std::vector<WLXFactoryContainerPtr> containers_;
    // Each key also stands in the section set of the one container whose factory is the value.
    std::map<std::string, WUISNotificationCenterCellFactoryPtr> factoriesBySectionID_;
    // Set at the start of loading and used without a null check by the queries.
    WUISNotificationCenterCellFactoryPtr defaultFactory_;
    std::filesystem::path bundleRootPath_;
    std::function<void(const kestros::postrel::PSTResponse&)> responseSender_;
};

// The manager as the notification list asks it: every answer comes from the bulletin's factory.
class WLXNotificationCenterListCellFactory : public WLXNotificationListCellFactory {
public:
    // The manager must not be null, as the forwarding methods dereference it directly.
    explicit WLXNotificationCenterListCellFactory(std::shared_ptr<WLXNotificationCenterCellFactoryManager> manager)
        : manager_(std::move(manager)) {}
    const std::shared_ptr<WLXNotificationCenterCellFactoryManager>& manager() const { return manager_; }

    std::string reuseIdentifierForBulletin(const kestros::postrel::PSTBulletin& bulletin) override;
    kestros::ui::TableViewCellPtr newCellForBulletin(const kestros::postrel::PSTBulletin& bulletin) override;
    void configureCell(kestros::ui::TableViewCell& cell, const kestros::postrel::PSTBulletin& bulletin,
                       const std::string& appName, const kestros::ui::ImagePtr& icon, uint32_t iconStyle) override;
    double heightForCellDisplayingBulletin(const kestros::postrel::PSTBulletin& bulletin) override;
    uint32_t iconShapeForBulletin(const kestros::postrel::PSTBulletin& bulletin) override;
    bool willReconfigureCellWhenModifyingBulletin(const kestros::postrel::PSTBulletin& old,
                                                  const kestros::postrel::PSTBulletin& updated) override;
    bool performActionForBulletin(const kestros::postrel::PSTBulletin& bulletin) override;

private:
    // Shared ownership keeps the manager alive while the list uses the adapter; the factories'
    // weak references would not.
    std::shared_ptr<WLXNotificationCenterCellFactoryManager> manager_;
};

}  // namespace whirlex
