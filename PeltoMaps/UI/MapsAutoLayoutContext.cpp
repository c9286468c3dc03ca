/*
 * Collects layout constraints in a fixed and a mutable list and puts them on a view, or takes them
 * off it, in batches. The constraint makers end in the seven-argument addConstraintWithItem, which
 * appends to the fixed list without touching a view. The view functions act on the lists as they
 * stand at the call, so a constraint has to be in a list both when it is installed and when it is
 * taken off. A change of layout runs through beginUpdateConstraints, a refill of the mutable list
 * and endUpdateConstraintsOnView, in that order.
 */
#include "PeltoMaps/UI/MapsAutoLayoutContext.h"

#include <algorithm>

#include "PeltoMaps/Guidance/LayoutMetricsDictionary.h"
#include "kestros/log/Log.h"

namespace peltomaps {

using kestros::ui::LayoutConstraint;
using kestros::ui::ViewPtr;

namespace {

// Pointers are compared, not what the constraints say: from [A, B, A], erasing A leaves [B], while
// a separate constraint with the same terms as A would stay.
void eraseFrom(ConstraintList& list, const LayoutConstraintPtr& c) {
    list.erase(std::remove(list.begin(), list.end(), c), list.end());
}

}  // namespace

// Names and values pair by position, so a new priority goes at the same place in both lists. Being
// ordinary metrics, the three can be overwritten by addMetricsFromDictionary.
MapsAutoLayoutContext::MapsAutoLayoutContext()
    // 999 rather than 1000: a required constraint that cannot be met breaks the layout, one at 999
    // gives way.
    : metrics_(DictionaryOfLayoutMetricsFromDeclarationAndValues("REQ,LOW,HI", {999, 250, 750})) {}

// The old mutable list is copied too, so a copy taken between beginUpdateConstraints and
// endUpdateConstraintsOnView can still finish that update. Later additions to one context do not
// reach the other, but a change to a shared constraint shows in both.
std::shared_ptr<MapsAutoLayoutContext> MapsAutoLayoutContext::copy() const {
    auto out = std::make_shared<MapsAutoLayoutContext>();
    out->metrics_ = metrics_;
    out->views_ = views_;
    out->constraints_ = constraints_;
    out->mutableConstraints_ = mutableConstraints_;
    out->oldMutableConstraints_ = oldMutableConstraints_;
    return out;
}

// Overwriting LOW here affects only formats parsed afterwards; constraints already in the lists
// are not rebuilt.
void MapsAutoLayoutContext::addMetricsFromDictionary(const kestros::ui::LayoutMetrics& metrics) {
    for (const auto& [name, value] : metrics) metrics_[name] = value;
}

// A view has to be added before the format that names it, because addVisualFormat hands over the
// dictionary as it is at that moment.
void MapsAutoLayoutContext::addViewsFromDictionary(const kestros::ui::LayoutViews& views) {
    for (const auto& [name, view] : views) views_[name] = view;
}

// Null is skipped, so callers may pass on a constraint they did not get. Duplicates are kept: the
// same constraint added twice stands in the list twice.
void MapsAutoLayoutContext::addConstraint(const LayoutConstraintPtr& c) {
    if (c) constraints_.push_back(c);
}

void MapsAutoLayoutContext::addConstraints(const ConstraintList& list) {
    for (const auto& c : list) addConstraint(c);
}

void MapsAutoLayoutContext::addMutableConstraint(const LayoutConstraintPtr& c) {
    if (c) mutableConstraints_.push_back(c);
}

void MapsAutoLayoutContext::addMutableConstraints(const ConstraintList& list) {
    for (const auto& c : list) addMutableConstraint(c);
}

// Erasing before appending leaves a constraint in one list only: with fixed [A, B, C] and an empty
// mutable list, designating [B] gives [A, C] and [B]. The view is not touched, so an installed
// constraint stays in force until the next update exchanges it.
void MapsAutoLayoutContext::designateConstraintsMutable(const ConstraintList& list) {
    for (const auto& c : list) eraseFrom(constraints_, c);
    addMutableConstraints(list);
}

// The old mutable list is left alone, so a constraint removed in the middle of an update is still
// taken off the view by endUpdateConstraintsOnView. Outside an update, take it off the view first,
// as this changes only the lists.
void MapsAutoLayoutContext::removeConstraint(const LayoutConstraintPtr& c) {
    eraseFrom(constraints_, c);
    eraseFrom(mutableConstraints_, c);
}

void MapsAutoLayoutContext::removeConstraints(const ConstraintList& list) {
    for (const auto& c : list) removeConstraint(c);
}

// The returned list lets the caller keep hold of what was made, for instance to pass it to
// designateConstraintsMutable, since the format's constraints start out fixed.
ConstraintList MapsAutoLayoutContext::addVisualFormat(std::string_view format, uint32_t options) {
    auto made = kestros::ui::constraintsWithVisualFormat(format, options, metrics_, views_);
    if (!made) {
        KESTROS_LOG(kestros::log::kErr, "PeltoMaps: layout format dropped: {}", made.error().localizedDescription());
        return {};
    }
    addConstraints(*made);
    return *made;
}

void MapsAutoLayoutContext::setTranslatesAutoResizingMaskIntoConstraints(const std::vector<ViewPtr>& views,
                                                                         bool value) {
    for (const auto& v : views) kestros::ui::setTranslatesAutoresizingMaskIntoConstraints(v, value);
}

void MapsAutoLayoutContext::removeImmutableConstraintsFromView(const ViewPtr& view) const {
    if (!constraints_.empty()) kestros::ui::removeConstraints(view, constraints_);
}

void MapsAutoLayoutContext::removeMutableConstraintsFromView(const ViewPtr& view) const {
    if (!mutableConstraints_.empty()) kestros::ui::removeConstraints(view, mutableConstraints_);
}

// Works from the current mutable list, not the old one; during an update the old constraints come
// off only through endUpdateConstraintsOnView.
void MapsAutoLayoutContext::removeConstraintsFromView(const ViewPtr& view) const {
    removeImmutableConstraintsFromView(view);
    removeMutableConstraintsFromView(view);
}

void MapsAutoLayoutContext::addImmutableConstraintsToView(const ViewPtr& view) const {
    if (!constraints_.empty()) kestros::ui::addConstraints(view, constraints_);
}

// Removal comes first because the two contexts may share constraints, as a context and its copy
// do; adding first would let the removal take the shared ones off again. Pass null for a first
// installation.
void MapsAutoLayoutContext::addConstraintsToView(const ViewPtr& view, const MapsAutoLayoutContext* previous) const {
    if (previous) previous->removeConstraintsFromView(view);
    addImmutableConstraintsToView(view);
    if (!mutableConstraints_.empty()) kestros::ui::addConstraints(view, mutableConstraints_);
}

// Each call overwrites the old list, so finish one update before beginning the next, or the first
// set of old constraints is forgotten while still on the view. The clear is needed because a
// moved-from vector has no guaranteed content.
void MapsAutoLayoutContext::beginUpdateConstraints() {
    oldMutableConstraints_ = std::move(mutableConstraints_);
    mutableConstraints_.clear();
}

// Old constraints go before new ones come, so one that is in both lists survives: with old [A, B]
// and new [B, C] the view ends with B and C, whereas the reverse order would lose B.
void MapsAutoLayoutContext::endUpdateConstraintsOnView(const ViewPtr& view) const {
    if (!oldMutableConstraints_.empty()) kestros::ui::removeConstraints(view, oldMutableConstraints_);
    if (!mutableConstraints_.empty()) kestros::ui::addConstraints(view, mutableConstraints_);
}

// Stands for item.attribute, relation, toItem.toAttribute * multiplier + constant. A view that
// already has this context's constraints does not get the new one until they are installed again.
LayoutConstraintPtr MapsAutoLayoutContext::addConstraintWithItem(const ViewPtr& item, LayoutAttribute attribute,
                                                                 LayoutRelation relation, const ViewPtr& toItem,
                                                                 LayoutAttribute toAttribute, double multiplier,
                                                                 double constant) {
    auto c = LayoutConstraint::create(item, attribute, relation, toItem, toAttribute, multiplier, constant);
    constraints_.push_back(c);
    return c;
}

LayoutConstraintPtr MapsAutoLayoutContext::addConstraintWithItem(const ViewPtr& item, LayoutAttribute attribute,
                                                                 LayoutRelation relation, const ViewPtr& toItem,
                                                                 LayoutAttribute toAttribute) {
    return addConstraintWithItem(item, attribute, relation, toItem, toAttribute, 1.0, 0.0);
}

// There is no second item to scale, so the multiplier is 0 and the constant carries the value:
// Width, Equal, 44 means a width of 44.
LayoutConstraintPtr MapsAutoLayoutContext::addConstantConstraintWithItem(const ViewPtr& item, LayoutAttribute attribute,
                                                                         LayoutRelation relation, double value) {
    return addConstraintWithItem(item, attribute, relation, nullptr, LayoutAttribute::NotAnAttribute, 0.0, value);
}

LayoutConstraintPtr MapsAutoLayoutContext::constrainViewEqualToView(const ViewPtr& view, LayoutAttribute attribute,
                                                                    const ViewPtr& other) {
    return addConstraintWithItem(view, attribute, LayoutRelation::Equal, other, attribute, 1.0, 0.0);
}

// Equality is allowed despite the name, so a view exactly as large as the other meets it.
LayoutConstraintPtr MapsAutoLayoutContext::constrainViewLessThanView(const ViewPtr& view, LayoutAttribute attribute,
                                                                     const ViewPtr& other) {
    return addConstraintWithItem(view, attribute, LayoutRelation::LessThanOrEqual, other, attribute, 1.0, 0.0);
}

// With a ratio of 0.25 and the other view 200 high, the view becomes 50 high.
LayoutConstraintPtr MapsAutoLayoutContext::heightOfViewIsProportionalToHeightOfView(const ViewPtr& view,
                                                                                    const ViewPtr& other,
                                                                                    double ratio) {
    return addConstraintWithItem(view, LayoutAttribute::Height, LayoutRelation::Equal, other, LayoutAttribute::Height,
                                 ratio, 0.0);
}

LayoutConstraintPtr MapsAutoLayoutContext::widthOfViewIsProportionalToWidthOfView(const ViewPtr& view,
                                                                                  const ViewPtr& other, double ratio) {
    return addConstraintWithItem(view, LayoutAttribute::Width, LayoutRelation::Equal, other, LayoutAttribute::Width,
                                 ratio, 0.0);
}

// Both sides are the same view: Width and Height as the two attributes make it square.
LayoutConstraintPtr MapsAutoLayoutContext::attributeIsEqualToAttributeOfView(LayoutAttribute attribute,
                                                                             LayoutAttribute other,
                                                                             const ViewPtr& view) {
    return addConstraintWithItem(view, attribute, LayoutRelation::Equal, view, other, 1.0, 0.0);
}

// The container's bottom serves as its height, measured from a top at 0: with the bottom at 400
// and a ratio of 0.25, a Top attribute lands at 100.
LayoutConstraintPtr VerticallyScalingLayoutContext::verticallyScaleView(const ViewPtr& view, LayoutAttribute attribute,
                                                                       double ratio) {
    return addConstraintWithItem(view, attribute, LayoutRelation::Equal, container_, LayoutAttribute::Bottom, ratio,
                                 0.0);
}

}  // namespace peltomaps
