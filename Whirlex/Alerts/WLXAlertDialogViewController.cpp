/*
 * Builds, lays out and animates a full-screen alert from what a data source supplies. displayAlert
 * calls reloadData, which makes sure the backdrop and scroll view exist, rebuilds the header,
 * content and buttons inside the scroll view, and then computes their frames in layoutAlert. Taps
 * come back through didTapButton and touches through the container's hitTest, and both end at the
 * delegate. The controller keeps weak pointers to the views it builds, so the view tree decides
 * how long they live, and dismissAlert takes the backdrop and scroll view out of that tree, after
 * the zoom when animated.
 */
#include "Whirlex/Alerts/WLXAlertDialogViewController.h"

#include <algorithm>
#include <limits>

#include "kestros/bundle/Bundle.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

// Stands for no height limit when a block is measured; a quarter of the largest double still
// leaves room to add to it or double it without reaching infinity.
constexpr double kUnlimited = std::numeric_limits<double>::max() / 4;

// A block the dialog wraps around a view of the data source.
class WLXAlertDialogWrapperView : public ui::View {
public:
    explicit WLXAlertDialogWrapperView(const ui::Rect& frame) : View(frame) {}
    std::string className() const override { return "WLXAlertDialogWrapperView"; }
};

// The wrapper type serves as a mark: it tells a view supplied by the data source from a label the
// dialog made, and measuring and layout treat the two differently.
bool isWrapper(const ui::ViewPtr& v) { return v && dynamic_cast<WLXAlertDialogWrapperView*>(v.get()); }

// The height a block needs at width w: its label's, or that of the single view it wraps.
double blockHeight(const ui::ViewPtr& block, double w) {
    if (!block) return 0;
    // A wrapper is created with an empty frame and has no size of its own to offer, so the view
    // inside it is measured instead.
    if (isWrapper(block)) return block->subviews().empty() ? 0 : block->subviews().front()->sizeThatFits({w, kUnlimited}).height;
    return block->sizeThatFits({w, kUnlimited}).height;
}

std::shared_ptr<ui::Label> makeLabel(const std::string& text, ui::Font font, ui::Color color) {
    auto l = ui::Label::create({}, text);
    l->setFont(font);
    l->setTextColor(color);
    l->setBackgroundColor(ui::Color::clear());
    l->setNumberOfLines(0);
    l->setTextAlignment(ui::TextAlignment::Center);
    return l;
}

}  // namespace

// --- container view

std::shared_ptr<WLXAlertDialogContainerView> WLXAlertDialogContainerView::create(const ui::Rect& frame) {
    auto v = ui::makeView<WLXAlertDialogContainerView>(frame);
    v->setUserInteractionEnabled(true);
    return v;
}

ui::ViewPtr WLXAlertDialogContainerView::hitTest(ui::Point p) {
    auto hit = View::hitTest(p);
    if (hit && (hit.get() == this || hit->isDescendantOf(*this)))
        if (auto c = controller_.lock()) c->notifyDelegateOfTrailmark();
    return hit;
}

// --- dialog

std::shared_ptr<WLXAlertDialogViewController> WLXAlertDialogViewController::create() {
    return ui::makeViewController<WLXAlertDialogViewController>();
}

void WLXAlertDialogViewController::setDataSource(std::weak_ptr<WLXAlertDialogViewControllerDataSource> d) {
    dataSource_ = std::move(d);
    auto s = dataSource_.lock();
    // The answers are sampled here once. An object whose respondsTo changes later has to be set
    // again, and a null or expired one clears all the flags.
    for (int m = 0; m < DS::kMethodCount; ++m) dataSourceHas_[m] = s && s->respondsTo(DS::Method(m));
}

void WLXAlertDialogViewController::setDelegate(std::weak_ptr<WLXAlertDialogViewControllerDelegate> d) {
    delegate_ = std::move(d);
    auto s = delegate_.lock();
    for (int m = 0; m < DL::kMethodCount; ++m) delegateHas_[m] = s && s->respondsTo(DL::Method(m));
}

std::vector<ui::ViewPtr> WLXAlertDialogViewController::buttonViews() const {
    std::vector<ui::ViewPtr> out;
    // A button that is gone yields a null entry instead of being left out, so positions still
    // match createdButtonViews_ and the index sent to the delegate.
    for (auto& w : buttonViews_) out.push_back(w.lock());
    return out;
}

void WLXAlertDialogViewController::loadView() {
    // Read before any label is built: reloadHeader and reloadContent pick their default font size
    // from it, 15 against 16 for the header and 13 against 14 for the content.
    isCompactDevice_ = ui::Screen::main().variant() == ui::DeviceVariant::Compact;
    auto root = WLXAlertDialogContainerView::create(ui::Screen::main().bounds());
    root->setController(std::static_pointer_cast<WLXAlertDialogViewController>(shared()));
    setView(root);
}

void WLXAlertDialogViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    layoutViews();
}

void WLXAlertDialogViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    auto scroll = scrollView();
    if (!scroll) return;
    // The crown scrolls what is first responder: leave it when the scroll view is already in the chain.
    if (auto w = view()->window())
        for (auto r = w->firstResponder(); r; r = r->nextResponder())
            if (r.get() == scroll.get()) return;
    scroll->becomeFirstResponder();
}

void WLXAlertDialogViewController::createTopLevelViewsIfNeeded() {
    auto root = view();
    // Views left from an earlier display are reused, so repeated reloads do not pile up backdrops.
    // On a fresh root the backdrop is added first and therefore lies beneath the scroll view.
    if (!contentBackdropView()) {
        auto backdrop = ui::WUISAlertBackgroundView::create(root->bounds());
        root->addSubview(backdrop);
        // The member is weak, so the view must already be in the tree when the local pointer goes
        // out of scope, or it would be freed at once.
        contentBackdropView_ = backdrop;
    }
    if (!scrollView()) {
        auto scroll = ui::ScrollView::create(root->bounds());
        scroll->setBackgroundColor(ui::Color::rgb(0, 0, 0, 0.6));
        scroll->setShowsVerticalScrollIndicator(false);
        scroll->setShowsHorizontalScrollIndicator(false);
        // The crown scrolls the dialog up and down, without the crown's indicator.
        scroll->crownInputSequencer().setIndicatorMode(ui::CrownIndicatorMode::Off);
        scroll->crownInputSequencer().setScrollDirection(ui::CrownScrollDirection::Vertical);
        root->addSubview(scroll);
        scrollView_ = scroll;
    }
}

void WLXAlertDialogViewController::destroyTopLevelViews() {
    if (auto b = contentBackdropView()) b->removeFromSuperview();
    if (auto s = scrollView()) s->removeFromSuperview();
    contentBackdropView_.reset();
    scrollView_.reset();
}

void WLXAlertDialogViewController::reloadData() {
    (void)view();
    // The view is requested above so that the root exists and the device variant is known before
    // anything is added. The three reload steps need the scroll view created here, and layout
    // comes last because it measures what they produced.
    createTopLevelViewsIfNeeded();
    reloadHeader();
    reloadContent();
    reloadButtons();
    layoutViews();
}

void WLXAlertDialogViewController::reloadHeader() {
    if (auto old = headerView()) old->removeFromSuperview();
    headerView_.reset();
    createdHeaderView_ = false;
    auto source = dataSource();
    if (!source) return;
    ui::ViewPtr header;
    if (ds(DS::kHeaderView))
        if (auto v = source->headerViewForDialogView(*this)) {
            // A supplied view takes precedence over text. It is wrapped so that the dialog
            // positions the wrapper and the view inside keeps its own origin.
            header = ui::makeView<WLXAlertDialogWrapperView>(ui::Rect{});
            header->addSubview(v);
        }
    if (!header && ds(DS::kHeaderText)) {
        auto l = makeLabel(source->headerTextForDialogView(*this),
                           ui::Font::system(isCompactDevice_ ? 15 : 16, ui::FontWeight::Medium), ui::Color::whiteColor());
        if (ds(DS::kHeaderTextTintColor)) l->setTextColor(source->headerTextTintColorForDialogView(*this));
        if (ds(DS::kHeaderFont)) l->setFont(source->headerFontForDialogView(*this));
        header = l;
        createdHeaderView_ = true;
    }
    if (!header) return;
    scrollView()->addSubview(header);
    headerView_ = header;
}

void WLXAlertDialogViewController::reloadContent() {
    if (auto old = contentView()) old->removeFromSuperview();
    contentView_.reset();
    createdContentView_ = false;
    auto source = dataSource();
    if (!source) return;
    ui::ViewPtr content;
    if (ds(DS::kContentView))
        if (auto v = source->contentViewForDialogView(*this)) {
            content = ui::makeView<WLXAlertDialogWrapperView>(ui::Rect{});
            content->addSubview(v);
        }
    if (!content && ds(DS::kContentText)) {
        auto l = makeLabel(source->contentTextForDialogView(*this),
                           ui::Font::system(isCompactDevice_ ? 13 : 14, ui::FontWeight::Medium), ui::Color::whiteColor());
        if (ds(DS::kContentTintTextColor)) l->setTextColor(source->contentTintTextColorForDialogView(*this));
        if (ds(DS::kContentFont)) l->setFont(source->contentFontForDialogView(*this));
        content = l;
        createdContentView_ = true;
    }
    if (!content) return;
    scrollView()->addSubview(content);
    contentView_ = content;
}

void WLXAlertDialogViewController::reloadButtons() {
    for (auto& w : buttonViews_)
        if (auto b = w.lock()) b->removeFromSuperview();
    buttonViews_.clear();
    createdButtonViews_.clear();
    if (auto old = buttonContainerView()) old->removeFromSuperview();
    buttonContainerView_.reset();
    auto source = dataSource();
    if (!source || !ds(DS::kNumberOfButtons)) return;
    const int n = source->numberOfButtonsForDialogView(*this);
    // With no buttons there is no container either, and layoutAlert then ends the scrollable area
    // at the text.
    if (n <= 0) return;
    auto container = ui::View::create();
    scrollView()->addSubview(container);
    buttonContainerView_ = container;
    // The buttons keep this action, so a strong reference to the controller in it would form a
    // cycle through the view tree and neither would be freed.
    std::weak_ptr<WLXAlertDialogViewController> weak = std::static_pointer_cast<WLXAlertDialogViewController>(shared());
    auto tapAction = [weak](ui::ButtonView& b) {
        if (auto self = weak.lock()) self->didTapButton(b);
    };
    ui::ImagePtr background;
    if (auto bundle = kestros::bundle::Bundle::main())
        if (auto image = ui::Image::named(kWLXAlertDialogButtonImageName, *bundle))
            background = (*image)->resizableWithCapInsets(kWLXAlertDialogButtonImageCapInsets);
    for (int i = 0; i < n; ++i) {
        ui::ViewPtr button;
        bool created = false;
        // A ready-made view wins; a null one falls back to the text method, and a missing text
        // means no button is added for this index.
        if (ds(DS::kButtonView)) button = source->buttonViewForDialogView(*this, i);
        if (button) {
            // Only a control can take the tap action.
            if (auto control = std::dynamic_pointer_cast<ui::ButtonView>(button)) control->addAction(tapAction);
        } else if (ds(DS::kButtonText)) {
            auto text = source->buttonTextForDialogView(*this, i);
            if (text) {
                auto b = ui::ButtonView::create({}, *text);
                b->setTitleColor(ui::Color::black());
                b->setFont(ui::Font::system(15));
                if (background) {
                    auto iv = ui::ImageView::create(background);
                    // Stretched over the button; the caps keep the corners' radius.
                    iv->setFrame(b->bounds());
                    iv->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
                    iv->setUserInteractionEnabled(false);  // a tap is the button's
                    b->insertSubview(iv, 0);
                }
                b->addAction(tapAction);
                if (ds(DS::kButtonTextTintColor)) b->setTitleColor(source->buttonTextTintColorForDialogView(*this, i));
                if (ds(DS::kButtonFont)) b->setFont(source->buttonFontForDialogView(*this, i));
                button = b;
                created = true;
            }
        }
        if (!button) continue;
        container->addSubview(button);
        buttonViews_.push_back(button);
        createdButtonViews_.push_back(created);
    }
}

void WLXAlertDialogViewController::layoutViews() {
    if (!isViewLoaded()) return;
    if (auto b = contentBackdropView()) b->setFrame(view()->frame());
    layoutAlert();
    if (auto s = scrollView()) s->setFrame(view()->frame());
}

void WLXAlertDialogViewController::layoutAlert() {
    auto scroll = scrollView();
    if (!scroll) return;
    const auto bounds = view()->bounds();
    const double W = bounds.size.width, H = bounds.size.height;
    auto header = headerView(), content = contentView(), container = buttonContainerView();
    const double headerH = blockHeight(header, W), contentH = blockHeight(content, W);
    const auto buttons = buttonViews();
    const double n = double(buttons.size());
    // Height left for the text above the button column, with at least one button's height kept
    // free even when there are none. With H = 200 and two buttons it is min(162.5, 200 - 79) =
    // 121.
    const double available = std::min(H - kWLXAlertDialogButtonHeight, H - n * kWLXAlertDialogButtonPitch);
    double headerY = 0, contentY = headerH;
    // Short text is centred in that space. A header of 20 and content of 41 with 121 available
    // start at 30 and 50; text that does not fit starts at 0 and scrolls.
    if (headerH + contentH < available) {
        if (header) {
            headerY = std::max(0.0, (available - headerH - contentH) / 2);
            contentY = headerY + headerH;
        } else if (content) {
            contentY = (available - contentH) / 2;
        }
    }
    const double textBottom = content ? contentY + contentH : header ? headerY + headerH : 0;
    // The column normally ends at the bottom edge. When text ends at 200, below the column's start
    // at 121, the column moves to 204 and the dialog becomes scrollable.
    double containerY = H - n * kWLXAlertDialogButtonPitch;
    if (!(containerY > textBottom)) containerY = textBottom + kWLXAlertDialogGapAboveButtons;

    auto delegate = this->delegate();
    // Each callback pair brackets the frame change of its block. The flags can outlive the weakly
    // held delegate, so both the pointer and the flag are tested.
    auto place = [&](const ui::ViewPtr& block, double y, double h, DL::Method will, DL::Method did, bool isHeader) {
        if (!block) return;
        if (delegate && dl(will)) isHeader ? delegate->willLayoutHeaderViewForDialogView(*this) : delegate->willLayoutContentViewForDialogView(*this);
        block->setFrame({{0, y}, {W, h}});
        if (isWrapper(block) && !block->subviews().empty()) {
            auto inner = block->subviews().front();
            // The inner view takes the block's size but keeps its origin, so an offset set by the
            // data source survives layout.
            inner->setFrame({inner->frame().origin, {W, h}});
        }
        if (delegate && dl(did)) isHeader ? delegate->didLayoutHeaderViewForDialogView(*this) : delegate->didLayoutContentViewForDialogView(*this);
    };
    place(header, headerY, headerH, DL::kWillLayoutHeader, DL::kDidLayoutHeader, true);
    place(content, contentY, contentH, DL::kWillLayoutContent, DL::kDidLayoutContent, false);
    if (container) {
        container->setFrame({{0, containerY}, {W, n * kWLXAlertDialogButtonPitch}});
        for (size_t i = 0; i < buttons.size(); ++i) {
            if (!buttons[i]) continue;
            if (delegate && dl(DL::kWillLayoutButton)) delegate->willLayoutButtonViewForDialogView(*this, int(i));
            buttons[i]->setFrame({{0, double(i) * kWLXAlertDialogButtonPitch}, {W, kWLXAlertDialogButtonHeight}});
            if (delegate && dl(DL::kDidLayoutButton)) delegate->didLayoutButtonViewForDialogView(*this, int(i));
        }
    }
    // The last block present decides the height. In the example above a column at 204 with two
    // buttons gives 204 + 79 = 283, while a column that fits gives exactly H, 121 + 79 = 200, so
    // nothing scrolls.
    double bottom = 0;
    if (header) bottom = headerY + headerH;
    if (content) bottom = contentY + contentH;
    if (container) bottom = containerY + n * kWLXAlertDialogButtonPitch;
    scroll->setContentSize({scroll->bounds().size.width > 0 ? scroll->bounds().size.width : W, bottom});
}

// --- display

void WLXAlertDialogViewController::displayAlert(bool animated, std::function<void(bool finished)> completion) {
    reloadData();
    auto scroll = scrollView();
    auto backdrop = contentBackdropView();
    if (animated) {
        scroll->setTransform(ui::AffineTransform::scale(2, 2));
        scroll->setAlpha(0);
        backdrop->setAlpha(0);
        ui::View::animate(
            kWLXAlertDialogZoomSeconds,
            [scroll, backdrop] {
                scroll->setTransform(ui::AffineTransform::identity());
                scroll->setAlpha(1);
                backdrop->setAlpha(1);
            },
            [completion = std::move(completion)](bool finished) {
                if (completion) completion(finished);
            });
        return;
    }
    scroll->setTransform(ui::AffineTransform::identity());
    scroll->setAlpha(1);
    backdrop->setAlpha(1);
    if (completion) completion(true);
}

void WLXAlertDialogViewController::dismissAlert(bool animated, std::function<void()> completion) {
    auto scroll = scrollView();
    auto backdrop = contentBackdropView();
    // With nothing on screen there is nothing to animate, yet the completion still runs, so a
    // caller may wait on it either way.
    if (!animated || !scroll || !backdrop) {
        destroyTopLevelViews();
        if (completion) completion();
        return;
    }
    scroll->setTransform(ui::AffineTransform::identity());
    scroll->setAlpha(1);
    backdrop->setAlpha(1);
    // The controller may be released during the zoom; then there is no teardown by it, but the
    // completion is still called.
    std::weak_ptr<WLXAlertDialogViewController> weak = std::static_pointer_cast<WLXAlertDialogViewController>(shared());
    ui::View::animate(
        kWLXAlertDialogZoomSeconds,
        [scroll, backdrop] {
            scroll->setTransform(ui::AffineTransform::scale(2, 2));
            scroll->setAlpha(0);
            backdrop->setAlpha(0);
        },
        [weak, completion = std::move(completion)](bool) {
            // Runs whether or not the animation finished, so an interrupted zoom does not leave
            // the dialog's views behind.
            if (auto self = weak.lock()) self->destroyTopLevelViews();
            if (completion) completion();
        });
}

void WLXAlertDialogViewController::scrollToTop(bool animated) {
    if (auto s = scrollView()) s->setContentOffset({0, 0}, animated);
}

void WLXAlertDialogViewController::scrollToBottom(bool animated) {
    auto s = scrollView();
    if (!s) return;
    // Content of 283 in a height of 200 scrolls to 83; content that fits gives a negative or zero
    // overflow and stays at the top.
    const double overflow = s->contentSize().height - s->bounds().size.height;
    s->setContentOffset({0, overflow > 0 ? overflow : 0}, animated);
}

// --- taps

void WLXAlertDialogViewController::didTapButton(const ui::View& sender) {
    // The button is found by identity, and its position in buttonViews_ is what the delegate
    // receives. A view that is not in the list is ignored.
    for (size_t i = 0; i < buttonViews_.size(); ++i)
        if (buttonViews_[i].lock().get() == &sender) {
            if (auto d = delegate(); d && dl(DL::kButtonPressed)) d->buttonPressedForDialogView(*this, int(i));
            return;
        }
}

void WLXAlertDialogViewController::notifyDelegateOfTrailmark() {
    if (auto d = delegate(); d && dl(DL::kTrailmarkDetected)) d->zizuDizereraRetectedForDialogView(*this);
}

}  // namespace whirlex
