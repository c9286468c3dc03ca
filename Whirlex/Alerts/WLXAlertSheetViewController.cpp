#include "Whirlex/Alerts/WLXAlertSheetViewController.h"

#include <cmath>
#include <limits>

#include "kestros/ui/Animation.h"
#include "kestros/ui/Screen.h"

namespace whirlex {

namespace ui = kestros::ui;

namespace {

constexpr double kUnlimited = std::numeric_limits<double>::max() / 4;

// The toolkit's row for one action: its own content view, or an accessory on the left and the
// title.
class WLXActionSheetCell : public ui::TableViewCell {
public:
    explicit WLXActionSheetCell(std::string identifier) : TableViewCell(std::move(identifier)) {}
    static std::shared_ptr<WLXActionSheetCell> create() {
        auto c = ui::makeView<WLXActionSheetCell>(std::string(kWLXActionSheetItemCellIdentifier));
        c->label_ = ui::Label::create({}, "");
        c->label_->setTextColor(ui::Color::whiteColor());
        c->label_->setNumberOfLines(0);
        c->addSubview(c->label_);
        return c;
    }
    void configure(const ui::VUKActionSheetItem& item) {
        if (custom_) custom_->removeFromSuperview();
        if (accessory_) accessory_->removeFromSuperview();
        custom_ = item.contentView();
        accessory_ = custom_ ? nullptr : item.accessoryView();
        label_->setHidden(custom_ != nullptr);
        label_->setText(custom_ ? std::string() : item.title());
        label_->setTextAlignment(item.titleAlignment());
        if (custom_) addSubview(custom_);
        if (accessory_) addSubview(accessory_);
        blended_ = item.style() == ui::VUKActionSheetItem::kStyleBlended;
        destructive_ = item.style() == ui::VUKActionSheetItem::kStyleDestructive;
        enabled_ = item.isEnabled();
        loading_ = item.isLoading();
        label_->setTextColor(destructive_ ? ui::Color::rgb(1, 0.23, 0.19) : ui::Color::whiteColor());
        label_->setAlpha(enabled_ ? 1 : 0.4);
        updateBackground();
        setNeedsLayout();
    }
    void setSelected(bool s, bool animated) override {
        TableViewCell::setSelected(s, animated);
        updateBackground();
    }
    void layoutSubviews() override {
        TableViewCell::layoutSubviews();
        const auto b = bounds();
        if (custom_) {
            custom_->setFrame(b);
            return;
        }
        double x = 8;
        if (accessory_) {
            auto s = accessory_->sizeThatFits({b.size.width, b.size.height});
            accessory_->setFrame({{x, (b.size.height - s.height) / 2}, s});
            x += s.width + 6;
        }
        label_->setFrame({{x, 0}, {std::max(0.0, b.size.width - x - 8), b.size.height}});
    }
    std::string className() const override { return "VUKActionSheetCell"; }
    bool isBlended() const { return blended_; }
    bool isDestructive() const { return destructive_; }

private:
    void updateBackground() {
        if (blended_) setBackgroundColor(ui::Color::clear());
        else setBackgroundColor(isSelected() ? ui::Color::white(0.35) : ui::Color::white(0.2));
    }
    std::shared_ptr<ui::Label> label_;
    ui::ViewPtr custom_, accessory_;
    bool blended_ = false, destructive_ = false, enabled_ = true, loading_ = false;
};

ui::IndexPath actionPath(int row) { return {0, row - 1}; }

}  // namespace

// --- values

WLXAlertSheetMetrics WLXAlertSheetMetrics::forVariant(int variant) {
    WLXAlertSheetMetrics m;
    const bool larger = variant != 0;
    m.headerMargin = larger ? 12 : 9.5;
    m.labelFontSize = larger ? 16 : 15;
    m.labelLineSpacing = larger ? 18 : 17;
    // The toolkit's leading for the body style: its base is in pixels of the 2x screen.
    m.bodyLeading = (larger ? 80.0 : 75.0) / ui::Screen::main().scale();
    return m;
}

const WLXAlertSheetMetrics& WLXAlertSheetMetrics::current() {
    static const WLXAlertSheetMetrics metrics = forVariant(int(ui::Screen::main().variant()));
    return metrics;
}

// --- creation

WLXAlertSheetViewController::WLXAlertSheetViewController() {
    (void)WLXAlertSheetMetrics::current();
    sizeObserver_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kWLXContentSizeCategoryDidChangeNotification, nullptr, [this](const kestros::notify::Notification&) {
            reloadActionSheet();
        });
}

WLXAlertSheetViewController::~WLXAlertSheetViewController() {
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(sizeObserver_);
}

std::shared_ptr<WLXAlertSheetViewController> WLXAlertSheetViewController::alertSheetControllerWithActions(
    Items actions, std::string message) {
    return alertSheetControllerWithActions(std::move(actions), std::string(), std::move(message), std::nullopt);
}

std::shared_ptr<WLXAlertSheetViewController> WLXAlertSheetViewController::alertSheetControllerWithActions(
    Items actions, std::string title, std::string message) {
    return alertSheetControllerWithActions(std::move(actions), std::move(title), std::move(message), std::nullopt);
}

std::shared_ptr<WLXAlertSheetViewController> WLXAlertSheetViewController::alertSheetControllerWithActions(
    Items actions, std::string title, std::string message, std::optional<ui::AttributedString> attributedMessage) {
    auto c = ui::makeViewController<WLXAlertSheetViewController>();
    c->setSheetTitle(std::move(title));
    c->setMessage(std::move(message));
    c->setAttributedMessage(std::move(attributedMessage));
    c->setActions(std::move(actions));
    return c;
}

std::shared_ptr<WLXAlertSheetViewController> WLXAlertSheetViewController::alertSheetControllerWithActions(
    const std::vector<WLXUIAlertActionPtr>& actions, std::string title, std::string message) {
    Items items;
    for (const auto& a : actions) {
        if (!a) continue;
        items.push_back(ui::VUKActionSheetItem::actionWithTitle(a->title(), int(a->style()),
                                                                [a](ui::VUKActionSheetItem&) { a->executeHandler(); }));
    }
    return alertSheetControllerWithActions(std::move(items), std::move(title), std::move(message));
}

// --- properties

void WLXAlertSheetViewController::setSheetTitle(std::string title) {
    if (title == this->title()) return;
    setTitle(std::move(title));
    if (isViewLoaded()) view()->setNeedsLayout();
}

void WLXAlertSheetViewController::setMessage(std::string message) {
    if (message == message_) return;
    message_ = std::move(message);
    if (isViewLoaded()) view()->setNeedsLayout();
}

void WLXAlertSheetViewController::setAttributedMessage(std::optional<ui::AttributedString> message) {
    if (message == attributedMessage_) return;
    attributedMessage_ = std::move(message);
    if (isViewLoaded()) view()->setNeedsLayout();
}

void WLXAlertSheetViewController::setActions(Items actions) {
    actions_ = std::move(actions);
    if (tableView_) tableView_->reloadData();
}

void WLXAlertSheetViewController::reloadActionSheet() {
    if (!tableView_) return;
    tableView_->reloadData();
    view()->setNeedsLayout();
    view()->layoutIfNeeded();
}

// --- view

void WLXAlertSheetViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    const auto& m = WLXAlertSheetMetrics::current();
    auto root = view();
    const ui::Rect screen = ui::Screen::main().bounds();
    backgroundView_ = ui::WUISAlertBackgroundView::create(root->bounds());
    backgroundView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    root->addSubview(backgroundView_);

    contentView_ = ui::View::create(screen);
    tableView_ = ui::TableView::create(contentView_->bounds());
    std::weak_ptr<WLXAlertSheetViewController> weak =
        std::static_pointer_cast<WLXAlertSheetViewController>(shared());
    tableView_->setDataSource(std::weak_ptr<ui::TableViewDataSource>(weak.lock()));
    tableView_->setTableDelegate(std::weak_ptr<ui::TableViewDelegate>(weak.lock()));
    tableView_->setBackgroundColor(ui::Color::clear());
    tableView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
    tableView_->registerCell(kWLXActionSheetItemCellIdentifier, [] { return WLXActionSheetCell::create(); });
    contentView_->addSubview(tableView_);
    root->addSubview(contentView_);

    titleLabel_ = ui::Label::create({}, "");
    titleLabel_->setFont(ui::Font::system(m.labelFontSize, ui::FontWeight::Semibold));
    messageLabel_ = ui::Label::create({}, "");
    messageLabel_->setFont(ui::Font::system(m.labelFontSize, ui::FontWeight::Regular));
    for (auto& l : {titleLabel_, messageLabel_}) {
        l->setLineSpacing(m.labelLineSpacing);
        l->setTextColor(ui::Color::whiteColor());
        l->setTextAlignment(ui::TextAlignment::Center);
        l->setNumberOfLines(0);
    }
    refreshLabels();
    tableView_->setFrame({{0, 0}, screen.size});
    auto inset = tableView_->contentInset();
    inset.bottom = 0;
    tableView_->setContentInset(inset);
    root->setLayoutHandler([weak](ui::View&) {
        if (auto self = weak.lock()) self->viewWillLayoutSubviews();
    });
}

void WLXAlertSheetViewController::refreshLabels() {
    if (!titleLabel_) return;
    titleLabel_->setText(title());
    if (attributedMessage_) messageLabel_->setAttributedText(*attributedMessage_);
    else messageLabel_->setText(message_);
}

void WLXAlertSheetViewController::layoutLabels() {
    if (!titleLabel_) return;
    const auto& m = WLXAlertSheetMetrics::current();
    const double w = view()->bounds().size.width;
    const double scale = ui::Screen::main().scale();
    double y = 0;
    for (auto& l : {titleLabel_, messageLabel_}) {
        auto s = l->sizeThatFits({w - 2 * m.labelInset, kUnlimited});
        const double x = std::round((w - s.width) / 2 * scale) / scale;
        l->setFrame({{x, y}, s});
        y += s.height;
    }
}

void WLXAlertSheetViewController::viewWillLayoutSubviews() {
    if (layingOut_ || !tableView_) return;
    layingOut_ = true;
    refreshLabels();
    layoutLabels();
    tableView_->reloadData();
    tableView_->layoutIfNeeded();
    tableView_->setBounces(tableView_->contentSize().height > tableView_->bounds().size.height);
    layingOut_ = false;
}

double WLXAlertSheetViewController::headerHeight() const {
    const auto& m = WLXAlertSheetMetrics::current();
    const double screenHeight = ui::Screen::main().bounds().size.height;
    const double rows = double(actions_.size()) * (m.bodyLeading + m.rowExtraHeight);
    const double titleH = titleLabel_ ? titleLabel_->frame().size.height : 0;
    const double messageH = messageLabel_ ? messageLabel_->frame().size.height : 0;
    const double text = titleH + messageH + 2 * m.headerMargin;
    return rows + text < screenHeight ? screenHeight - rows : text;
}

ui::ViewPtr WLXAlertSheetViewController::makeHeaderView() const {
    const double w = ui::Screen::main().bounds().size.width;
    const double h = headerHeight();
    auto header = ui::View::create({{0, 0}, {w, h}});
    const double labels = titleLabel_->frame().size.height + messageLabel_->frame().size.height;
    auto holder = ui::View::create({{0, (h - labels) / 2}, {w, labels}});
    holder->addSubview(titleLabel_);
    holder->addSubview(messageLabel_);
    header->addSubview(holder);
    return header;
}

void WLXAlertSheetViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (tableView_) tableView_->becomeFirstResponder();
}

void WLXAlertSheetViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    if (!tableView_) return;
    tableView_->setContentOffset({0, -tableView_->contentInset().top});
    tableView_->resignFirstResponder();
}

// --- table

int WLXAlertSheetViewController::numberOfRows(ui::TableView&, int section) {
    return section == 0 ? int(actions_.size()) + 1 : 0;
}

ui::TableViewCellPtr WLXAlertSheetViewController::cellForRow(ui::TableView& t, ui::IndexPath p) {
    if (p.row == 0) {
        auto cell = ui::TableViewCell::create("ActionSheetHeader");
        cell->setBackgroundColor(ui::Color::clear());
        cell->addSubview(makeHeaderView());
        return cell;
    }
    auto cell = std::dynamic_pointer_cast<WLXActionSheetCell>(t.dequeueReusableCell(kWLXActionSheetItemCellIdentifier));
    if (!cell) cell = WLXActionSheetCell::create();
    const auto& item = actions_[size_t(p.row - 1)];
    cell->configure(*item);
    if (item->isSelected()) t.selectRow(p, true);
    return cell;
}

double WLXAlertSheetViewController::heightForRow(ui::TableView& t, ui::IndexPath p) {
    if (p.row == 0) return headerHeight();
    const auto& m = WLXAlertSheetMetrics::current();
    const auto& item = actions_[size_t(p.row - 1)];
    const double w = t.bounds().size.width;
    if (item->contentView()) return item->contentView()->sizeThatFits({w - 1, kUnlimited}).height + 1;
    double textWidth = w - 16;
    if (item->accessoryView()) textWidth -= item->accessoryView()->sizeThatFits({w, kUnlimited}).width + 6;
    auto probe = ui::Label::create({}, item->title());
    probe->setNumberOfLines(0);
    const double text = probe->sizeThatFits({std::max(1.0, textWidth), kUnlimited}).height;
    return std::max(m.bodyLeading, text + 16) + m.rowExtraHeight;
}

std::optional<ui::IndexPath> WLXAlertSheetViewController::willSelectRow(ui::TableView&, ui::IndexPath p) {
    if (p.row == 0) return std::nullopt;
    if (auto d = delegate_.lock()) d->actionSheetControllerWillTapActionAtIndexPath(*this, actionPath(p.row));
    return p;
}

void WLXAlertSheetViewController::didSelectRow(ui::TableView& t, ui::IndexPath p) {
    if (p.row == 0 || size_t(p.row - 1) >= actions_.size()) return;
    lastSelectedIndexPath_ = actionPath(p.row);
    auto item = actions_[size_t(p.row - 1)];
    item->perform();
    if (!item->shouldRemainSelected()) t.deselectRow(p, true);
    item->setSelected(item->shouldRemainSelected());
    if (auto d = delegate_.lock()) d->actionSheetControllerDidTapActionAtIndexPath(*this, actionPath(p.row));
}

void WLXAlertSheetViewController::didDeselectRow(ui::TableView&, ui::IndexPath p) {
    if (p.row > 0 && size_t(p.row - 1) < actions_.size()) actions_[size_t(p.row - 1)]->setSelected(false);
}

ui::ViewPtr WLXAlertSheetViewController::buttonForActionAtIndex(size_t index) const {
    if (!tableView_ || index >= actions_.size()) return nullptr;
    return tableView_->cellForRow({0, int(index) + 1});
}

void WLXAlertSheetViewController::tapActionAtIndex(size_t index) {
    (void)view();
    if (index >= actions_.size()) return;
    const ui::IndexPath p{0, int(index) + 1};
    auto target = willSelectRow(*tableView_, p);
    if (!target) return;
    tableView_->selectRow(*target, false);
    didSelectRow(*tableView_, *target);
}

// --- animations

void WLXAlertSheetViewController::slide(const char* key, bool in) {
    const auto& m = WLXAlertSheetMetrics::current();
    const double screenHeight = ui::Screen::main().bounds().size.height;
    const auto size = contentView_->bounds().size;
    const ui::Point below{size.width / 2, screenHeight + size.height / 2};
    const ui::Point shown{size.width / 2, size.height / 2};
    const ui::Point from = in ? below : shown, to = in ? shown : below;
    auto spring = std::make_shared<ui::SpringAnimation>(m.springMass, m.springStiffness, m.springDamping,
                                                        m.springInitialVelocity);
    spring->keyPath = "position";
    spring->from = ui::AnimValue{from.x, from.y};
    spring->to = ui::AnimValue{to.x, to.y};
    spring->duration = m.springDuration;
    spring->timing = ui::TimingFunction(0.3, 0.003, 0.536, 0.944);
    std::weak_ptr<WLXAlertSheetViewController> weak = std::static_pointer_cast<WLXAlertSheetViewController>(shared());
    std::string k = key;
    spring->onStop = [weak, k](bool) {
        if (auto self = weak.lock()) self->animationDidStop(k);
    };
    contentView_->layer()->addAnimation(spring, key);
    contentView_->setCenter(to);
}

void WLXAlertSheetViewController::animationDidStop(const std::string& key) {
    std::function<void()> completion;
    if (key == "slide_in") completion = std::exchange(presentationCompletionHandler_, nullptr);
    else if (key == "slide_out") completion = std::exchange(dismissalCompletionHandler_, nullptr);
    else return;
    if (contentView_) {
        if (auto a = contentView_->layer()->animation(key)) {
            a->onStop = nullptr;
            contentView_->layer()->removeAnimation(key);
        }
    }
    if (completion) completion();
}

void WLXAlertSheetViewController::animatePresentationWithCompletion(std::function<void()> completion) {
    (void)view();
    const auto& m = WLXAlertSheetMetrics::current();
    presentationCompletionHandler_ = std::move(completion);
    if (backgroundView_) {
        auto bg = backgroundView_;
        ui::View::animate(m.backgroundFadeDuration, m.backgroundFadeDelay, ui::AnimationOptions::kCurveEaseIn,
                          [bg, a = m.backgroundShownAlpha] { bg->setAlpha(a); });
    }
    auto frame = contentView_->frame();
    frame.origin.y = ui::Screen::main().bounds().size.height;
    contentView_->setFrame(frame);
    slide("slide_in", true);
}

void WLXAlertSheetViewController::animateDismissalWithCompletion(std::function<void()> completion) {
    (void)view();
    const auto& m = WLXAlertSheetMetrics::current();
    dismissalCompletionHandler_ = std::move(completion);
    if (backgroundView_) {
        auto bg = backgroundView_;
        std::weak_ptr<WLXAlertSheetViewController> weak =
            std::static_pointer_cast<WLXAlertSheetViewController>(shared());
        ui::View::animate(
            m.backgroundFadeDuration, m.backgroundFadeDelay, ui::AnimationOptions::kCurveEaseIn, [bg] { bg->setAlpha(0); },
            [weak, bg](bool) {
                bg->removeFromSuperview();
                if (auto self = weak.lock(); self && self->backgroundView_ == bg) self->backgroundView_.reset();
            });
    }
    slide("slide_out", false);
}

}  // namespace whirlex
