#pragma once

// Constraint-based layout: linear relations between the edges and sizes of views
// (first.attribute relation multiplier * second.attribute + constant, with a priority), made one by
// one or from the visual format language, and installed on the view that holds them (usually the
// nearest common superview of the items). Main thread only, as every view operation.
//
// Visual formats: [H:|V:] ['|' connection] [view] (connection [view])* [connection '|'], where a
// view is "[name]" or "[name(predicates)]", a connection is nothing (abutting), "-" (the standard
// spacing: 8 between views, 20 to the superview) or "-predicates-", and predicates are one
// "constant", "metric" or a parenthesised list of "[==|<=|>=](constant|metric|view)[@priority]".

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::ui {

class View;
using ViewPtr = std::shared_ptr<View>;

// The layout engine's numbering.
enum class LayoutAttribute : int {
    NotAnAttribute = 0,
    Left = 1,
    Right = 2,
    Top = 3,
    Bottom = 4,
    Leading = 5,
    Trailing = 6,
    Width = 7,
    Height = 8,
    CenterX = 9,
    CenterY = 10,
    LastBaseline = 11,
    FirstBaseline = 12,
};

enum class LayoutRelation : int { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

inline constexpr float kLayoutPriorityRequired = 1000;

// Option bits of visual formats: align every view of the format on an attribute (1 << attribute),
// and the direction in which leading and trailing run.
namespace LayoutFormatOptions {
inline constexpr uint32_t kAlignAllLeft = 1u << 1;
inline constexpr uint32_t kAlignAllRight = 1u << 2;
inline constexpr uint32_t kAlignAllTop = 1u << 3;
inline constexpr uint32_t kAlignAllBottom = 1u << 4;
inline constexpr uint32_t kAlignAllLeading = 1u << 5;
inline constexpr uint32_t kAlignAllTrailing = 1u << 6;
inline constexpr uint32_t kAlignAllCenterX = 1u << 9;
inline constexpr uint32_t kAlignAllCenterY = 1u << 10;
inline constexpr uint32_t kAlignAllLastBaseline = 1u << 11;
inline constexpr uint32_t kAlignAllFirstBaseline = 1u << 12;
inline constexpr uint32_t kAlignmentMask = 0xFFFF;
inline constexpr uint32_t kDirectionLeadingToTrailing = 0u << 16;
inline constexpr uint32_t kDirectionLeftToRight = 1u << 16;
inline constexpr uint32_t kDirectionRightToLeft = 2u << 16;
inline constexpr uint32_t kDirectionMask = 3u << 16;
}  // namespace LayoutFormatOptions

class LayoutConstraint;
using LayoutConstraintPtr = std::shared_ptr<LayoutConstraint>;

class LayoutConstraint {
public:
    // A constraint without a second item (nullptr, NotAnAttribute) fixes the first attribute to
    // the constant.
    static LayoutConstraintPtr create(const ViewPtr& firstItem, LayoutAttribute firstAttribute,
                                      LayoutRelation relation, const ViewPtr& secondItem,
                                      LayoutAttribute secondAttribute, double multiplier, double constant);

    // The items are held weakly: a constraint installed on a view must not keep that view alive.
    ViewPtr firstItem() const { return firstItem_.lock(); }
    ViewPtr secondItem() const { return secondItem_.lock(); }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    LayoutRelation relation() const { return relation_; }
    double multiplier() const { return multiplier_; }
    double constant() const { return constant_; }
    void setConstant(double c) { constant_ = c; }
    float priority() const { return priority_; }
    void setPriority(float p) { priority_ = p; }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string id) { identifier_ = std::move(id); }

    // "<first>.<attr> >= <second>.<attr> * m + c @p" with the items' class names, for logs.
    std::string description() const;

private:
    LayoutConstraint() = default;

    std::weak_ptr<View> firstItem_;
    std::weak_ptr<View> secondItem_;
    LayoutAttribute firstAttribute_ = LayoutAttribute::NotAnAttribute;
    LayoutAttribute secondAttribute_ = LayoutAttribute::NotAnAttribute;
    LayoutRelation relation_ = LayoutRelation::Equal;
    double multiplier_ = 1;
    double constant_ = 0;
    float priority_ = kLayoutPriorityRequired;
    std::string identifier_;
};

using LayoutViews = std::map<std::string, ViewPtr>;
using LayoutMetrics = std::map<std::string, double>;

// The error domain of visual formats that do not parse or name what the dictionaries lack.
inline constexpr const char* kLayoutFormatErrorDomain = "KestrosLayoutFormatErrorDomain";

// The constraints a visual format describes, in the order of the format (the alignments last).
// A format that does not parse, names a view or metric that is missing, or uses "|" for a view
// without a superview gives an error that says where.
Result<std::vector<LayoutConstraintPtr>> constraintsWithVisualFormat(std::string_view format, uint32_t options,
                                                                     const LayoutMetrics& metrics,
                                                                     const LayoutViews& views);

// The constraints installed on a view, in the order they were added. A constraint already there
// is not added twice; removing one that is not there does nothing.
void addConstraint(const ViewPtr& view, const LayoutConstraintPtr& constraint);
void addConstraints(const ViewPtr& view, const std::vector<LayoutConstraintPtr>& constraints);
void removeConstraint(const ViewPtr& view, const LayoutConstraintPtr& constraint);
void removeConstraints(const ViewPtr& view, const std::vector<LayoutConstraintPtr>& constraints);
std::vector<LayoutConstraintPtr> installedConstraints(const ViewPtr& view);

// Whether the view's autoresizing mask stands for its position (true until set: a view placed by
// constraints turns it off).
void setTranslatesAutoresizingMaskIntoConstraints(const ViewPtr& view, bool translates);
bool translatesAutoresizingMaskIntoConstraints(const ViewPtr& view);

// Moves the views that the host's installed constraints name, and whose autoresizing masks do not
// stand for their frames, to the frames that satisfy the constraints best: required ones
// (priority 1000) first, then the others by priority; an attribute no constraint decides keeps
// its value, a label keeps its text's size unless constraints say otherwise. The host and views
// outside its subtree stay. A host's layout pass runs it before layoutSubviews.
void applyInstalledConstraints(const ViewPtr& host);

}  // namespace kestros::ui
