/*
 * Picks the factory that draws each bulletin's row. create() scans the plug-in folder once and
 * fills containers_ and the section map; later queries go through factoryForBulletin, which looks
 * up the bulletin's section and asks the factory found there whether it wants the bulletin. When
 * it does not, or when no factory has the section, the built-in default answers. Factories call
 * back through the two delegate methods, to change their sections or to dismiss a bulletin. The
 * list talks to the adapter at the end, which turns its references into shared copies and forwards
 * them.
 */
#include "Whirlex/Notifications/WLXNotificationCenterCellFactoryManager.h"

#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "Whirlex/Notifications/WLXBulletinUIBuilder.h"
#include "kestros/root/Root.h"
#include "kestros/ui/Label.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

using kestros::postrel::PSTBulletinPtr;

namespace {
constexpr uint64_t kCategory = kestros::wlx::WLXLogCategory::kNotificationCenter;
std::string describe(const PSTBulletinPtr& b) { return b ? kestros::postrel::description(*b) : std::string("(none)"); }
}  // namespace

// Loading runs after the shared pointer exists: inside the constructor weak_from_this() would be
// empty, and the factories would be left without a delegate.
std::shared_ptr<WLXNotificationCenterCellFactoryManager> WLXNotificationCenterCellFactoryManager::create(Options options) {
    std::shared_ptr<WLXNotificationCenterCellFactoryManager> m(new WLXNotificationCenterCellFactoryManager(std::move(options)));
    m->loadFactories();
    return m;
}

WLXNotificationCenterCellFactoryManager::WLXNotificationCenterCellFactoryManager(Options options)
    : bundleRootPath_(options.bundleRootPath.empty() ? kestros::root::path(kWLXNotificationCenterCellFactoryFolder)
                                                     : std::move(options.bundleRootPath)),
      responseSender_(std::move(options.responseSender)) {}

void WLXNotificationCenterCellFactoryManager::loadFactories() {
    // Set before the scan, so there is a fallback even when the folder is missing or holds nothing
    // usable.
    defaultFactory_ = std::make_shared<WUISNotificationCenterDefaultCellFactory>();
    // With the error code a missing or unreadable folder does not throw. Iteration stops at the
    // first error, and the entries collected until then are still loaded.
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (auto it = std::filesystem::directory_iterator(bundleRootPath_, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        entries.push_back(it->path());
    // Directory iteration has no defined order, and the first factory to claim a section keeps it.
    // Sorting makes the winner the same at every start: if A.bundle and B.bundle both claim a
    // section, A.bundle gets it.
    std::sort(entries.begin(), entries.end());
    for (auto& path : entries) {
        auto b = WLXOpenSystemPluginBundle(bundleRootPath_, path);
        if (!b) {
            WLXLOG(kCategory, 3, "Could not load cell factory bundle from {}", path.string());
            continue;
        }
        if (b->principalClassName().empty()) {
            WLXLOG(kCategory, 3, "Cell factory bundle {} does not provide a principal class", path.string());
            continue;
        }
        auto instance = b->principalClass();
        // The result is checked both for being there and for holding an object; the cast then
        // gives null for an object of another type. All three cases end in the log line below.
        auto factory = instance && *instance ? std::dynamic_pointer_cast<WUISNotificationCenterCellFactory>(*instance) : nullptr;
        if (!factory) {
            WLXLOG(kCategory, 3, "Cell factory bundle {} provides a non-conformant principal class", path.string());
            continue;
        }
        // The delegate is passed as a weak pointer because the manager already owns the factory
        // through containers_.
        factory->setDelegate(weak_from_this());
        auto container = std::make_shared<WLXFactoryContainer>();
        container->setFactory(factory);
        // Kept even when the factory claims no section yet, so that a later
        // cellFactoryDidUpdateSupportedSectionIDs still finds its container.
        containers_.push_back(container);
        if (factory->supportedSectionIDs())
            insertFactoryContainer(container);
        else
            WLXLOG(kCategory, 3, "Cell factory class in bundle {} does not support any section IDs", path.string());
    }
    if (!defaultFactory_) WLXLOG(kCategory, 0, "Failed to locate default cell factory");
}

// Maps the factory's sections one by one; a section already taken is skipped without stopping the
// rest. The container's set receives just the IDs mapped here, which is what lets
// removeFactoryContainer erase by ID alone. A factory that returns no set maps nothing.
void WLXNotificationCenterCellFactoryManager::insertFactoryContainer(const WLXFactoryContainerPtr& container) {
    auto ids = container->factory()->supportedSectionIDs();
    if (!ids) return;
    for (auto& id : *ids) {
        if (factoriesBySectionID_.count(id)) {
            WLXLOG(kCategory, 3, "Duplicate cell factories for section {}", id);
            continue;
        }
        factoriesBySectionID_[id] = container->factory();
        container->supportedSectionIDs().insert(id);
        WLXLOG(kCategory, 5, "Adding factory for section ID {}", id);
    }
}

// Erases by section ID without checking whose factory is stored, which relies on the container's
// set naming only its own entries. The set itself is left filled; updateFactoryContainer clears
// it.
void WLXNotificationCenterCellFactoryManager::removeFactoryContainer(const WLXFactoryContainerPtr& container) {
    for (auto& id : container->supportedSectionIDs()) factoriesBySectionID_.erase(id);
}

// Takes out the old sections and enters the current ones. If a factory served a and b and now
// claims b and c while c belongs to another, a is dropped, b is mapped again and c is logged as a
// duplicate. A dropped section goes to the default factory until some factory enters it again.
void WLXNotificationCenterCellFactoryManager::updateFactoryContainer(const WLXFactoryContainerPtr& container) {
    removeFactoryContainer(container);
    container->supportedSectionIDs().clear();
    // Entering records only what it maps: a section another factory serves stays with it.
    insertFactoryContainer(container);
}

// Compares addresses, since the delegate calls bring a reference and not the shared pointer stored
// in the container.
WLXFactoryContainerPtr WLXNotificationCenterCellFactoryManager::factoryContainerContainingCellFactory(
    const WUISNotificationCenterCellFactory& factory) const {
    for (auto& c : containers_)
        if (c->factory().get() == &factory) return c;
    return nullptr;
}

// The choice is not cached: the factory is asked at every query. Its answer for a bulletin has to
// stay the same for the cell, height and reuse identifier to come from one factory. The result is
// not null once loadFactories has run, and callers dereference it unchecked.
WUISNotificationCenterCellFactoryPtr WLXNotificationCenterCellFactoryManager::factoryForBulletin(const PSTBulletinPtr& bulletin) const {
    std::string section = bulletin ? bulletin->sectionID : std::string();
    auto it = factoriesBySectionID_.find(section);
    if (it != factoriesBySectionID_.end()) {
        if (it->second->willProvideCellForBulletin(bulletin)) return it->second;
        WLXLOG(kCategory, 5, "Factory available for section ID {} but opted not to provide a cell for bulletin {}", section,
               describe(bulletin));
    } else {
        WLXLOG(kCategory, 7, "Factory not available for section ID {}", section);
    }
    return defaultFactory_;
}

// A null cell from the chosen factory is replaced by the default's; whatever the default returns
// is final.
WUISNotificationCenterCellPtr WLXNotificationCenterCellFactoryManager::newCellForBulletin(const PSTBulletinPtr& bulletin) {
    auto cell = factoryForBulletin(bulletin)->newCellForBulletin(bulletin);
    if (!cell) {
        WLXLOG(kCategory, 3, "Factory failed to create a cell for bulletin {}", describe(bulletin));
        cell = defaultFactory_->newCellForBulletin(bulletin);
    }
    return cell;
}

// Factories that do not take an icon style get the shorter call, and the style is dropped.
void WLXNotificationCenterCellFactoryManager::configureCell(const WUISNotificationCenterCellPtr& cell, const PSTBulletinPtr& bulletin,
                                                            const std::string& appName, const kestros::ui::ImagePtr& icon,
                                                            int64_t iconStyle) {
    auto f = factoryForBulletin(bulletin);
    if (f->answersConfigureCellWithIconStyle())
        f->configureCell(cell, bulletin, appName, icon, iconStyle);
    else
        f->configureCell(cell, bulletin, appName, icon);
}

double WLXNotificationCenterCellFactoryManager::heightForCellDisplayingBulletin(const PSTBulletinPtr& bulletin) {
    return factoryForBulletin(bulletin)->heightForCellDisplayingBulletin(bulletin);
}

// No style gives 0, style 0 gives 1, and any other style, say 3, gives 2.
int64_t WLXNotificationCenterCellFactoryManager::iconShapeForBulletin(const PSTBulletinPtr& bulletin) {
    auto style = factoryForBulletin(bulletin)->iconStyleForBulletin(bulletin);
    if (!style) return 0;
    return *style != 0 ? 2 : 1;
}

// A missing and an empty identifier both count as failure and are replaced by the default
// factory's; if that has none either, the result is an empty string.
std::string WLXNotificationCenterCellFactoryManager::reuseIdentifierForBulletin(const PSTBulletinPtr& bulletin) {
    auto id = factoryForBulletin(bulletin)->reuseIdentifierForBulletin(bulletin);
    if (!id || id->empty()) {
        WLXLOG(kCategory, 3, "Factory failed to return a reuse identifier for bulletin {}", describe(bulletin));
        id = defaultFactory_->reuseIdentifierForBulletin(bulletin);
    }
    return id.value_or(std::string());
}

bool WLXNotificationCenterCellFactoryManager::willReconfigureCellWhenModifyingBulletin(const PSTBulletinPtr& old,
                                                                                       const PSTBulletinPtr& updated) {
    return factoryForBulletin(updated)->willReconfigureCellWhenModifyingBulletin(old, updated).value_or(true);
}

bool WLXNotificationCenterCellFactoryManager::performActionForBulletin(const PSTBulletinPtr& bulletin) {
    return factoryForBulletin(bulletin)->performActionForBulletin(bulletin).value_or(false);
}

// The set passed in is ignored: insertFactoryContainer asks the factory again, so
// supportedSectionIDs() must already return the new set when this is called.
void WLXNotificationCenterCellFactoryManager::cellFactoryDidUpdateSupportedSectionIDs(WUISNotificationCenterCellFactory& factory,
                                                                                      const std::set<std::string>&) {
    auto container = factoryContainerContainingCellFactory(factory);
    if (!container) {
        WLXLOG(kCategory, 3, "Received supported section ID update from unknown factory");
        return;
    }
    updateFactoryContainer(container);
}

// A bulletin without a dismiss action is ignored. A configured sender takes the response alone;
// otherwise it goes to the bulletin manager's observer, and with no manager or no observer it is
// dropped.
void WLXNotificationCenterCellFactoryManager::cellFactoryRequestDismissBulletin(WUISNotificationCenterCellFactory&,
                                                                                const PSTBulletinPtr& bulletin) {
    if (!bulletin || !bulletin->dismissAction) return;
    auto response = bulletin->responseForAction(*bulletin->dismissAction);
    if (responseSender_) {
        responseSender_(response);
        return;
    }
    if (WLXBulletinManager::exists())
        if (auto observer = WLXBulletinManager::sharedBulletinManager()->bulletinObserver()) observer->sendResponse(response);
}

// ---- as the list asks ----

namespace {
// The factories may keep what they are given: each gets its own copy of the list's bulletin.
PSTBulletinPtr held(const kestros::postrel::PSTBulletin& b) { return std::make_shared<const kestros::postrel::PSTBulletin>(b); }
}  // namespace

std::string WLXNotificationCenterListCellFactory::reuseIdentifierForBulletin(const kestros::postrel::PSTBulletin& b) {
    return manager_->reuseIdentifierForBulletin(held(b));
}

kestros::ui::TableViewCellPtr WLXNotificationCenterListCellFactory::newCellForBulletin(const kestros::postrel::PSTBulletin& b) {
    return manager_->newCellForBulletin(held(b));
}

// The manager works on shared pointers, so the cell's own is fetched through shared(). A static
// cast is enough because the parameter is already typed as a table view cell.
void WLXNotificationCenterListCellFactory::configureCell(kestros::ui::TableViewCell& cell, const kestros::postrel::PSTBulletin& b,
                                                         const std::string& appName, const kestros::ui::ImagePtr& icon,
                                                         uint32_t iconStyle) {
    manager_->configureCell(std::static_pointer_cast<kestros::ui::TableViewCell>(cell.shared()), held(b), appName, icon,
                            int64_t(iconStyle));
}

double WLXNotificationCenterListCellFactory::heightForCellDisplayingBulletin(const kestros::postrel::PSTBulletin& b) {
    return manager_->heightForCellDisplayingBulletin(held(b));
}

// Narrowing loses nothing, as the manager returns 0, 1 or 2.
uint32_t WLXNotificationCenterListCellFactory::iconShapeForBulletin(const kestros::postrel::PSTBulletin& b) {
    return uint32_t(manager_->iconShapeForBulletin(held(b)));
}

bool WLXNotificationCenterListCellFactory::willReconfigureCellWhenModifyingBulletin(const kestros::postrel::PSTBulletin& old,
                                                                                   const kestros::postrel::PSTBulletin& updated) {
    return manager_->willReconfigureCellWhenModifyingBulletin(held(old), held(updated));
}

bool WLXNotificationCenterListCellFactory::performActionForBulletin(const kestros::postrel::PSTBulletin& b) {
    return manager_->performActionForBulletin(held(b));
}

}  // namespace whirlex
