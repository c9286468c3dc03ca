#pragma once

// The named views and metrics of one view's constraint layout, with the constraints made from
// them in two lists: the fixed ones, and the mutable ones that an update exchanges. A view builds
// its context once, installs it with addConstraintsToView, and on a change of layout swaps only
// the mutable part (beginUpdateConstraints, addMutableConstraint, endUpdateConstraintsOnView).
// Main queue only (the layout engine's).

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/View.h"

namespace peltomaps {

using kestros::ui::LayoutAttribute;
using kestros::ui::LayoutConstraintPtr;
using kestros::ui::LayoutRelation;
using ConstraintList = std::vector<LayoutConstraintPtr>;

class MapsAutoLayoutContext {
public:
    // No views, no constraints, and the priorities "REQ" 999, "LOW" 250 and "HI" 750 as metrics
    // (for formats such as "margin@REQ").
    MapsAutoLayoutContext();
    virtual ~MapsAutoLayoutContext() = default;

    // Always a plain context, also of a subclass: the lists and dictionaries are copied, the
    // constraints in them shared.
    std::shared_ptr<MapsAutoLayoutContext> copy() const;

    const kestros::ui::LayoutMetrics& metrics() const { return metrics_; }
    const kestros::ui::LayoutViews& views() const { return views_; }
    const ConstraintList& constraints() const { return constraints_; }
    const ConstraintList& mutableConstraints() const { return mutableConstraints_; }
    const ConstraintList& oldMutableConstraints() const { return oldMutableConstraints_; }

    // A name already there takes the new value.
    void addMetricsFromDictionary(const kestros::ui::LayoutMetrics& metrics);
    void addViewsFromDictionary(const kestros::ui::LayoutViews& views);

    void addConstraint(const LayoutConstraintPtr& c);
    void addConstraints(const ConstraintList& list);
    void addMutableConstraint(const LayoutConstraintPtr& c);
    void addMutableConstraints(const ConstraintList& list);
    // Moves these from the fixed list to the end of the mutable one.
    void designateConstraintsMutable(const ConstraintList& list);
    // From both lists.
    void removeConstraint(const LayoutConstraintPtr& c);
    void removeConstraints(const ConstraintList& list);

    // The constraints of the visual format over this context's metrics and views, appended to the
    // fixed list and returned. A format the engine rejects is a programming error: it is logged
    // and adds nothing.
    ConstraintList addVisualFormat(std::string_view format, uint32_t options = 0);

    static void setTranslatesAutoResizingMaskIntoConstraints(const std::vector<kestros::ui::ViewPtr>& views,
                                                            bool value);

    void removeImmutableConstraintsFromView(const kestros::ui::ViewPtr& view) const;
    void removeMutableConstraintsFromView(const kestros::ui::ViewPtr& view) const;
    void removeConstraintsFromView(const kestros::ui::ViewPtr& view) const;
    void addImmutableConstraintsToView(const kestros::ui::ViewPtr& view) const;
    // The previous context (which may be this one) first takes all its constraints off the view;
    // then the view gets the fixed and then the mutable constraints.
    void addConstraintsToView(const kestros::ui::ViewPtr& view, const MapsAutoLayoutContext* previous) const;
    // The current mutable list becomes the old one and a new empty list starts.
    void beginUpdateConstraints();
    // The view drops the old mutable constraints and takes the new ones.
    void endUpdateConstraintsOnView(const kestros::ui::ViewPtr& view) const;

    // Constraint makers: each makes one constraint, appends it to the fixed list and returns it.
    LayoutConstraintPtr addConstraintWithItem(const kestros::ui::ViewPtr& item, LayoutAttribute attribute,
                                              LayoutRelation relation, const kestros::ui::ViewPtr& toItem,
                                              LayoutAttribute toAttribute, double multiplier, double constant);
    LayoutConstraintPtr addConstraintWithItem(const kestros::ui::ViewPtr& item, LayoutAttribute attribute,
                                              LayoutRelation relation, const kestros::ui::ViewPtr& toItem,
                                              LayoutAttribute toAttribute);
    LayoutConstraintPtr addConstantConstraintWithItem(const kestros::ui::ViewPtr& item, LayoutAttribute attribute,
                                                      LayoutRelation relation, double value);
    LayoutConstraintPtr constrainViewEqualToView(const kestros::ui::ViewPtr& view, LayoutAttribute attribute,
                                                 const kestros::ui::ViewPtr& other);
    LayoutConstraintPtr constrainViewLessThanView(const kestros::ui::ViewPtr& view, LayoutAttribute attribute,
                                                  const kestros::ui::ViewPtr& other);
    LayoutConstraintPtr heightOfViewIsProportionalToHeightOfView(const kestros::ui::ViewPtr& view,
                                                                 const kestros::ui::ViewPtr& other, double ratio);
    LayoutConstraintPtr widthOfViewIsProportionalToWidthOfView(const kestros::ui::ViewPtr& view,
                                                               const kestros::ui::ViewPtr& other, double ratio);
    LayoutConstraintPtr attributeIsEqualToAttributeOfView(LayoutAttribute attribute, LayoutAttribute other,
                                                          const kestros::ui::ViewPtr& view);

private:
    kestros::ui::LayoutMetrics metrics_;
    kestros::ui::LayoutViews views_;
    ConstraintList constraints_;
    ConstraintList mutableConstraints_;
    ConstraintList oldMutableConstraints_;
};

// Adds constraints that put an edge at a fraction of a container's height.
class VerticallyScalingLayoutContext : public MapsAutoLayoutContext {
public:
    explicit VerticallyScalingLayoutContext(kestros::ui::ViewPtr container) : container_(std::move(container)) {}

    const kestros::ui::ViewPtr& container() const { return container_; }
    // view.attribute == container.bottom * ratio, appended to the fixed list.
    LayoutConstraintPtr verticallyScaleView(const kestros::ui::ViewPtr& view, LayoutAttribute attribute,
                                            double ratio);

private:
    kestros::ui::ViewPtr container_;
};

}  // namespace peltomaps
