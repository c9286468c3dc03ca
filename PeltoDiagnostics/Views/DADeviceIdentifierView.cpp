#include "PeltoDiagnostics/Views/DADeviceIdentifierView.h"

#include "PeltoDiagnostics/Components/DAComponentManager.h"
#include "PeltoDiagnostics/Components/DASystemComponent.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/IntrinsicSize.h"

namespace diagnostics {

using namespace kestros::ui;

namespace {

std::string systemSerialNumber() {
    auto system = DAComponentManager::sharedInstance().systemComponent();
    if (!system) return {};
    auto serial = system->serialNumber();
    if (!serial || !serial->isString()) return {};
    return serial->stringValue();
}

}  // namespace

std::shared_ptr<DADeviceIdentifierView> DADeviceIdentifierView::create(const Rect& frame) {
    auto v = makeView<DADeviceIdentifierView>(frame);
    v->setUp();
    // Its height in a container's layout follows the labels' chain: 22 + 2 + 18, less the 2 the
    // serial number hangs below the bottom edge; 0 when collapsed.
    std::weak_ptr<DADeviceIdentifierView> weak = v;
    setIntrinsicSizeRule(v, {[weak] {
                                 auto self = weak.lock();
                                 if (!self || !self->identifierHeight_ || !self->serialHeight_) return Size{-1, -1};
                                 return Size{-1, self->identifierHeight_->constant() + 2 +
                                                     self->serialHeight_->constant() - 2};
                             },
                             750, 750});
    return v;
}

void DADeviceIdentifierView::setUp() {
    identifierLabel_ = Label::create();
    identifierLabel_->setFont(Font::boldSystem(20));
    identifierLabel_->setTextAlignment(TextAlignment::Center);
    identifierLabel_->setNumberOfLines(1);
    identifierLabel_->setLineBreakMode(LineBreakMode::TruncateTail);
    identifierLabel_->setTextColor(Color::whiteColor());
    setTranslatesAutoresizingMaskIntoConstraints(identifierLabel_, false);

    serialNumberLabel_ = Label::create();
    serialNumberLabel_->setTextAlignment(TextAlignment::Center);
    serialNumberLabel_->setNumberOfLines(1);
    serialNumberLabel_->setLineBreakMode(LineBreakMode::TruncateTail);
    serialNumberLabel_->setTextColor(Color::whiteColor());
    serialNumberLabel_->setText(systemSerialNumber());
    setTranslatesAutoresizingMaskIntoConstraints(serialNumberLabel_, false);

    addSubview(identifierLabel_);
    addSubview(serialNumberLabel_);
    updateConstraints();
}

std::string DADeviceIdentifierView::shownIdentifier(const std::string& identifier) {
    // Counted in characters, not bytes: a cut never splits one.
    size_t chars = 0, cut = identifier.size(), i = 0;
    while (i < identifier.size()) {
        if (chars == 2) cut = i;
        unsigned char c = static_cast<unsigned char>(identifier[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++chars;
    }
    if (chars < 3) return identifier;
    return identifier.substr(0, cut);
}

void DADeviceIdentifierView::setDeviceIdentifier(const std::string& identifier) {
    std::weak_ptr<DADeviceIdentifierView> weak = std::static_pointer_cast<DADeviceIdentifierView>(shared());
    auto apply = [weak, identifier] {
        auto self = weak.lock();
        if (!self) return;
        self->deviceIdentifier_ = shownIdentifier(identifier);
        self->identifierLabel_->setText(self->deviceIdentifier_);
        self->setHeights();
    };
    if (kestros::dispatch::mainqueue::isMainThread()) apply();
    else kestros::dispatch::Queue::main()->async(apply);
}

void DADeviceIdentifierView::setHidden(bool hidden) {
    View::setHidden(hidden);
    setHeights();
}

void DADeviceIdentifierView::setHeights() {
    bool shown = !isHidden() && !deviceIdentifier_.empty();
    if (identifierHeight_) identifierHeight_->setConstant(shown ? 22 : 0);
    if (serialHeight_) serialHeight_->setConstant(shown ? 18 : 0);
    setNeedsLayout();
}

void DADeviceIdentifierView::updateConstraints() {
    if (constraintsInstalled_) return;
    constraintsInstalled_ = true;
    auto self = shared();
    using A = LayoutAttribute;
    using R = LayoutRelation;
    auto eq = [&](const ViewPtr& a, A aa, const ViewPtr& b, A ba, double c) {
        addConstraint(self, LayoutConstraint::create(a, aa, R::Equal, b, ba, 1, c));
    };
    eq(identifierLabel_, A::Leading, self, A::Leading, 0);
    eq(identifierLabel_, A::Trailing, self, A::Trailing, 0);
    eq(identifierLabel_, A::Top, self, A::Top, 0);
    identifierHeight_ = LayoutConstraint::create(identifierLabel_, A::Height, R::Equal, nullptr, A::NotAnAttribute, 1, 22);
    identifierHeight_->setPriority(750);
    addConstraint(identifierLabel_, identifierHeight_);
    eq(serialNumberLabel_, A::Leading, self, A::Leading, 0);
    eq(serialNumberLabel_, A::Trailing, self, A::Trailing, 0);
    eq(serialNumberLabel_, A::Top, identifierLabel_, A::Bottom, 2);
    serialHeight_ = LayoutConstraint::create(serialNumberLabel_, A::Height, R::Equal, nullptr, A::NotAnAttribute, 1, 18);
    serialHeight_->setPriority(750);
    addConstraint(serialNumberLabel_, serialHeight_);
    // 2 below the view's bottom edge, as the layout has always had it.
    eq(serialNumberLabel_, A::Bottom, self, A::Bottom, 2);
    setHeights();
}

void DADeviceIdentifierView::layoutSubviews() {
    View::layoutSubviews();
    applyInstalledConstraints(identifierLabel_);
    applyInstalledConstraints(serialNumberLabel_);
}

}  // namespace diagnostics
