// Solving the constraints installed on a view: a weighted linear programme over the frames of the
// views they name (in the host's bounds space), minimised with the simplex method.
//
// Every constraint gets error variables, so the programme is always feasible and starts from the
// error columns as its basis: a required constraint (priority 1000) costs far more per point of
// error than any optional one, optional ones cost their priority, and every moved view keeps a
// faint wish to stay where it was (and labels one to keep their text's size), so that an
// attribute nothing pins down keeps its value.

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "kestros/log/Log.h"
#include "kestros/ui/IntrinsicSize.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/LayoutConstraint.h"
#include "kestros/ui/Text.h"
#include "kestros/ui/View.h"

namespace kestros::ui {

namespace {

constexpr double kRequiredWeight = 1e6;
constexpr double kStayWeight = 1e-3;
constexpr double kEpsilon = 1e-9;

// Columns of one item: x = xp - xn, y = yp - yn, w, h (sizes are never negative).
struct Item {
    ViewPtr view;
    size_t column;
    bool fixed;  // the host, or a view whose autoresizing mask stands for its frame
    Rect start;  // in the host's bounds space
};

struct Row {
    std::map<size_t, double> coefficients;
    double rhs = 0;
    // The row's starting basis column for a right side >= 0 (e+) and for one < 0 once the row
    // is negated (e- of an equality, the slack of an inequality).
    size_t positiveBasis = 0, negativeBasis = 0;
};

class Programme {
public:
    size_t addColumn(double cost) {
        costs_.push_back(cost);
        return costs_.size() - 1;
    }
    // expr (relation) 0 with the given weight of an error; expr = Σ coefficients + constant.
    void addRelation(std::map<size_t, double> expr, double constant, LayoutRelation relation, double weight) {
        Row row;
        row.coefficients = std::move(expr);
        row.rhs = -constant;
        if (relation == LayoutRelation::LessThanOrEqual) {
            for (auto& [c, v] : row.coefficients) v = -v;
            row.rhs = -row.rhs;
        }
        // expr - slack + e+ = rhs for an inequality, expr + e+ - e- = rhs for an equality.
        row.positiveBasis = addColumn(weight);
        row.coefficients[row.positiveBasis] = 1;
        row.negativeBasis = addColumn(relation == LayoutRelation::Equal ? weight : 0);
        row.coefficients[row.negativeBasis] = -1;
        rows_.push_back(std::move(row));
    }

    // The value of every column at the minimum (all zero when the iteration cap is reached).
    std::vector<double> solve() {
        const size_t m = rows_.size(), n = costs_.size();
        std::vector<std::vector<double>> t(m, std::vector<double>(n + 1, 0));
        std::vector<size_t> basis(m);
        for (size_t i = 0; i < m; ++i) {
            double sign = rows_[i].rhs < 0 ? -1 : 1;
            for (auto& [c, v] : rows_[i].coefficients) t[i][c] = sign * v;
            t[i][n] = sign * rows_[i].rhs;
            basis[i] = sign > 0 ? rows_[i].positiveBasis : rows_[i].negativeBasis;
        }
        std::vector<double> objective(n + 1, 0);
        for (size_t j = 0; j < n; ++j) objective[j] = costs_[j];
        for (size_t i = 0; i < m; ++i) {
            double cb = costs_[basis[i]];
            if (cb == 0) continue;
            for (size_t j = 0; j <= n; ++j) objective[j] -= cb * t[i][j];
        }
        const size_t cap = 50 * (m + n) + 100;
        for (size_t iteration = 0; iteration < cap; ++iteration) {
            // Bland's rule: the lowest column that lowers the cost, the lowest basis on ties.
            size_t enter = n;
            for (size_t j = 0; j < n; ++j)
                if (objective[j] < -kEpsilon) {
                    enter = j;
                    break;
                }
            if (enter == n) {
                std::vector<double> values(n, 0);
                for (size_t i = 0; i < m; ++i) values[basis[i]] = t[i][n];
                return values;
            }
            size_t leave = m;
            double best = 0;
            for (size_t i = 0; i < m; ++i) {
                if (t[i][enter] <= kEpsilon) continue;
                double ratio = t[i][n] / t[i][enter];
                if (leave == m || ratio < best - kEpsilon || (std::fabs(ratio - best) <= kEpsilon && basis[i] < basis[leave])) {
                    leave = i;
                    best = ratio;
                }
            }
            if (leave == m) break;  // unbounded: cannot happen with positive error costs
            double p = t[leave][enter];
            for (auto& v : t[leave]) v /= p;
            for (size_t i = 0; i < m; ++i) {
                if (i == leave || t[i][enter] == 0) continue;
                double f = t[i][enter];
                for (size_t j = 0; j <= n; ++j) t[i][j] -= f * t[leave][j];
            }
            double f = objective[enter];
            for (size_t j = 0; j <= n; ++j) objective[j] -= f * t[leave][j];
            basis[leave] = enter;
        }
        KESTROS_LOG(log::kNotice, "layout: constraints not solved within {} steps", cap);
        return std::vector<double>(n, 0);
    }

private:
    std::vector<double> costs_;
    std::vector<Row> rows_;
};

// How far below a label's vertical centre its first and last baselines lie: the text is drawn
// centred in the label, so a baseline is y + h / 2 + this, whatever height the label is given.
struct BaselineOffsets {
    double first = 0, last = 0;
};

BaselineOffsets baselineOffsets(const Label& label) {
    const auto& layout = label.textLayout();
    if (!layout || layout->lines.empty()) {
        auto m = text::metrics(label.font());
        double first = m.ascent - m.lineHeight() / 2;
        return {first, first};
    }
    double half = layout->size.height / 2;
    return {layout->lines.front().baseline - half, layout->lines.back().baseline - half};
}

// The attribute as a combination of the item's x, y, w and h columns, plus a constant (a
// label's baseline lies inside it; other views' baselines are their top and bottom edges).
std::map<size_t, double> attributeTerms(const Item& item, LayoutAttribute a, double scale, double* constant = nullptr) {
    size_t c = item.column;
    std::map<size_t, double> out;
    auto x = [&](double k) { out[c] += k * scale, out[c + 1] -= k * scale; };
    auto y = [&](double k) { out[c + 2] += k * scale, out[c + 3] -= k * scale; };
    auto w = [&](double k) { out[c + 4] += k * scale; };
    auto h = [&](double k) { out[c + 5] += k * scale; };
    auto label = a == LayoutAttribute::FirstBaseline || a == LayoutAttribute::LastBaseline
                     ? std::dynamic_pointer_cast<Label>(item.view)
                     : nullptr;
    if (label) {
        auto offsets = baselineOffsets(*label);
        y(1), h(0.5);
        if (constant) *constant += scale * (a == LayoutAttribute::FirstBaseline ? offsets.first : offsets.last);
        return out;
    }
    switch (a) {
        case LayoutAttribute::Left:
        case LayoutAttribute::Leading: x(1); break;
        case LayoutAttribute::Right:
        case LayoutAttribute::Trailing: x(1), w(1); break;
        case LayoutAttribute::Top:
        case LayoutAttribute::FirstBaseline: y(1); break;
        case LayoutAttribute::Bottom:
        case LayoutAttribute::LastBaseline: y(1), h(1); break;
        case LayoutAttribute::Width: w(1); break;
        case LayoutAttribute::Height: h(1); break;
        case LayoutAttribute::CenterX: x(1), w(0.5); break;
        case LayoutAttribute::CenterY: y(1), h(0.5); break;
        case LayoutAttribute::NotAnAttribute: break;
    }
    return out;
}

size_t depthBelow(const ViewPtr& view, const View* host) {
    size_t d = 0;
    for (auto v = view; v && v.get() != host; v = v->superview()) ++d;
    return d;
}

}  // namespace

namespace {

struct IntrinsicEntry {
    std::weak_ptr<View> view;
    IntrinsicSizeRule rule;
};

std::map<const View*, IntrinsicEntry>& intrinsicRules() {
    static std::map<const View*, IntrinsicEntry> rules;
    return rules;
}

const IntrinsicSizeRule* intrinsicRule(const View& v) {
    auto& rules = intrinsicRules();
    auto it = rules.find(&v);
    if (it == rules.end()) return nullptr;
    if (it->second.view.expired()) {
        rules.erase(it);
        return nullptr;
    }
    return &it->second.rule;
}

}  // namespace

void setIntrinsicSizeRule(const std::shared_ptr<View>& view, IntrinsicSizeRule rule) {
    if (!view) return;
    auto& rules = intrinsicRules();
    // Entries of views gone since are dropped as new ones come.
    for (auto it = rules.begin(); it != rules.end();) it = it->second.view.expired() ? rules.erase(it) : std::next(it);
    if (!rule.size) {
        rules.erase(view.get());
        return;
    }
    rules[view.get()] = {view, std::move(rule)};
}

Size intrinsicContentSize(const View& view) {
    const IntrinsicSizeRule* rule = intrinsicRule(view);
    if (!rule) return {-1, -1};
    return rule->size();
}

namespace {

// One solution of the host's constraints; true when a label whose baseline a constraint names got
// a new width, so its lines (and with them its baselines) may have moved since they were read.
bool solveOnce(const ViewPtr& host) {
    auto constraints = installedConstraints(host);
    if (constraints.empty()) return false;
    std::vector<View*> baselineLabels;
    Programme programme;
    std::vector<Item> items;
    items.reserve(constraints.size() * 2 + 1);
    auto itemFor = [&](const ViewPtr& v) -> Item* {
        if (!v) return nullptr;
        for (auto& i : items)
            if (i.view == v) return &i;
        bool isHost = v == host;
        if (!isHost && !v->isDescendantOf(*host)) return nullptr;
        Item item{v, 0, isHost || translatesAutoresizingMaskIntoConstraints(v),
                  isHost ? Rect({0, 0}, host->bounds().size) : v->superview()->convertRectTo(v->frame(), host.get())};
        item.column = programme.addColumn(0);
        for (int k = 0; k < 5; ++k) programme.addColumn(0);
        items.push_back(item);
        return &items.back();
    };
    struct Made {
        std::map<size_t, double> expr;
        double constant;
        LayoutRelation relation;
        double weight;
    };
    std::vector<Made> relations;
    for (const auto& c : constraints) {
        Item* first = itemFor(c->firstItem());
        if (!first) continue;
        double constant = -c->constant();
        auto expr = attributeTerms(*first, c->firstAttribute(), 1, &constant);
        auto isBaseline = [](LayoutAttribute a) {
            return a == LayoutAttribute::FirstBaseline || a == LayoutAttribute::LastBaseline;
        };
        if (isBaseline(c->firstAttribute())) baselineLabels.push_back(first->view.get());
        if (auto second = c->secondItem()) {
            Item* other = itemFor(second);
            if (!other) continue;
            if (isBaseline(c->secondAttribute())) baselineLabels.push_back(other->view.get());
            for (auto& [col, v] : attributeTerms(*other, c->secondAttribute(), -c->multiplier(), &constant)) expr[col] += v;
        }
        double weight = c->priority() >= kLayoutPriorityRequired ? kRequiredWeight : std::max(0.0f, c->priority());
        relations.push_back({std::move(expr), constant, c->relation(), weight});
    }
    for (const auto& item : items) {
        Item probe = item;
        const double values[4] = {item.start.origin.x, item.start.origin.y, item.start.size.width, item.start.size.height};
        const LayoutAttribute attrs[4] = {LayoutAttribute::Left, LayoutAttribute::Top, LayoutAttribute::Width,
                                          LayoutAttribute::Height};
        for (int k = 0; k < 4; ++k)
            relations.push_back({attributeTerms(probe, attrs[k], 1), -values[k], LayoutRelation::Equal,
                                 item.fixed ? kRequiredWeight * 10 : kStayWeight});
        if (item.fixed) continue;
        if (auto label = std::dynamic_pointer_cast<Label>(item.view)) {
            // A label resists growing past its text at 250 (hugging) and being squeezed below it at
            // 750 (compression): one-sided each, so squeezing costs 750 a point and a 999
            // constraint wins over it.
            Size fit = label->sizeThatFits({0, 0});
            relations.push_back({attributeTerms(probe, LayoutAttribute::Width, 1), -fit.width,
                                 LayoutRelation::LessThanOrEqual, 250});
            relations.push_back({attributeTerms(probe, LayoutAttribute::Width, 1), -fit.width,
                                 LayoutRelation::GreaterThanOrEqual, 750});
            relations.push_back({attributeTerms(probe, LayoutAttribute::Height, 1), -fit.height,
                                 LayoutRelation::LessThanOrEqual, 250});
            relations.push_back({attributeTerms(probe, LayoutAttribute::Height, 1), -fit.height,
                                 LayoutRelation::GreaterThanOrEqual, 750});
        } else if (const IntrinsicSizeRule* rule = intrinsicRule(*item.view)) {
            // As a label's text: held to its content size by its hugging and compression.
            Size fit = rule->size();
            const LayoutAttribute axes[2] = {LayoutAttribute::Width, LayoutAttribute::Height};
            const double sizes[2] = {fit.width, fit.height};
            for (int k = 0; k < 2; ++k) {
                if (!(sizes[k] >= 0)) continue;
                relations.push_back({attributeTerms(probe, axes[k], 1), -sizes[k], LayoutRelation::LessThanOrEqual,
                                     double(rule->hugging)});
                relations.push_back({attributeTerms(probe, axes[k], 1), -sizes[k], LayoutRelation::GreaterThanOrEqual,
                                     double(rule->compression)});
            }
        }
    }
    for (auto& r : relations) {
        programme.addRelation(std::move(r.expr), r.constant, r.relation, r.weight);
    }
    auto values = programme.solve();
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        return depthBelow(a.view, host.get()) < depthBelow(b.view, host.get());
    });
    bool rewrapped = false;
    for (const auto& item : items) {
        if (item.fixed) continue;
        size_t c = item.column;
        Rect solved(values[c] - values[c + 1], values[c + 2] - values[c + 3], values[c + 4], values[c + 5]);
        auto parent = item.view->superview();
        Point origin = parent->convertPointFrom(solved.origin, host.get());
        Rect frame(origin, solved.size);
        if (frame.size.width != item.start.size.width && dynamic_cast<Label*>(item.view.get()) &&
            std::find(baselineLabels.begin(), baselineLabels.end(), item.view.get()) != baselineLabels.end())
            rewrapped = true;
        if (frame != item.view->frame()) item.view->setFrame(frame);
    }
    return rewrapped;
}

}  // namespace

void applyInstalledConstraints(const ViewPtr& host) {
    // A label's baselines come from its lines at its width before the solution: when the solution
    // changed that width, solve once more with the lines it now has.
    if (solveOnce(host)) solveOnce(host);
}

}  // namespace kestros::ui
