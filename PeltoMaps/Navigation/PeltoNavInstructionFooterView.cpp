/*
 * Shows one step as a row: a picture at the left and, beside it, a one-line instruction with the
 * distance beneath. configureForStep fills the child views and asks for layout, which centres the
 * two labels as one block. The instruction is chosen without regard to the view's width, so unlike
 * the card nothing is fitted again at layout and the step is not kept. Hiding the distance works
 * through opacity alone, apart from both.
 */
#include "PeltoMaps/Navigation/PeltoNavInstructionFooterView.h"

#include "PeltoMaps/Navigation/InstructionsDistanceText.h"
#include "PeltoMaps/Navigation/InstructionsRouteDetails.h"
#include "PeltoMaps/Navigation/StepImages.h"
#include "PeltoMaps/Theme/PeltoTheme.h"

namespace peltomaps {

using namespace kestros;

namespace {

ui::Font instructionFont() { return ui::Font::system(15, ui::FontWeight::Semibold); }
ui::Font distanceFont() { return ui::Font::system(13); }

}  // namespace

// The child views exist only after setUp, so a view has to come from here before it is configured
// or laid out.
std::shared_ptr<PeltoNavInstructionFooterView> PeltoNavInstructionFooterView::create(const ui::Rect& frame) {
    auto v = ui::makeView<PeltoNavInstructionFooterView>(frame);
    v->setUp();
    return v;
}

PeltoNavInstructionFooterView::PeltoNavInstructionFooterView(const ui::Rect& frame) : View(frame) {}

void PeltoNavInstructionFooterView::setUp() {
    maneuverView_ = ui::ImageView::create();
    // The step pictures' sizes are exact: never scaled.
    maneuverView_->setContentMode(ui::ContentMode::Center);
    addSubview(maneuverView_);
    instructionLabel_ = ui::Label::create();
    instructionLabel_->setFont(instructionFont());
    instructionLabel_->setTextColor(ui::Color::whiteColor());
    // One line: the footer's instruction is already the narrowest there is; a long name shrinks.
    instructionLabel_->setNumberOfLines(1);
    instructionLabel_->setAdjustsFontSizeToFitWidth(true);
    instructionLabel_->setMinimumScaleFactor(0.6);
    instructionLabel_->setLineBreakMode(ui::LineBreakMode::TruncateTail);
    addSubview(instructionLabel_);
    distanceLabel_ = ui::Label::create();
    distanceLabel_->setFont(distanceFont());
    distanceLabel_->setTextColor(ui::Color::whiteColor());
    distanceLabel_->setNumberOfLines(1);
    addSubview(distanceLabel_);
}

void PeltoNavInstructionFooterView::configureForStep(const std::shared_ptr<const Step>& step,
                                                     const std::shared_ptr<const Details>& details,
                                                     const std::shared_ptr<const Status>& status) {
    // Counts each call, including those that only empty the footer.
    ++configureCount_;
    if (!step || !details || !status) {
        maneuverView_->setImage(nullptr);
        instructionLabel_->setText({});
        distanceLabel_->setText({});
        return;
    }
    const bool current = PeltoNavExtras::isCurrentStepInRoute(*step, details.get(), status.get());
    maneuverView_->setImage(PeltoNavExtras::imageOfSize(*step, kStepImageSizeList, current));
    maneuverView_->setAlpha(1);
    const auto instruction = PeltoNavExtras::instructionForFooterStep(*details, *step, instructionFont());
    instructionLabel_->setText(instruction.value_or(std::string()));
    // Set on each call because the same label serves current and later steps in turn.
    instructionLabel_->setTextColor(current ? ui::Color::whiteColor()
                                            : PeltoTheme::peltoNavigationFutureStepFooterInstructionColor());
    // The distance left to the current step's maneuver; a later step is as far as its own length
    // beyond the maneuvers before it, which the footer does not add up.
    std::optional<double> metres;
    if (current) metres = status->distanceToManeuver();
    // NaN fails this comparison, so it clears the label just as a missing or negative distance
    // does; 0 is shown.
    if (metres && *metres >= 0) {
        auto text = PeltoNavExtras::attributedInstructionFooterStringFromDistance(
            *metres, step->maneuverStep() ? step->maneuverStep()->transportType : details->transportType(), current);
        distanceLabel_->setAttributedText(std::move(text));
    } else {
        distanceLabel_->setText({});
    }
    setNeedsLayout();
}

// The label keeps its text and its place while hidden, so the instruction does not shift.
// configureForStep leaves this opacity alone, so a hidden distance stays hidden when the step
// changes.
void PeltoNavInstructionFooterView::setEphemeralDataHidden(bool hidden, bool animated) {
    ephemeralDataHidden_ = hidden;
    const double alpha = hidden ? 0 : 1;
    if (animated) {
        // The closure holds the label itself rather than this view, so it stays valid if the
        // footer goes away before the closure is done with.
        auto label = distanceLabel_;
        ui::View::animate(kEphemeralFadeDuration, [label, alpha] { label->setAlpha(alpha); });
    } else {
        distanceLabel_->setAlpha(alpha);
    }
}

void PeltoNavInstructionFooterView::layoutSubviews() {
    View::layoutSubviews();
    const ui::Rect b = bounds();
    const double side = kManeuverSide;
    const ui::Size picture = maneuverView_->image() ? maneuverView_->image()->size() : ui::Size{};
    // The picture is centred in a column of fixed width, so the text starts at the same x whatever
    // the picture's size, or with none.
    maneuverView_->setFrame({b.origin.x + kHorizontalMargin + (side - picture.width) / 2, b.midY() - picture.height / 2,
                             picture.width, picture.height});
    const double textX = b.origin.x + kHorizontalMargin + side + kSpacing;
    // A view narrower than the margins and picture column gets width 0, not a negative one.
    const double textWidth = std::max(0.0, b.maxX() - kHorizontalMargin - textX);
    // The distance is set as attributed text and cleared as plain text, so both are checked.
    // Without one its height is 0 and the instruction is centred alone.
    const bool hasDistance = !distanceLabel_->text().empty() || distanceLabel_->attributedText().has_value();
    const double distanceHeight = hasDistance ? distanceLabel_->sizeThatFits({textWidth, b.height()}).height : 0;
    // The distance takes its height first and the instruction gets what is left. With labels
    // wanting 18 and 16, a view 40 high puts them at 3 and 21; one 30 high cuts the instruction to
    // 14 and puts them at 0 and 14.
    const double instructionHeight =
        std::min(instructionLabel_->sizeThatFits({textWidth, b.height()}).height, std::max(0.0, b.height() - distanceHeight));
    const double top = b.midY() - (instructionHeight + distanceHeight) / 2;
    instructionLabel_->setFrame({textX, top, textWidth, instructionHeight});
    distanceLabel_->setFrame({textX, top + instructionHeight, textWidth, distanceHeight});
}

}  // namespace peltomaps
