// Math equations: the application's equation dictionary (2400) becomes an expression of the
// core library on each call; its descriptions become attributed strings the speech output reads.

#include <algorithm>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/AXMathExpression.h>
#include <kestros/accessibility/SRLog.h>

#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTAttributedString.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

constexpr int32_t kRawMathEquationAttribute = 2400;
constexpr int32_t kExpandMathEquationAction = 2033;

ax::AXMathExpressionPtr expressionOf(const std::optional<Value>& raw) {
    if (!raw) return nullptr;
    auto expression = ax::AXMathExpression::create(*raw);
    if (!expression) {
        SR_LOG(ax::kSRLogElements, 2, "math equation not understood: {}", expression.error().localizedDescription());
        return nullptr;
    }
    return *expression;
}

// The whole text is an equation whose leading commas are not spoken, except over plain words;
// literal runs are collected into one set that covers the whole text.
SPTAttributedString mathAXStringFromAttributedString(const ax::AXMathString& description) {
    SPTOutputIndexSet literal;
    uint64_t at = 0;
    for (const auto& run : description.runs) {
        const uint64_t length = SPTUTF16Length(run.text);
        if (run.speakLiteralCharacters && length > 0) {
            if (!literal.empty() && literal.back().location + literal.back().length == at) literal.back().length += length;
            else literal.push_back({at, length});
        }
        at += length;
    }
    SPTAttributedString out;
    for (const auto& run : description.runs) {
        SPTAttributes attributes{{kSPTTokenMathEquation, true}, {kSPTTokenLiteralTextRanges, literal}};
        if (!run.nonTechnicalText) attributes[kSPTTokenIgnoreLeadingCommas] = true;
        if (!run.treePosition.empty()) attributes[SPTElement::kMathTreePositionAttribute] = run.treePosition;
        if (run.pitchInflection == 1) attributes[kSPTTokenLowPitch] = true;
        else if (run.pitchInflection == 2) attributes[kSPTTokenHighPitch] = true;
        out.append(run.text, std::move(attributes));
    }
    return out;
}

std::optional<uint32_t> minimumSegmentDepthForExpression(const ax::AXMathExpression& expression, uint32_t maximumDepth) {
    if (maximumDepth <= 1) return std::nullopt;
    for (uint32_t depth = 2; depth <= maximumDepth; ++depth)
        if (expression.speakableSegmentsUpToDepth(depth).size() > 1) return depth;
    return std::nullopt;
}

}  // namespace

std::optional<Value> SPTElement::rawMathEquation() {
    auto raw = catalogueRead(kRawMathEquationAttribute, false);
    if (!raw || !raw->isDictionary()) return std::nullopt;
    return raw;
}

std::optional<SPTAttributedString> SPTElement::mathEquationDescription() {
    auto expression = expressionOf(rawMathEquation());
    if (!expression) return std::nullopt;
    return mathAXStringFromAttributedString(expression->speakableDescription());
}

std::optional<SPTAttributedString> SPTElement::mathBrailleDescription() {
    auto expression = expressionOf(rawMathEquation());
    if (!expression) return std::nullopt;
    return mathAXStringFromAttributedString(expression->dollarCodeDescription());
}

std::optional<std::string> SPTElement::mathSummary() {
    auto expression = expressionOf(rawMathEquation());
    if (!expression) return std::nullopt;
    return expression->speakableSummary();
}

std::optional<uint32_t> SPTElement::minimumSegmentDepth() {
    auto expression = expressionOf(rawMathEquation());
    if (!expression) return std::nullopt;
    return minimumSegmentDepthForExpression(*expression, expression->maximumDepth());
}

uint32_t SPTElement::segmentDepthForGranularityLevel(uint32_t level, uint32_t maximumDepth,
                                                     std::optional<uint32_t> minimumDepth) {
    // Without a minimum depth the expression has no finer cut: the full depth, and no not-found
    // value ever enters the arithmetic.
    if (!minimumDepth || *minimumDepth > maximumDepth) return maximumDepth;
    const uint32_t l = std::clamp<uint32_t>(level, 1, 4);
    // n + (m - n) x (1 - (L - 1) / 3), truncated, in exact integers.
    return *minimumDepth + (maximumDepth - *minimumDepth) * (4 - l) / 3;
}

std::vector<SPTAttributedString> SPTElement::mathSegmentsWithGranularityLevel(uint32_t level) {
    std::vector<SPTAttributedString> out;
    auto expression = expressionOf(rawMathEquation());
    if (!expression) return out;
    const uint32_t maximum = expression->maximumDepth();
    const uint32_t depth =
        segmentDepthForGranularityLevel(level, maximum, minimumSegmentDepthForExpression(*expression, maximum));
    for (const auto& segment : expression->speakableSegmentsWithSpeakingStyle(0, depth))
        out.push_back(mathAXStringFromAttributedString(segment));
    return out;
}

bool SPTElement::canExpandMathEquation() {
    if (!doesHaveTraits(ax::kAXTraitMathEquation)) return false;
    auto expression = expressionOf(rawMathEquation());
    if (!expression) return false;
    const ax::AXMathExpression* at = expression.get();
    while (at->subExpressions().size() == 1) at = at->subExpressions().front().get();
    return at->maximumDepth() > 1;
}

bool SPTElement::expandMathEquation() {
    auto raw = rawMathEquation();
    auto app = application();
    if (!raw || !app || !app->uiElement()) return false;
    return app->uiElement()->performAXAction(kExpandMathEquationAction, *raw);
}

}  // namespace spokeltouch
