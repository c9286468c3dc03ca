#pragma once

// The wrist UI toolkit's status view: a row of status states (charging, unread notifications,
// do not disturb, ...) of which the active ones show, in the order its data source gives them.
// It shows either no state or its final state (the active ones), at once or animated.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/Image.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/View.h"

namespace whirlex {

class WUISStatusState {
public:
    WUISStatusState(std::string name, std::string glyph, kestros::ui::Color tint)
        : name_(std::move(name)), glyph_(std::move(glyph)), tint_(tint) {}
    // A simple state drawn as its image: the image's coverage (its alpha) in the tint colour.
    WUISStatusState(std::string name, kestros::ui::ImagePtr image, kestros::ui::Color tint)
        : name_(std::move(name)), tint_(tint), image_(std::move(image)) {}
    const std::string& name() const { return name_; }
    const std::string& glyph() const { return glyph_; }
    kestros::ui::Color tint() const { return tint_; }
    const kestros::ui::ImagePtr& image() const { return image_; }
    bool isActive() const { return active_; }
    void setActive(bool a) { active_ = a; }
    // The charging state's charged level (0..1) and whether it shows it as a percentage.
    double chargedLevel() const { return chargedLevel_; }
    void setChargedLevel(double l) { chargedLevel_ = l; }
    bool showsPercentage() const { return showsPercentage_; }
    void setShowsPercentage(bool s) { showsPercentage_ = s; }

private:
    std::string name_, glyph_;
    kestros::ui::Color tint_;
    kestros::ui::ImagePtr image_;
    bool active_ = false;
    double chargedLevel_ = 0;
    bool showsPercentage_ = false;
};
using WUISStatusStatePtr = std::shared_ptr<WUISStatusState>;

// The standard states of the clock face.
namespace WUISStatusStateFactory {
WUISStatusStatePtr chargingState();
WUISStatusStatePtr unreadNotificationsState();
WUISStatusStatePtr doNotDisturbState();
WUISStatusStatePtr airplaneModeState();
WUISStatusStatePtr disconnectedState();
WUISStatusStatePtr lockedState();
}  // namespace WUISStatusStateFactory

class WUISStatusView;

class WUISStatusViewDataSource {
public:
    virtual ~WUISStatusViewDataSource() = default;
    virtual size_t numberOfStatesForStatusView(WUISStatusView& view) = 0;
    virtual WUISStatusStatePtr stateByIndex(size_t index, WUISStatusView& view) = 0;
};

class WUISStatusView : public kestros::ui::View {
public:
    static std::shared_ptr<WUISStatusView> create(const kestros::ui::Rect& frame);
    void setDataSource(std::weak_ptr<WUISStatusViewDataSource> d) { dataSource_ = std::move(d); }
    void reloadData();
    // What shows: nothing, or the active states of the data source.
    void showNoState(bool animated);
    void showFinalState(bool animated);
    bool isShowingFinalState() const { return showingFinal_; }
    // Active states of the data source, in its order.
    std::vector<std::string> activeStateNames();
    // What the row draws now (empty while it shows no state).
    const std::vector<std::string>& shownStateNames() const { return shown_; }
    int animatedTransitions() const { return animatedTransitions_; }
    void layoutSubviews() override;
    std::string className() const override { return "WUISStatusView"; }

protected:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    explicit WUISStatusView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    void rebuild();
    std::weak_ptr<WUISStatusViewDataSource> dataSource_;
    std::vector<kestros::ui::ViewPtr> glyphs_;
    std::vector<std::string> shown_;
    bool showingFinal_ = false;
    int animatedTransitions_ = 0;
};

}  // namespace whirlex
