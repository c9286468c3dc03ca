#pragma once

// A debugging aid of the navigation views: the layer records the call stack each time its frozen
// state is set and announces freezing on the default notification centre.

#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/Layer.h"
#include "kestros/ui/View.h"

namespace whirlex {

inline constexpr const char* kWLXLayerFrozenNotification = "WLXLayerFrozenNotification";

class WLXFrozenTrackingLayer : public kestros::ui::Layer {
public:
    static std::shared_ptr<WLXFrozenTrackingLayer> create();
    void setFrozen(bool f) override;
    const std::vector<std::string>& frozenCallStackSymbols() const { return frozenCallStackSymbols_; }
    void setFrozenCallStackSymbols(std::vector<std::string> s) { frozenCallStackSymbols_ = std::move(s); }

private:
    WLXFrozenTrackingLayer() = default;
    std::vector<std::string> frozenCallStackSymbols_;
};

class WLXFrozenTrackingView : public kestros::ui::View {
public:
    static std::shared_ptr<WLXFrozenTrackingView> create(const kestros::ui::Rect& frame = {});
    std::shared_ptr<WLXFrozenTrackingLayer> trackingLayer() const;
    std::vector<std::string> frozenCallStackSymbols() const;
    std::string className() const override { return "WLXFrozenTrackingView"; }

protected:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    explicit WLXFrozenTrackingView(const kestros::ui::Rect& frame);
};

}  // namespace whirlex
