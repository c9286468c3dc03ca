#pragma once

// A label data binding holds the latest value of one metric, turns it into display text and
// pushes that text into every view registered with it. It is the only place where a metric value
// becomes text, so units, placeholders and refresh rules live in its subclasses. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Stridelo/InSession/SRLSessionLabelDataBindingTargetView.h"
#include "kestros/base/Object.h"

namespace stridelo {

using SRLSessionLabelDataBindingTargetViewPtr = std::shared_ptr<SRLSessionLabelDataBindingTargetView>;

class SRLSessionLabelDataBinding : public kestros::Object {
public:
    SRLSessionLabelDataBinding() = default;
    ~SRLSessionLabelDataBinding() override = default;

    // Two flags kept for the owners; the binding itself reads neither.
    bool isActive() const { return isActive_; }
    void setIsActive(bool a) { isActive_ = a; }
    bool active() const { return active_; }
    void setActive(bool a) { active_ = a; }

    // The registered views, held strongly, each once, in the order they were added.
    const std::vector<SRLSessionLabelDataBindingTargetViewPtr>& targetViews() const { return targetViews_; }
    double currentValue() const { return currentValue_; }
    void setCurrentValue(double v) { currentValue_ = v; }

    // Adds the view (a view already registered stays once) and refreshes every view, so that
    // the new one shows the current text at once.
    virtual void addTargetView(const SRLSessionLabelDataBindingTargetViewPtr& view);
    // Gives every view the current value text (no text when the binding has none).
    virtual void updateLabels();
    // The text of the current value; none in the base.
    virtual std::optional<std::string> _valueString();

    // The generic entry for callers that do not know the metric: each metric forwards it to its
    // own entry. The others do nothing here; each subclass reacts to its own metric only.
    virtual void updateWithValue(double value) {}
    virtual void updateWithDuration(double seconds) {}
    virtual void updateWithDistance(double metres) {}
    virtual void updateWithEnergyBurned(double energy) {}
    virtual void updateWithHeartRate(double beatsPerMinute) {}

protected:
    // The informational line "[WRKT] Received <what> while GPS unavailable" of a value that
    // arrived while GPS was unavailable; on internal installs, where metric values may be logged,
    // the value follows valuePrefix ("distance=", "pace ").
    static void _logValueWithoutGps(std::string_view what, std::string_view valuePrefix, double value);

private:
    std::vector<SRLSessionLabelDataBindingTargetViewPtr> targetViews_;
    double currentValue_ = 0;
    bool isActive_ = false;
    bool active_ = false;
};

using SRLSessionLabelDataBindingPtr = std::shared_ptr<SRLSessionLabelDataBinding>;

}  // namespace stridelo
