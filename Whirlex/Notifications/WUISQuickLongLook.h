#pragma once

// The UI services' pieces of the two-stage alert page: the header (style 0 the short look that
// fills the screen, 1 the long look's bar at the top), the long-look content with a title, a
// message and an image, the action menu's table shown below the content, the scroll view the
// crown drives, the dismissal animators, the layout values, and the quick-and-long-look
// interface an alert view controller drives a page through. The chevron, the content interface
// the alert views ask and the delegate a page reports to are the alert views' own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WUISBulletinQuickLongLook.h"
#include "Whirlex/Notifications/WUISAlertViews.h"
#include "Whirlex/Notifications/WUISBulletinClientFactory.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/TableView.h"
#include "kestros/ui/Text.h"
#include "kestros/ui/View.h"

namespace whirlex {

// The chevron's alpha while the content rests.
inline constexpr double WUISDefaultChevronAlpha = 0.4;
// How far the content and the menu sit below their places before they move into the long look.
inline constexpr double WUISBulletinLongLookContentAnimationOffset = 40.0;

// Where the long look puts its parts, per device variant.
class WUISBulletinLongLookLayoutAttributes {
public:
    WUISBulletinLongLookLayoutAttributes() = default;
    explicit WUISBulletinLongLookLayoutAttributes(kestros::ui::TextAttributes title) : titleTextAttributes_(std::move(title)) {}
    static const WUISBulletinLongLookLayoutAttributes& sharedAttributes();
    // How the header's title is drawn in the long look: white text unless given otherwise.
    const kestros::ui::TextAttributes& titleTextAttributes() const { return titleTextAttributes_; }
    // Top of the client content (below the header's bar).
    double clientContentOffset() const;
    // Space between the content and the action menu.
    double actionMenuOffset() const { return 8.0; }

private:
    kestros::ui::TextAttributes titleTextAttributes_{std::nullopt, kestros::ui::Color::whiteColor()};
};

// A scroll view the crown scrolls (direction 2 vertical, 1 horizontal, 0 none), with the crown
// indicator beside it.
class WUISCrownScrollView : public kestros::ui::ScrollView {
public:
    static std::shared_ptr<WUISCrownScrollView> create(const kestros::ui::Rect& frame);
    // The scroll view's own frame stepping hides the view's frame.
    using kestros::ui::View::frame;
    // The toolkit's crown scrolling, under the UI services' names: direction 0 none, 1
    // horizontal, 2 vertical; indicator mode 0 off, 1 shown while the crown turns.
    int64_t crownInputScrollDirection() const { return int64_t(crownInputSequencer().scrollDirection()); }
    void setCrownInputScrollDirection(int64_t d) {
        crownInputSequencer().setScrollDirection(d == 1 || d == 2 ? kestros::ui::CrownScrollDirection(d)
                                                                  : kestros::ui::CrownScrollDirection::None);
    }
    int64_t crownIndicatorMode() const { return int64_t(crownInputSequencer().indicatorMode()); }
    void setCrownIndicatorMode(int64_t m) {
        crownInputSequencer().setIndicatorMode(m == 0 ? kestros::ui::CrownIndicatorMode::Off
                                                      : kestros::ui::CrownIndicatorMode::WhileTurning);
    }
    bool isCrownIndicatorHidden() const { return indicatorHidden_; }
    void setCrownIndicatorHidden(bool hidden, bool animated);
    bool showsVerticalScrollIndicator() const { return showsVertical_; }
    void setShowsVerticalScrollIndicator(bool s) { showsVertical_ = s; }
    bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
    void setAlwaysBounceVertical(bool b) { alwaysBounceVertical_ = b; }

    bool canBecomeFirstResponder() const override { return true; }
    std::string className() const override { return "WUISCrownScrollView"; }

    explicit WUISCrownScrollView(const kestros::ui::Rect& frame) : ScrollView(frame) {}

private:
    bool indicatorHidden_ = false;
    bool showsVertical_ = true;
    bool alwaysBounceVertical_ = false;
};

class WUISAlertHeaderView;

class WUISAlertHeaderViewDataSource {
public:
    virtual ~WUISAlertHeaderViewDataSource() = default;
    virtual std::string titleForHeaderView(WUISAlertHeaderView&) { return {}; }
    virtual kestros::ui::ImagePtr iconForHeaderView(WUISAlertHeaderView&) { return nullptr; }
    virtual kestros::ui::ImagePtr longLookIconForHeaderView(WUISAlertHeaderView& h) { return iconForHeaderView(h); }
    virtual kestros::ui::Color titleColorForHeaderView(WUISAlertHeaderView&) { return kestros::ui::Color::whiteColor(); }
    // The long look's own title and its colour; the short look's when not given.
    virtual std::string longLookTitleForHeaderView(WUISAlertHeaderView& h) { return titleForHeaderView(h); }
    virtual kestros::ui::Color longLookTitleColorForHeaderView(WUISAlertHeaderView& h) { return titleColorForHeaderView(h); }
    // The line under the title and its colour.
    virtual std::string subtitleForHeaderView(WUISAlertHeaderView&) { return {}; }
    virtual kestros::ui::Color subtitleColorForHeaderView(WUISAlertHeaderView&) { return kestros::ui::Color::white(0.5); }
    // The long look's platter colour; none keeps the header's own.
    virtual std::optional<kestros::ui::Color> longLookPlatterColorForHeaderView(WUISAlertHeaderView&) { return std::nullopt; }
    // Which corners of the long look's bar are rounded (a mask; 3 the top two).
    virtual int64_t roundedCornersForHeaderView(WUISAlertHeaderView&) { return 3; }
};

class WUISAlertHeaderViewDelegate {
public:
    virtual ~WUISAlertHeaderViewDelegate() = default;
    virtual void didTapIconInHeaderView(WUISAlertHeaderView& header) = 0;
};

class WUISAlertHeaderView : public kestros::ui::View {
public:
    static std::shared_ptr<WUISAlertHeaderView> create(const kestros::ui::Rect& frame);
    // The pace of the move from the short look to the long look.
    static constexpr double kToLongLookDuration = 0.35;

    int64_t style() const { return style_; }
    // Takes the style and places the icon and title for it at once.
    void layoutInStyle(int64_t style);
    double idealLongLookHeight() const;

    void setDelegate(std::weak_ptr<WUISAlertHeaderViewDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<WUISAlertHeaderViewDelegate> delegate() const { return delegate_.lock(); }
    void setDataSource(std::weak_ptr<WUISAlertHeaderViewDataSource> d);
    std::shared_ptr<WUISAlertHeaderViewDataSource> dataSource() const { return dataSource_.lock(); }
    // Reads title and icons from the data source again.
    void reloadData();

    // The short look fades in; the long look's bar comes in with the caller's animations alongside.
    void animateInShortLookWithDuration(double duration, kestros::ui::CompletionBlock completion);
    void animateInLongLookWithDuration(double duration, kestros::ui::AnimationBlock additionalAnimations,
                                       kestros::ui::CompletionBlock completion);
    void animateToLongLookWithAdditionalAnimations(kestros::ui::AnimationBlock additionalAnimations,
                                                   kestros::ui::CompletionBlock completion);

    // The view the long look's platter (its dark backing) follows.
    void setLongLookPlatterSourceView(kestros::ui::ViewPtr v, bool dynamicTracking);
    kestros::ui::ViewPtr longLookPlatterSourceView() const { return platterSource_.lock(); }
    bool longLookPlatterTracksDynamically() const { return platterTracks_; }

    const std::shared_ptr<kestros::ui::ImageView>& iconView() const { return icon_; }
    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return title_; }
    const std::shared_ptr<kestros::ui::Label>& subtitleLabel() const { return subtitle_; }
    // The long look's coloured backing; hidden without a platter colour or in the quick look.
    const kestros::ui::ViewPtr& platterView() const { return platter_; }
    // Bits of `roundedCornersForHeaderView`: which platter corners are rounded.
    enum Corner : int64_t { kTopLeft = 1, kTopRight = 2, kBottomLeft = 4, kBottomRight = 8 };
    static constexpr double kPlatterCornerRadius = 6.0;
    // What the icon's tap recogniser does.
    void iconTapped();

    void layoutSubviews() override;
    std::string className() const override { return "WUISAlertHeaderView"; }
    explicit WUISAlertHeaderView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    void setUp();
    void placeForStyle(int64_t style);
    void shapePlatter();
    int64_t style_ = 0;
    std::weak_ptr<WUISAlertHeaderViewDelegate> delegate_;
    std::weak_ptr<WUISAlertHeaderViewDataSource> dataSource_;
    std::shared_ptr<kestros::ui::ImageView> icon_;
    std::shared_ptr<kestros::ui::Label> title_;
    std::shared_ptr<kestros::ui::Label> subtitle_;
    kestros::ui::ViewPtr platter_;
    int64_t roundedCorners_ = kTopLeft | kTopRight;
    std::weak_ptr<kestros::ui::View> platterSource_;
    bool platterTracks_ = false;
};

// Title, message and image, one under the other.
class WUISAlertLongLookContentView : public kestros::ui::View {
public:
    static std::shared_ptr<WUISAlertLongLookContentView> create(const kestros::ui::Rect& frame, std::string title,
                                                                std::string message, kestros::ui::ImagePtr attachment);
    static constexpr double kInset = 8.0;
    static constexpr double kSpacing = 4.0;

    void setTitle(std::string t);
    void setMessage(std::string m);
    void setAttachment(kestros::ui::ImagePtr a);
    const std::string& title() const { return titleText_; }
    const std::string& message() const { return messageText_; }
    const kestros::ui::ImagePtr& attachment() const { return attachment_; }

    kestros::ui::Size sizeThatFits(kestros::ui::Size size) const override;
    void layoutSubviews() override;
    std::string className() const override { return "WUISAlertLongLookContentView"; }
    explicit WUISAlertLongLookContentView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    // Heights of the three parts at a width.
    struct Parts {
        double title = 0, message = 0, attachment = 0;
    };
    Parts partsForWidth(double width) const;
    std::string titleText_, messageText_;
    kestros::ui::ImagePtr attachment_;
    std::shared_ptr<kestros::ui::Label> title_, message_;
    std::shared_ptr<kestros::ui::ImageView> image_;
};

// A row of the action menu: its title on a background that the page may inset.
class WUISBulletinActionMenuCell : public kestros::ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "WUISBulletinActionMenuCell";
    static std::shared_ptr<WUISBulletinActionMenuCell> create();
    const kestros::ui::ViewPtr& backgroundView() const { return background_; }
    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return title_; }
    void layoutSubviews() override;
    explicit WUISBulletinActionMenuCell() : TableViewCell(kReuseIdentifier) {}

private:
    kestros::ui::ViewPtr background_;
    std::shared_ptr<kestros::ui::Label> title_;
};


// Fades the long look's menu, header and content views out together.
class WUISBulletinDismissalAnimator {
public:
    static constexpr double kDuration = WUISBulletinDismissalAnimatorAnimationDuration;
    static double animationDuration() { return kDuration; }
    WUISBulletinDismissalAnimator(WUISBulletinActionMenuPtr menu, std::shared_ptr<WUISAlertHeaderView> header,
                                  std::vector<kestros::ui::ViewPtr> contentViews)
        : menu_(std::move(menu)), header_(std::move(header)), contentViews_(std::move(contentViews)) {}
    const WUISBulletinActionMenuPtr& actionMenu() const { return menu_; }
    const std::shared_ptr<WUISAlertHeaderView>& header() const { return header_; }
    const std::vector<kestros::ui::ViewPtr>& contentViews() const { return contentViews_; }
    void animateWithCompletion(std::function<void()> completion);

private:
    WUISBulletinActionMenuPtr menu_;
    std::shared_ptr<WUISAlertHeaderView> header_;
    std::vector<kestros::ui::ViewPtr> contentViews_;
};

// Slides the scroll view's content down out of sight while its fading root view fades out.
class WUISSlideDownDismissalAnimator {
public:
    static constexpr double kDuration = 0.3;
    WUISSlideDownDismissalAnimator(std::shared_ptr<kestros::ui::ScrollView> scrollView, kestros::ui::ViewPtr fadingRootView)
        : scrollView_(std::move(scrollView)), fadingRoot_(std::move(fadingRootView)) {}
    const std::shared_ptr<kestros::ui::ScrollView>& scrollView() const { return scrollView_; }
    const kestros::ui::ViewPtr& fadingRootView() const { return fadingRoot_; }
    void animateWithCompletion(std::function<void()> completion);

private:
    std::shared_ptr<kestros::ui::ScrollView> scrollView_;
    kestros::ui::ViewPtr fadingRoot_;
};

// How an alert drives a page through its stages, beyond what the alert views ask of any content
// (its mode and its dismissal animations).
class WUISBulletinQuickLongLook : public WUISBulletinQuickLongLookContent {
public:
    virtual void setQuickLongLookDelegate(std::weak_ptr<WUISBulletinQuickLongLookDelegate> delegate) = 0;
    virtual void setPresentationMode(int mode) = 0;
    virtual void animateInQuickLookWithDuration(double duration, std::function<void(bool)> completion) = 0;
    virtual void animateInLongLookWithDuration(double duration, std::function<void(bool)> completion) = 0;
    virtual void animateToLongLookIfReadyWithCompletion(std::function<void(bool)> completion) = 0;
};

}  // namespace whirlex
