// Layout constraints, their installation on views and the visual format language.

#include "kestros/ui/LayoutConstraint.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "Internal.h"
#include "kestros/ui/View.h"

namespace kestros::ui {

namespace {

const char* attributeName(LayoutAttribute a) {
    switch (a) {
        case LayoutAttribute::Left: return "left";
        case LayoutAttribute::Right: return "right";
        case LayoutAttribute::Top: return "top";
        case LayoutAttribute::Bottom: return "bottom";
        case LayoutAttribute::Leading: return "leading";
        case LayoutAttribute::Trailing: return "trailing";
        case LayoutAttribute::Width: return "width";
        case LayoutAttribute::Height: return "height";
        case LayoutAttribute::CenterX: return "centerX";
        case LayoutAttribute::CenterY: return "centerY";
        case LayoutAttribute::LastBaseline: return "lastBaseline";
        case LayoutAttribute::FirstBaseline: return "firstBaseline";
        case LayoutAttribute::NotAnAttribute: break;
    }
    return "notAnAttribute";
}

std::string number(double v) {
    char buf[32];
    // Writes the shortest text that reads back as the same value, whatever the locale: 20.0
    // becomes 20 and 0.5 stays 0.5.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// Which constraints each view holds. Views know nothing of constraints: the table is keyed by the
// view and checked against a weak reference, so an entry of a view that is gone is never taken
// for a new view at the same address.
struct HostEntry {
    // Weak, so that holding constraints does not keep a view alive.
    std::weak_ptr<View> view;
    std::vector<LayoutConstraintPtr> constraints;
    // The same default that translatesAutoresizingMaskIntoConstraints gives for a view without an
    // entry.
    bool translatesAutoresizingMask = true;
};

std::unordered_map<const View*, HostEntry>& hosts() {
    // Built on first use. Entries keep their address while the table grows, so a HostEntry
    // reference stays good until that entry is erased.
    static std::unordered_map<const View*, HostEntry> table;
    return table;
}

void pruneHosts() {
    auto& table = hosts();
    for (auto it = table.begin(); it != table.end();) {
        // erase returns the next entry, so the iterator advances by hand only when nothing was
        // removed.
        if (it->second.view.expired()) it = table.erase(it);
        else ++it;
    }
}

HostEntry* findHost(const ViewPtr& view) {
    auto& table = hosts();
    auto it = table.find(view.get());
    if (it == table.end()) return nullptr;
    // An entry of an earlier view at this address is dropped here, so its constraints never pass
    // to the new one.
    if (it->second.view.expired() || it->second.view.lock() != view) {
        table.erase(it);
        return nullptr;
    }
    return &it->second;
}

// Finds or creates the entry. Dead entries are swept just when a new one is needed, which keeps
// the table from growing with views long gone while ordinary lookups stay cheap.
HostEntry& host(const ViewPtr& view) {
    if (HostEntry* e = findHost(view)) return *e;
    pruneHosts();
    auto& e = hosts()[view.get()];
    e.view = view;
    return e;
}

// ----- visual format parser -----

struct Predicate {
    // One condition from the format. After parsing it holds either a constant or a view; with no
    // relation written it means equality, and with no priority it is required.
    LayoutRelation relation = LayoutRelation::Equal;
    std::optional<double> constant;
    ViewPtr view;  // when the object is a view
    float priority = kLayoutPriorityRequired;
};

// A recursive descent parser for one format string. pos_ is the shared cursor: each method starts
// at it and leaves it just past what it consumed. Failures travel up as error results, and
// finished constraints gather in out_. The text, metrics and views are referred to, not copied, so
// they must outlive the parser.
class FormatParser {
public:
    FormatParser(std::string_view format, uint32_t options, const LayoutMetrics& metrics, const LayoutViews& views)
        : s_(format), options_(options), metrics_(metrics), views_(views) {}

    // Reads views and the connections between them from left to right. "|-[a(50)]-10-[b]-|" gives
    // four constraints: a.leading == superview.leading + 20, a.width == 50, b.leading ==
    // a.trailing + 10 and superview.trailing == b.trailing + 20.
    Result<std::vector<LayoutConstraintPtr>> parse() {
        // The axis prefix is optional, and a format without it is horizontal.
        if (s_.size() >= 2 && (s_[0] == 'H' || s_[0] == 'V') && s_[1] == ':') {
            vertical_ = s_[0] == 'V';
            pos_ = 2;
        }
        bool leadingSuperview = false;
        // A connection is read before the view it leads to, so it waits here until that view is
        // known.
        std::vector<Predicate> pendingConnection;
        if (peek('|')) {
            ++pos_;
            leadingSuperview = true;
            auto c = connection(true);
            if (!c) return c.error();
            pendingConnection = std::move(*c);
        }
        std::vector<ViewPtr> order;
        while (true) {
            if (!peek('[')) return fail("expected a view");
            auto v = view();
            if (!v) return v.error();
            ViewPtr current = *v;
            if (order.empty()) {
                if (leadingSuperview) {
                    // The opening '|' has no name of its own; it can be resolved only now, through
                    // the first view.
                    auto parent = current->superview();
                    if (!parent) return fail("'|' stands for the superview of a view that has none");
                    for (const auto& p : pendingConnection)
                        add(current, leadingAttr(), p, parent, leadingAttr());
                }
            } else {
                // The later view is the first item, so a positive constant is a gap: b.leading ==
                // a.trailing + 10.
                for (const auto& p : pendingConnection) add(current, leadingAttr(), p, order.back(), trailingAttr());
            }
            order.push_back(current);
            // view() left these for the current view and clears them on its next call, so they are
            // used up here.
            for (const auto& p : viewPredicates_) add(current, sizeAttr(), p, p.view, sizeAttr());
            // A format may end at a view, whose trailing edge then stays free.
            if (atEnd()) break;
            auto c = connection(false);
            if (!c) return c.error();
            pendingConnection = std::move(*c);
            if (peek('|')) {
                ++pos_;
                auto parent = current->superview();
                if (!parent) return fail("'|' stands for the superview of a view that has none");
                // Here the superview is the first item, which keeps the spacing to its trailing
                // edge positive too.
                for (const auto& p : pendingConnection) add(parent, trailingAttr(), p, current, trailingAttr());
                if (!atEnd()) return fail("nothing may follow the closing '|'");
                break;
            }
            // Reached by a format such as "[a]-10-", whose spacing leads nowhere.
            if (atEnd()) return fail("a connection must lead to a view or '|'");
        }
        uint32_t align = options_ & LayoutFormatOptions::kAlignmentMask;
        for (int a = 1; a <= 12 && align; ++a) {
            // An alignment option is the bit at the attribute's own enum value, so bit 3 selects
            // the attribute with value 3.
            if (!(align & (1u << a))) continue;
            auto attr = static_cast<LayoutAttribute>(a);
            // Aligns each view with its neighbour: three views give two constraints per attribute,
            // and a single view gives none.
            for (size_t i = 0; i + 1 < order.size(); ++i)
                out_.push_back(LayoutConstraint::create(order[i], attr, LayoutRelation::Equal, order[i + 1], attr, 1, 0));
        }
        return out_;
    }

private:
    bool atEnd() const { return pos_ >= s_.size(); }
    bool peek(char c) const { return pos_ < s_.size() && s_[pos_] == c; }

    Error error(const std::string& what) const {
        return Error(kLayoutFormatErrorDomain, 1,
                     "Unable to parse constraint format: " + what + " at " + std::to_string(pos_) + " in \"" +
                         std::string(s_) + "\"");
    }
    Result<std::vector<LayoutConstraintPtr>> fail(const std::string& what) const { return error(what); }

    LayoutAttribute leadingAttr() const {
        // Vertical formats ignore the direction bits.
        if (vertical_) return LayoutAttribute::Top;
        switch (options_ & LayoutFormatOptions::kDirectionMask) {
            case LayoutFormatOptions::kDirectionLeftToRight: return LayoutAttribute::Left;
            case LayoutFormatOptions::kDirectionRightToLeft: return LayoutAttribute::Right;
            default: return LayoutAttribute::Leading;
        }
    }
    LayoutAttribute trailingAttr() const {
        if (vertical_) return LayoutAttribute::Bottom;
        switch (options_ & LayoutFormatOptions::kDirectionMask) {
            case LayoutFormatOptions::kDirectionLeftToRight: return LayoutAttribute::Right;
            case LayoutFormatOptions::kDirectionRightToLeft: return LayoutAttribute::Left;
            default: return LayoutAttribute::Trailing;
        }
    }
    LayoutAttribute sizeAttr() const { return vertical_ ? LayoutAttribute::Height : LayoutAttribute::Width; }

    // A predicate naming a view relates to that view; one of a connection to the neighbour given;
    // a bare constant fixes the attribute.
    void add(const ViewPtr& first, LayoutAttribute a1, const Predicate& p, const ViewPtr& second,
             LayoutAttribute a2) {
        // In "[a(b)]" the named view wins and a.width == b.width results. In "[a(50)]" both p.view
        // and second are null, and create turns that into a plain constant.
        const ViewPtr& other = p.view ? p.view : second;
        auto c = LayoutConstraint::create(first, a1, p.relation, other, a2, 1.0, p.constant.value_or(0));
        c->setPriority(p.priority);
        out_.push_back(std::move(c));
    }

    std::optional<std::string_view> identifier() {
        size_t start = pos_;
        // A name cannot start with a digit, which keeps numbers and names apart. The cast is
        // needed because the character functions are undefined for negative char values.
        if (atEnd() || !(std::isalpha(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) return std::nullopt;
        while (!atEnd() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
        return s_.substr(start, pos_ - start);
    }

    std::optional<double> numberLiteral() {
        size_t start = pos_;
        // connection() has already taken its own dash, so a second one is a sign: "[a]--5-[b]"
        // gives a spacing of -5.
        if (peek('-') || peek('+')) ++pos_;
        bool digits = false;
        while (!atEnd() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) {
            ++pos_;
            digits = true;
        }
        if (!digits) {
            // The cursor goes back, sign included, so the caller can try a name at the same place.
            pos_ = start;
            return std::nullopt;
        }
        double v = 0;
        auto text = s_.substr(start, pos_ - start);
        // from_chars accepts a minus sign but no plus sign.
        if (text.front() == '+') text.remove_prefix(1);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // The whole text must be used: for "1.2.3" the conversion stops after 1.2, and the literal
        // is refused.
        if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
            pos_ = start;
            return std::nullopt;
        }
        return v;
    }

    // A number or a metric name.
    Result<double> constantOrMetric() {
        if (auto n = numberLiteral()) return *n;
        auto name = identifier();
        if (!name) return error("expected a number or a metric name");
        auto it = metrics_.find(std::string(*name));
        if (it == metrics_.end()) return error("no metric named \"" + std::string(*name) + "\"");
        return it->second;
    }

    // predicate := [relation] (constant | metric | view) ['@' priority]
    Result<Predicate> predicate(bool viewsAllowed) {
        Predicate p;
        // At the end of the text substr gives an empty view, since pos_ never passes the end, and
        // the relation stays equality.
        if (s_.substr(pos_, 2) == "==") p.relation = LayoutRelation::Equal, pos_ += 2;
        else if (s_.substr(pos_, 2) == "<=") p.relation = LayoutRelation::LessThanOrEqual, pos_ += 2;
        else if (s_.substr(pos_, 2) == ">=") p.relation = LayoutRelation::GreaterThanOrEqual, pos_ += 2;
        if (auto n = numberLiteral()) {
            p.constant = *n;
        } else {
            size_t at = pos_;
            auto name = identifier();
            if (!name) return error("expected a number, a metric or a view");
            std::string key(*name);
            // Metrics are looked up first, so a metric hides a view with the same name.
            if (auto m = metrics_.find(key); m != metrics_.end()) {
                p.constant = m->second;
            } else if (auto v = views_.find(key); viewsAllowed && v != views_.end() && v->second) {
                p.view = v->second;
            } else {
                // Puts the cursor back so that the error points at the start of the name.
                pos_ = at;
                return error("no metric or view named \"" + key + "\"");
            }
        }
        if (peek('@')) {
            ++pos_;
            auto pr = constantOrMetric();
            if (!pr) return pr.error();
            // Written as a negated range so that a NaN from the metrics is refused as well.
            if (!(*pr > 0 && *pr <= kLayoutPriorityRequired)) return error("a priority must lie in (0, 1000]");
            p.priority = static_cast<float>(*pr);
        }
        return p;
    }

    // '(' predicate (',' predicate)* ')' or a lone constant or metric.
    Result<std::vector<Predicate>> predicates(bool viewsAllowed) {
        std::vector<Predicate> out;
        // Without parentheses there is just one number or metric, equal and required; a relation
        // or a priority needs the parenthesised form.
        if (!peek('(')) {
            auto c = constantOrMetric();
            if (!c) return c.error();
            Predicate p;
            p.constant = *c;
            out.push_back(p);
            return out;
        }
        ++pos_;
        while (true) {
            // Each condition becomes a constraint of its own, so "(>=50,<=100)" bounds a size from
            // both sides. Empty parentheses fail here.
            auto p = predicate(viewsAllowed);
            if (!p) return p.error();
            out.push_back(std::move(*p));
            if (peek(',')) {
                ++pos_;
                continue;
            }
            if (!peek(')')) return error("expected ',' or ')'");
            ++pos_;
            return out;
        }
    }

    // The connection after a view (or after the leading '|'): nothing, '-' or '-predicates-'.
    Result<std::vector<Predicate>> connection(bool fromSuperview) {
        Predicate standard;
        if (!peek('-')) {
            // No dash means that the neighbours touch: "[a][b]" gets a spacing of 0.
            standard.constant = 0;
            return std::vector<Predicate>{standard};
        }
        ++pos_;
        if (peek('[') || peek('|')) {
            bool toSuperview = peek('|');
            // The standard gap is 20 next to a superview and 8 between two views.
            standard.constant = fromSuperview || toSuperview ? 20 : 8;
            return std::vector<Predicate>{standard};
        }
        // A spacing cannot be given by a view, so view names are refused here.
        auto list = predicates(false);
        if (!list) return list.error();
        if (!peek('-')) return error("expected '-' after the spacing");
        ++pos_;
        return list;
    }

    Result<ViewPtr> view() {
        // The caller has already checked that a bracket stands here.
        ++pos_;  // '['
        auto name = identifier();
        if (!name) return error("expected a view name");
        auto it = views_.find(std::string(*name));
        if (it == views_.end() || !it->second) return error("no view named \"" + std::string(*name) + "\"");
        // Cleared before the optional list, or a view without parentheses would inherit the
        // conditions of the view before it.
        viewPredicates_.clear();
        if (peek('(')) {
            auto list = predicates(true);
            if (!list) return list.error();
            viewPredicates_ = std::move(*list);
        }
        if (!peek(']')) return error("expected ']'");
        ++pos_;
        return it->second;
    }

    std::string_view s_;
    size_t pos_ = 0;
    uint32_t options_;
    const LayoutMetrics& metrics_;
    const LayoutViews& views_;
    bool vertical_ = false;
    std::vector<Predicate> viewPredicates_;
    std::vector<LayoutConstraintPtr> out_;
};

}  // namespace

LayoutConstraintPtr LayoutConstraint::create(const ViewPtr& firstItem, LayoutAttribute firstAttribute,
                                             LayoutRelation relation, const ViewPtr& secondItem,
                                             LayoutAttribute secondAttribute, double multiplier, double constant) {
    LayoutConstraintPtr c(new LayoutConstraint);
    c->firstItem_ = firstItem;
    c->firstAttribute_ = firstAttribute;
    c->relation_ = relation;
    c->secondItem_ = secondItem;
    // Without a second item its attribute and multiplier are dropped whatever the caller passed,
    // which leaves the first attribute related to the constant alone.
    c->secondAttribute_ = secondItem ? secondAttribute : LayoutAttribute::NotAnAttribute;
    c->multiplier_ = secondItem ? multiplier : 0;
    c->constant_ = constant;
    return c;
}

std::string LayoutConstraint::description() const {
    auto item = [](const ViewPtr& v) { return v ? v->className() : std::string("nil"); };
    std::string out = item(firstItem()) + "." + attributeName(firstAttribute_);
    out += relation_ == LayoutRelation::Equal ? " == " : relation_ == LayoutRelation::LessThanOrEqual ? " <= " : " >= ";
    if (auto second = secondItem()) {
        out += item(second) + "." + attributeName(secondAttribute_);
        if (multiplier_ != 1) out += " * " + number(multiplier_);
        // The sign becomes the operator and the number is written without it: a constant of -8
        // reads " - 8", and 0 is left out.
        if (constant_ != 0) out += (constant_ < 0 ? " - " : " + ") + number(std::fabs(constant_));
    } else {
        out += number(constant_);
    }
    // A required priority is the default and goes unmentioned.
    if (priority_ != kLayoutPriorityRequired) out += " @" + number(priority_);
    return out;
}

Result<std::vector<LayoutConstraintPtr>> constraintsWithVisualFormat(std::string_view format, uint32_t options,
                                                                     const LayoutMetrics& metrics,
                                                                     const LayoutViews& views) {
    // White space carries no meaning in a format.
    std::string compact;
    // This string must outlive the parser, which keeps a view of it. Names lose their spaces as
    // well, so "[my view]" is looked up as myview.
    compact.reserve(format.size());
    for (char c : format)
        if (!std::isspace(static_cast<unsigned char>(c))) compact.push_back(c);
    FormatParser parser(compact, options, metrics, views);
    return parser.parse();
}

void addConstraint(const ViewPtr& view, const LayoutConstraintPtr& constraint) {
    if (!view || !constraint) return;
    auto& list = host(view).constraints;
    // Duplicates are told by object: the same constraint is held once, but two separate ones with
    // equal values are both kept.
    if (std::find(list.begin(), list.end(), constraint) == list.end()) list.push_back(constraint);
    // The next layout pass is what applies the constraints; adding does not move any view by
    // itself.
    view->setNeedsLayout();
}

void addConstraints(const ViewPtr& view, const std::vector<LayoutConstraintPtr>& constraints) {
    for (const auto& c : constraints) addConstraint(view, c);
}

void removeConstraint(const ViewPtr& view, const LayoutConstraintPtr& constraint) {
    if (!view) return;
    // findHost rather than host, so that removing from a view that holds nothing creates no entry.
    HostEntry* e = findHost(view);
    if (!e) return;
    auto& list = e->constraints;
    auto it = std::find(list.begin(), list.end(), constraint);
    // Removing a constraint the view does not hold requests no layout.
    if (it == list.end()) return;
    list.erase(it);
    view->setNeedsLayout();
}

void removeConstraints(const ViewPtr& view, const std::vector<LayoutConstraintPtr>& constraints) {
    for (const auto& c : constraints) removeConstraint(view, c);
}

std::vector<LayoutConstraintPtr> installedConstraints(const ViewPtr& view) {
    if (!view) return {};
    HostEntry* e = findHost(view);
    // Returns a copy, so a caller may add or remove constraints while walking the list.
    return e ? e->constraints : std::vector<LayoutConstraintPtr>{};
}

void setTranslatesAutoresizingMaskIntoConstraints(const ViewPtr& view, bool translates) {
    if (!view) return;
    host(view).translatesAutoresizingMask = translates;
}

bool translatesAutoresizingMaskIntoConstraints(const ViewPtr& view) {
    if (!view) return true;
    HostEntry* e = findHost(view);
    // A view without an entry answers true, and asking does not create one.
    return e ? e->translatesAutoresizingMask : true;
}

namespace detail {

void applyInstalledConstraints(View& host) {
    auto& table = hosts();
    // Looked up by address because the layout pass has only a reference. A view without
    // constraints leaves at once, before its weak reference is locked.
    auto it = table.find(&host);
    if (it == table.end() || it->second.constraints.empty()) return;
    // Checked against the weak reference: the entry may be a dead view's at the same address.
    if (auto view = it->second.view.lock(); view && view.get() == &host) kestros::ui::applyInstalledConstraints(view);
}

}  // namespace detail

}  // namespace kestros::ui
