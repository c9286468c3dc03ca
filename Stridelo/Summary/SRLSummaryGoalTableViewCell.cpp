/*
 * Stacks a goal text and an optional completion line by their baselines. The static row height
 * measures temporary labels from the same two factories that serve the cell, with the same width
 * and the same gaps as layoutSubviews. Fonts, margins and gaps must therefore change in both
 * places together, or the row no longer fits its text. setWorkoutDescription stores the texts and
 * the flag, and the next layout pass applies them.
 */
#include "Stridelo/Summary/SRLSummaryGoalTableViewCell.h"

#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/Summary/SRLSummaryLayout.h"
#include "kestros/fitness/FitnessBundle.h"
#include "kestros/fitness/Formatting.h"

namespace stridelo {

using kestros::ui::Color;
using kestros::ui::Font;
using kestros::ui::Label;

namespace {

// A height so large that measuring is limited by the width alone.
constexpr double kNoLimit = 1e6;

// The goal text: centred, word-wrapped, any number of lines.
std::shared_ptr<Label> makeGoalLabel() {
    auto label = Label::create();
    label->setNumberOfLines(0);
    label->setLineBreakMode(kestros::ui::LineBreakMode::WordWrap);
    label->setTextAlignment(kestros::ui::TextAlignment::Center);
    label->setFont(Font::system(summary::pick(19, 20)));
    return label;
}

std::shared_ptr<Label> makePercentageLabel() {
    auto label = Label::create();
    label->setNumberOfLines(0);
    label->setTextAlignment(kestros::ui::TextAlignment::Center);
    label->setTextColor(Color::whiteColor());
    label->setFont(Font::system(summary::pick(15, 16)));
    return label;
}

// The label sized to its text for the width; its first and last baselines then lie where it
// draws them.
void sizeLabel(Label& label, double width) {
    // The label gets the full width, not the fitted one, so that centred text is centred across
    // the row.
    const auto size = label.sizeThatFits({width, kNoLimit});
    label.setBounds({0, 0, width, size.height});
}

// The height the extra lines add: 0 for one line, and the distance between the two baselines for
// two. The row height needs only this, since its other parts are gaps measured from baselines.
double baselineDistance(Label& label, double width) {
    sizeLabel(label, width);
    return label.lastBaseline() - label.firstBaseline();
}

}  // namespace

SRLSummaryGoalTableViewCell::SRLSummaryGoalTableViewCell(std::string reuseIdentifier)
    : TableViewCell(std::move(reuseIdentifier)) {}

std::shared_ptr<SRLSummaryGoalTableViewCell> SRLSummaryGoalTableViewCell::create(
    std::string reuseIdentifier, const kestros::fitness::MetricColorsPtr& colors) {
    auto cell = kestros::ui::makeView<SRLSummaryGoalTableViewCell>(std::move(reuseIdentifier));
    cell->goalLabel_ = makeGoalLabel();
    // Without colours the goal text is white, as the completion line is.
    cell->goalLabel_->setTextColor(colors ? colors->nonGradientTextColor : Color::whiteColor());
    cell->percentageLabel_ = makePercentageLabel();
    cell->lineView_ = kestros::ui::View::create();
    cell->lineView_->setBackgroundColor(summary::lineColor());
    cell->addSubview(cell->goalLabel_);
    cell->addSubview(cell->percentageLabel_);
    cell->addSubview(cell->lineView_);
    return cell;
}

// Both the cell and the row height take the line from here, so the text measured is the text
// shown.
std::string SRLSummaryGoalTableViewCell::completionText(double completionFactor) {
    return kestros::fitness::fillFormat(SRLLocalizedString("SUMMARY_PERCENT_COMPLETE"),
                                        {kestros::fitness::localizedPercent(completionFactor, 0)});
}

// Sets the text only; setWorkoutDescription asks for layout afterwards.
void SRLSummaryGoalTableViewCell::_setGoalString(const std::string& text) { goalLabel_->setText(text); }

void SRLSummaryGoalTableViewCell::setWorkoutDescription(const std::string& description, double completionFactor,
                                                        bool showCompletionString) {
    _setGoalString(description);
    showCompletionString_ = showCompletionString;
    // Without the flag the label keeps its earlier text, and layoutSubviews hides it.
    if (showCompletionString) percentageLabel_->setText(completionText(completionFactor));
    setNeedsLayout();
}

double SRLSummaryGoalTableViewCell::rowHeightWithWorkoutDescription(const std::string& description,
                                                                    const kestros::ui::Rect& bounds,
                                                                    double completionFactor,
                                                                    bool showsCompletionFactor) {
    // Four points of margin on each side, as in layoutSubviews. Only the width of the given bounds
    // is used.
    const double width = bounds.width() - 8;
    auto goal = makeGoalLabel();
    goal->setText(description);
    const double d1 = baselineDistance(*goal, width);
    if (!showsCompletionFactor) return summary::pick(16.5 + d1 + 18, 19.5 + d1 + 20.5);
    auto percentage = makePercentageLabel();
    percentage->setText(completionText(completionFactor));
    const double d2 = baselineDistance(*percentage, width);
    // Top gap, goal lines, gap between the baselines, completion lines, bottom gap. With one line
    // each on the smaller display this is 16.5 + 0 + 20 + 0 + 17 = 53.5; without the completion
    // line it is 16.5 + 0 + 18 = 34.5.
    return summary::pick(16.5 + d1 + 20 + d2 + 17, 19.5 + d1 + 23 + d2 + 19);
}

void SRLSummaryGoalTableViewCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const double W = bounds().width();
    const double H = bounds().height();
    const double width = W - 8;

    // Sizing has to come first, as the baselines read below depend on the label's bounds.
    sizeLabel(*goalLabel_, width);
    const double goalHeight = goalLabel_->bounds().height();
    // The top is rounded to whole pixels: at a scale of 2, a top of 3.3 becomes 3.5.
    const double goalY = summary::roundToPixel(summary::pick(16.5, 19.5) - goalLabel_->firstBaseline());
    goalLabel_->setFrame({(W - width) / 2, goalY, width, goalHeight});

    if (showCompletionString_) {
        percentageLabel_->setHidden(false);
        sizeLabel(*percentageLabel_, width);
        // Measured from the rounded top, so the gap to the completion line starts where the goal
        // text really ends.
        const double goalLastBaseline = goalY + goalLabel_->lastBaseline();
        const double y = summary::roundToPixel(goalLastBaseline + summary::pick(20, 23) - percentageLabel_->firstBaseline());
        percentageLabel_->setFrame({4, y, width, percentageLabel_->bounds().height()});
    } else {
        percentageLabel_->setHidden(true);
    }

    lineView_->setFrame({6.0, H - 1.0, W - 12.0, 0.5});
}

}  // namespace stridelo
