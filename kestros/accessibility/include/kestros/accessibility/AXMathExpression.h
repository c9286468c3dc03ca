#pragma once

// Math expressions, built from an element's math equation dictionary (attribute 2400).
//
// The dictionary is a tree: {"kind": "row"|"fraction"|"power"|"root"|"identifier"|"number"|
// "operator"|"text", "text": string (leaves), "children": [nodes]}. Descriptions are runs of text,
// each carrying the run attributes the speech output honours.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::accessibility {

// One run of a description.
struct AXMathRun {
    std::string text;
    bool speakLiteralCharacters = false;  // spell the run character by character
    bool nonTechnicalText = false;        // plain words inside an equation (keeps leading commas)
    std::string treePosition;             // the node's place in the tree, "0.1.0"
    int32_t pitchInflection = 0;          // 0 none, 1 lower, 2 higher
    bool operator==(const AXMathRun&) const = default;
};
// A description: runs in order; text() is their concatenation.
struct AXMathString {
    std::vector<AXMathRun> runs;
    std::string text() const;
};

class AXMathExpression;
using AXMathExpressionPtr = std::shared_ptr<AXMathExpression>;

class AXMathExpression {
public:
    // The expression of dictionary; an error for a malformed one (unknown kind, a leaf without
    // text, more than kMaxNodes nodes or kMaxDepth levels).
    static Result<AXMathExpressionPtr> create(const plist::Value& dictionary);
    static constexpr size_t kMaxNodes = 4096;
    static constexpr uint32_t kMaxDepth = 64;

    // "x squared plus 1", with pitch inflection on exponents and literal characters on identifiers.
    AXMathString speakableDescription() const;
    // The braille math code: "$x^2 + 1$" style.
    AXMathString dollarCodeDescription() const;
    // A short summary, plain: a leaf's own words, the kind of a fraction, power, root or
    // subscript, a single child's summary, else "math, <n> items".
    std::string speakableSummary() const;
    // Levels of the tree; a leaf has depth 1.
    uint32_t maximumDepth() const;
    const std::vector<AXMathExpressionPtr>& subExpressions() const { return children_; }
    // The description cut into segments: one per node at depth at most depth whose subtree is
    // spoken as one piece (leaves above depth are their own segments). Speaking style 0 is the
    // only style.
    std::vector<AXMathString> speakableSegmentsUpToDepth(uint32_t depth) const;
    std::vector<AXMathString> speakableSegmentsWithSpeakingStyle(int32_t style, uint32_t depth) const;

    const std::string& kind() const { return kind_; }
    const std::string& text() const { return text_; }

private:
    friend struct AXMathExpressionBuilder;
    void describe(AXMathString& out, const std::string& position) const;
    void dollar(std::string& out) const;
    void segments(std::vector<AXMathString>& out, uint32_t depth, const std::string& position) const;
    std::string kind_;
    std::string text_;
    std::vector<AXMathExpressionPtr> children_;
};

}  // namespace kestros::accessibility
