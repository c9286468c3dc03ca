#pragma once

// The UI-services classes that decide how a bulletin looks: client factories build the pages of a
// bulletin alert, cell factories the rows of the notification list. Content and cell plug-ins
// subclass them; the shell's own defaults do too. Plug-in principal classes are made through the
// class registry, so both factory bases derive from kestros::Object.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/base/Object.h"
#include "kestros/postrel/Bulletin.h"
#include "kestros/postrel/Observer.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/ViewController.h"

namespace whirlex {

class WLXBulletinHeaderInfo;

// Extra information of a page: an icon, an icon style, a subtitle format.
using WUISCustomInfo = std::map<std::string, std::any>;
// A kestros::ui::ImagePtr.
inline constexpr const char* WUISBulletinQuickLookIconKey = "WUISBulletinQuickLookIconKey";
// An int64_t: 0 the app's round icon, anything else its square one.
inline constexpr const char* WUISBulletinIconStyleKey = "WUISBulletinIconStyleKey";
// A std::string.
inline constexpr const char* WUISBulletinQuickLookSubtitleFormatForCoalescingKey =
    "WUISBulletinQuickLookSubtitleFormatForCoalescingKey";

class WUISBulletinClientViewController : public kestros::ui::ViewController {};

// A quick/long-look page: the shell fills its header.
class WUISBulletinQuickLongLookViewController : public WUISBulletinClientViewController {
public:
    const WUISCustomInfo& customInfo() const { return customInfo_; }
    void setCustomInfo(WUISCustomInfo info) { customInfo_ = std::move(info); }
    const std::shared_ptr<WLXBulletinHeaderInfo>& headerInfo() const { return headerInfo_; }
    void setHeaderInfo(std::shared_ptr<WLXBulletinHeaderInfo> info) { headerInfo_ = std::move(info); }

private:
    WUISCustomInfo customInfo_;
    std::shared_ptr<WLXBulletinHeaderInfo> headerInfo_;
};

// The page of a bulletin that no plug-in draws: its title, message and image.
class WUISBulletinDefaultClientViewController : public WUISBulletinQuickLongLookViewController {
public:
    WUISBulletinDefaultClientViewController(std::string title, std::string message, kestros::ui::ImagePtr image)
        : title_(std::move(title)), message_(std::move(message)), image_(std::move(image)) {}
    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    const kestros::ui::ImagePtr& imageAttachment() const { return image_; }

private:
    std::string title_;
    std::string message_;
    kestros::ui::ImagePtr image_;
};

struct WUISBulletinPrimaryPagePresentation {
    static std::shared_ptr<WUISBulletinPrimaryPagePresentation> createPresentationWithClientViewController(
        std::shared_ptr<WUISBulletinClientViewController> viewController, WUISCustomInfo customInfo) {
        auto p = std::make_shared<WUISBulletinPrimaryPagePresentation>();
        p->viewController = std::move(viewController);
        p->customInfo = std::move(customInfo);
        return p;
    }
    std::shared_ptr<WUISBulletinClientViewController> viewController;
    WUISCustomInfo customInfo;
};
using WUISBulletinPrimaryPagePresentationPtr = std::shared_ptr<WUISBulletinPrimaryPagePresentation>;

// An entry of an action menu; choosing it runs its action with the item.
struct VUKActionItem {
    static VUKActionItem actionItemWithImage(kestros::ui::ImagePtr image, std::string title,
                                             std::function<void(const VUKActionItem&)> action) {
        VUKActionItem item;
        item.image = std::move(image);
        item.title = std::move(title);
        item.action = std::move(action);
        return item;
    }
    void choose() const {
        if (action) action(*this);
    }
    kestros::ui::ImagePtr image;
    std::string title;
    int64_t tag = 0;
    // 2 destructive.
    int64_t actionItemType = 0;
    std::function<void(const VUKActionItem&)> action;
};

struct WUISBulletinActionMenuPresentation {
    static std::shared_ptr<WUISBulletinActionMenuPresentation> createPresentationWithActionItems(
        std::vector<VUKActionItem> items) {
        auto p = std::make_shared<WUISBulletinActionMenuPresentation>();
        p->actionItems = std::move(items);
        return p;
    }
    std::vector<VUKActionItem> actionItems;
};

class WUISBulletinClientFactory;

// The alert that shows a factory's pages: asks for text input and learns of performed actions.
class WUISBulletinClientFactoryDelegate {
public:
    virtual ~WUISBulletinClientFactoryDelegate() = default;
    // success 1: the user entered text (context, when any, is what the action carries along).
    using TextInputCompletion = std::function<void(int64_t success, std::optional<std::string> context)>;
    virtual void clientFactoryRequestsTextInputWithCompletion(WUISBulletinClientFactory& factory,
                                                              TextInputCompletion completion) = 0;
    virtual void clientFactoryDidPerformAction(WUISBulletinClientFactory& factory) = 0;
};

// Builds the pages of a bulletin alert. Optional answers come as nullopt when the factory has none.
class WUISBulletinClientFactory : public kestros::Object {
public:
    ~WUISBulletinClientFactory() override;

    // Called once on a new instance, before anything else is asked.
    virtual void initWithBulletins(std::vector<kestros::postrel::PSTBulletinPtr> bulletins,
                                   kestros::postrel::PSTAttachmentData attachment);
    const std::vector<kestros::postrel::PSTBulletinPtr>& bulletins() const { return bulletins_; }
    const kestros::postrel::PSTAttachmentData& attachment() const { return attachment_; }

    // Asked on the low-priority global queue before bulletins of the plug-in's sections show.
    virtual void prepareForBulletins() {}

    virtual bool supportsCreatePrimaryPagePresentationAsychronously() const { return false; }
    virtual WUISBulletinPrimaryPagePresentationPtr primaryPagePresentation() { return nullptr; }
    // The completion may run on any queue.
    virtual void primaryPagePresentationWithCompletion(std::function<void(WUISBulletinPrimaryPagePresentationPtr)> completion) {
        completion(primaryPagePresentation());
    }
    virtual std::optional<double> primaryPagePresentationTimeout() const { return std::nullopt; }
    virtual std::optional<double> extendedPrimaryPagePresentationTimeout() const { return std::nullopt; }
    virtual void primaryPagePresentationWillExpire() {}
    virtual void invalidate() {}

    virtual std::shared_ptr<WUISBulletinClientViewController> clientViewController() { return nullptr; }
    virtual std::shared_ptr<WUISBulletinActionMenuPresentation> actionMenuPresentation() { return nullptr; }
    virtual bool shouldPresentActionMenu() const { return true; }
    virtual bool shouldClearBulletinsAfterDismissalForReason(int64_t /*reason*/) const { return true; }
    virtual void textReplySuggestionsForLanguage(const std::string& /*language*/,
                                                 std::function<void(std::vector<std::string>)> completion) {
        completion({});
    }

    std::shared_ptr<WUISBulletinClientFactoryDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WUISBulletinClientFactoryDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::vector<kestros::postrel::PSTBulletinPtr> bulletins_;
    kestros::postrel::PSTAttachmentData attachment_;
    std::weak_ptr<WUISBulletinClientFactoryDelegate> delegate_;
};
using WUISBulletinClientFactoryPtr = std::shared_ptr<WUISBulletinClientFactory>;

// A content plug-in that tells at run time which sections it serves.
class WUISBulletinClientFactoryExtension {
public:
    virtual ~WUISBulletinClientFactoryExtension() = default;
    virtual std::optional<std::set<std::string>> sectionIDsSupported() const { return std::nullopt; }
};

class WUISNotificationCenterCellFactory;

class WUISNotificationCenterCellFactoryDelegate {
public:
    virtual ~WUISNotificationCenterCellFactoryDelegate() = default;
    virtual void cellFactoryDidUpdateSupportedSectionIDs(WUISNotificationCenterCellFactory& factory,
                                                         const std::set<std::string>& sectionIDs) = 0;
    virtual void cellFactoryRequestDismissBulletin(WUISNotificationCenterCellFactory& factory,
                                                   const kestros::postrel::PSTBulletinPtr& bulletin) = 0;
};

using WUISNotificationCenterCellPtr = std::shared_ptr<kestros::ui::TableViewCell>;

// Makes the rows of the notification list for the sections it serves.
class WUISNotificationCenterCellFactory : public kestros::Object {
public:
    ~WUISNotificationCenterCellFactory() override;

    virtual std::optional<std::set<std::string>> supportedSectionIDs() const { return std::nullopt; }
    virtual bool willProvideCellForBulletin(const kestros::postrel::PSTBulletinPtr&) const { return true; }
    virtual WUISNotificationCenterCellPtr newCellForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) = 0;
    // The form with an icon style; factories that have it say so.
    virtual bool answersConfigureCellWithIconStyle() const { return false; }
    virtual void configureCell(const WUISNotificationCenterCellPtr& /*cell*/, const kestros::postrel::PSTBulletinPtr& /*bulletin*/,
                               const std::string& /*appName*/, const kestros::ui::ImagePtr& /*icon*/, int64_t /*iconStyle*/) {}
    virtual void configureCell(const WUISNotificationCenterCellPtr& cell, const kestros::postrel::PSTBulletinPtr& bulletin,
                               const std::string& appName, const kestros::ui::ImagePtr& icon) = 0;
    virtual double heightForCellDisplayingBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) = 0;
    virtual std::optional<int64_t> iconStyleForBulletin(const kestros::postrel::PSTBulletinPtr&) const { return std::nullopt; }
    virtual std::optional<std::string> reuseIdentifierForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) = 0;
    virtual std::optional<bool> willReconfigureCellWhenModifyingBulletin(const kestros::postrel::PSTBulletinPtr& /*old*/,
                                                                        const kestros::postrel::PSTBulletinPtr& /*updated*/) {
        return std::nullopt;
    }
    virtual std::optional<bool> performActionForBulletin(const kestros::postrel::PSTBulletinPtr&) { return std::nullopt; }

    std::shared_ptr<WUISNotificationCenterCellFactoryDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WUISNotificationCenterCellFactoryDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::weak_ptr<WUISNotificationCenterCellFactoryDelegate> delegate_;
};
using WUISNotificationCenterCellFactoryPtr = std::shared_ptr<WUISNotificationCenterCellFactory>;

// The row every bulletin gets when no plug-in draws it: app name, icon, title and message.
class WUISNotificationCenterDefaultCellFactory : public WUISNotificationCenterCellFactory {
public:
    static constexpr const char* kReuseIdentifier = "WUISNotificationCenterDefaultCell";
    WUISNotificationCenterCellPtr newCellForBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) override;
    void configureCell(const WUISNotificationCenterCellPtr& cell, const kestros::postrel::PSTBulletinPtr& bulletin,
                       const std::string& appName, const kestros::ui::ImagePtr& icon) override;
    double heightForCellDisplayingBulletin(const kestros::postrel::PSTBulletinPtr& bulletin) override;
    std::optional<std::string> reuseIdentifierForBulletin(const kestros::postrel::PSTBulletinPtr&) override {
        return std::string(kReuseIdentifier);
    }
};

}  // namespace whirlex
