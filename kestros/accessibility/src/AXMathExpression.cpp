/*
 * Turns a property-list tree of math nodes into a checked expression tree, then reads that tree
 * out as speakable runs, as dollar-delimited markup or as a short summary. create passes the input
 * to AXMathExpressionBuilder::make, which refuses malformed, too deep or too large trees, so the
 * recursive readers work on bounded ones. Each reader chooses its output by kind_ and descends
 * into children_. Spoken runs carry a dotted position, the path of child indexes from the root
 * "0", which ties a piece of speech to its node.
 */
#include "kestros/accessibility/AXMathExpression.h"

#include <algorithm>

namespace kestros::accessibility {

namespace {

Error mathError(const std::string& why) { return Error("kestros.accessibility.math", 1, why); }

bool isLeafKind(const std::string& k) { return k == "identifier" || k == "number" || k == "operator" || k == "text"; }
bool isKnownKind(const std::string& k) {
    return isLeafKind(k) || k == "row" || k == "fraction" || k == "power" || k == "root" || k == "subscript";
}

// Matches the whole operator text: "<" becomes "is less than", while "<=" is not in the table and
// comes back unchanged.
std::string operatorWords(const std::string& op) {
    static const std::pair<const char*, const char*> words[] = {
        {"+", "plus"}, {"-", "minus"}, {"\u2212", "minus"}, {"=", "equals"}, {"*", "times"}, {"\u00d7", "times"},
        {"/", "divided by"}, {"\u00f7", "divided by"}, {"<", "is less than"}, {">", "is greater than"},
        {"(", "open parenthesis"}, {")", "close parenthesis"}, {"\u00b1", "plus or minus"},
    };
    for (auto& [k, w] : words)
        if (op == k) return w;
    return op;
}

// A blank run goes in front of each added run but the first, which lets text() simply concatenate.
// Adding "x", "plus" and "1" leaves five runs that read "x plus 1". The blank takes the position
// of the run it precedes, and pitch 0.
void add(AXMathString& out, std::string text, const std::string& position, int32_t pitch = 0, bool literal = false,
         bool nonTechnical = false) {
    if (!out.runs.empty()) out.runs.push_back(AXMathRun{" ", false, false, position, 0});
    out.runs.push_back(AXMathRun{std::move(text), literal, nonTechnical, position, pitch});
}

}  // namespace

std::string AXMathString::text() const {
    std::string s;
    for (const auto& r : runs) s += r.text;
    return s;
}

struct AXMathExpressionBuilder {
    static Result<AXMathExpressionPtr> make(const plist::Value& v, uint32_t depth, size_t& counter);
};

namespace {
Result<AXMathExpressionPtr> build(const plist::Value& v, uint32_t depth, size_t& counter) {
    return AXMathExpressionBuilder::make(v, depth, counter);
}
}  // namespace

Result<AXMathExpressionPtr> AXMathExpression::create(const plist::Value& dictionary) {
    size_t counter = 0;
    // counter travels by reference through the whole recursion, so kMaxNodes bounds the tree as a
    // whole; depth starts at 1 for the root and counts along one path.
    return build(dictionary, 1, counter);
}

// A leaf counts as 1, so a row holding a fraction of two numbers gives 3.
uint32_t AXMathExpression::maximumDepth() const {
    uint32_t d = 0;
    for (const auto& c : children_) d = std::max(d, c->maximumDepth());
    return d + 1;
}

void AXMathExpression::describe(AXMathString& out, const std::string& position) const {
    // Child 1 of the node at "0.2" is at "0.2.1".
    auto child = [&](size_t i) { return position + "." + std::to_string(i); };
    if (kind_ == "identifier") return add(out, text_, position, 0, true);
    if (kind_ == "number") return add(out, text_, position);
    if (kind_ == "operator") return add(out, operatorWords(text_), position);
    if (kind_ == "text") return add(out, text_, position, 0, false, true);
    if (kind_ == "row") {
        for (size_t i = 0; i < children_.size(); ++i) children_[i]->describe(out, child(i));
        return;
    }
    // The closing words tell a listener where the denominator stops: 1/x followed by a plus reads
    // "fraction 1 over x end fraction plus".
    if (kind_ == "fraction" && children_.size() == 2) {
        add(out, "fraction", position);
        children_[0]->describe(out, child(0));
        add(out, "over", position);
        children_[1]->describe(out, child(1));
        add(out, "end fraction", position);
        return;
    }
    if (kind_ == "power" && children_.size() == 2) {
        children_[0]->describe(out, child(0));
        // Only a number leaf whose text is exactly "2" gets the short form; "2.0", or a row
        // holding a 2, is treated as a general exponent.
        if (children_[1]->kind_ == "number" && children_[1]->text_ == "2") return add(out, "squared", child(1), 2);
        add(out, "to the power of", position);
        AXMathString exponent;
        children_[1]->describe(exponent, child(1));
        for (auto& r : exponent.runs) r.pitchInflection = 2;
        for (auto& r : exponent.runs) out.runs.push_back(r);
        return;
    }
    if (kind_ == "subscript" && children_.size() == 2) {
        children_[0]->describe(out, child(0));
        add(out, "sub", position);
        // The index is described into a string of its own so that pitch 1 can be set on its runs
        // alone, replacing any pitch set deeper inside. That string starts without a blank, hence
        // the one pushed by hand below. An x with index i reads "x sub i".
        AXMathString index;
        children_[1]->describe(index, child(1));
        for (auto& r : index.runs) r.pitchInflection = 1;
        out.runs.push_back(AXMathRun{" ", false, false, position, 0});
        for (auto& r : index.runs) out.runs.push_back(r);
        return;
    }
    if (kind_ == "root") {
        add(out, "square root of", position);
        for (size_t i = 0; i < children_.size(); ++i) children_[i]->describe(out, child(i));
        add(out, "end root", position);
        return;
    }
    for (size_t i = 0; i < children_.size(); ++i) children_[i]->describe(out, child(i));
}

AXMathString AXMathExpression::speakableDescription() const {
    AXMathString out;
    describe(out, "0");
    // Runs joined by a blank each: a pitch run's leading blank keeps no pitch of its own.
    return out;
}

// Children are rendered into separate strings by sub and then put between the braces of their
// parent. For a fraction of 1 and the row x, +, 1, the row is joined with blanks to "x + 1" and
// the result is \frac{1}{x + 1}.
void AXMathExpression::dollar(std::string& out) const {
    auto sub = [&](size_t i) {
        std::string s;
        children_[i]->dollar(s);
        return s;
    };
    if (isLeafKind(kind_)) {
        out += kind_ == "text" ? "\\text{" + text_ + "}" : text_;
        return;
    }
    if (kind_ == "fraction" && children_.size() == 2) {
        out += "\\frac{" + sub(0) + "}{" + sub(1) + "}";
        return;
    }
    if (kind_ == "power" && children_.size() == 2) {
        out += sub(0) + "^{" + sub(1) + "}";
        return;
    }
    if (kind_ == "subscript" && children_.size() == 2) {
        out += sub(0) + "_{" + sub(1) + "}";
        return;
    }
    std::string inner;
    for (size_t i = 0; i < children_.size(); ++i) {
        if (i) inner += " ";
        inner += sub(i);
    }
    out += kind_ == "root" ? "\\sqrt{" + inner + "}" : inner;
}

AXMathString AXMathExpression::dollarCodeDescription() const {
    std::string s;
    dollar(s);
    AXMathString out;
    out.runs.push_back(AXMathRun{"$" + s + "$", false, false, "0", 0});
    return out;
}

std::string AXMathExpression::speakableSummary() const {
    if (isLeafKind(kind_)) return kind_ == "operator" ? operatorWords(text_) : text_;
    if (kind_ == "fraction") return "fraction";
    if (kind_ == "power") return "power";
    if (kind_ == "root") return "square root";
    if (kind_ == "subscript") return "subscript";
    // A row of one is summed up by its child; a row of three gives "math, 3 items".
    if (children_.size() == 1) return children_[0]->speakableSummary();
    return "math, " + std::to_string(children_.size()) + " items";
}

// Describes the nodes at which the walk stops, either at a leaf or when depth runs out. For the
// row x, +, 1/2, depth 1 gives one segment and depth 2 gives three, the last being "fraction 1
// over 2 end fraction". Depth 3 gives "x", "plus", "1" and "2", without the fraction's own words.
void AXMathExpression::segments(std::vector<AXMathString>& out, uint32_t depth, const std::string& position) const {
    if (children_.empty() || depth <= 1) {
        AXMathString s;
        describe(s, position);
        out.push_back(std::move(s));
        return;
    }
    for (size_t i = 0; i < children_.size(); ++i) children_[i]->segments(out, depth - 1, position + "." + std::to_string(i));
}

std::vector<AXMathString> AXMathExpression::speakableSegmentsUpToDepth(uint32_t depth) const {
    std::vector<AXMathString> out;
    // A depth of 0 is raised to 1, which yields the whole expression as a single segment.
    segments(out, std::max<uint32_t>(depth, 1), "0");
    return out;
}

std::vector<AXMathString> AXMathExpression::speakableSegmentsWithSpeakingStyle(int32_t, uint32_t depth) const {
    return speakableSegmentsUpToDepth(depth);
}

Result<AXMathExpressionPtr> AXMathExpressionBuilder::make(const plist::Value& v, uint32_t depth, size_t& counter) {
    if (!v.isDictionary()) return mathError("a math node is a dictionary");
    // Tested before any child is visited, so neither this recursion nor the later ones over the
    // finished tree go deeper than kMaxDepth levels.
    if (depth > AXMathExpression::kMaxDepth) return mathError("math nested too deep");
    if (++counter > AXMathExpression::kMaxNodes) return mathError("too many math nodes");
    auto kind = v.getString("kind");
    if (!kind || !isKnownKind(*kind)) return mathError("unknown math node kind");
    auto e = std::make_shared<AXMathExpression>();
    e->kind_ = *kind;
    if (isLeafKind(*kind)) {
        auto text = v.getString("text");
        // The limit counts bytes, not characters.
        if (!text || text->empty() || text->size() > 1024) return mathError("a math leaf has a text");
        e->text_ = *text;
        if (v.contains("children")) return mathError("a math leaf has no children");
        return e;
    }
    const auto* children = v.get("children");
    if (!children || !children->isArray() || children->size() == 0) return mathError("a math group has children");
    // describe and dollar read these kinds through children 0 and 1, so the count is settled here.
    // A row or root may have one child or more.
    if ((*kind == "fraction" || *kind == "power" || *kind == "subscript") && children->size() != 2)
        return mathError(*kind + " has two children");
    for (const auto& c : children->elements()) {
        auto child = make(c, depth + 1, counter);
        // The first bad child fails the whole expression; the part built so far is released with
        // e.
        if (!child) return child.error();
        e->children_.push_back(*child);
    }
    return AXMathExpressionPtr(e);
}

}  // namespace kestros::accessibility
