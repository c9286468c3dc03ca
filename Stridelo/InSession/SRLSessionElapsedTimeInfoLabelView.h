#pragma once

// The elapsed-time metric label: the time down to whole seconds in a main label, then the decimal
// separator and two sub-second digits. A new duration arrives many times a second, so that path
// lays out no text: the main label changes only with the whole second, each sub-second digit is a
// strip that slides (SRLSessionFastDigitView), labels are measured only when the fonts or the
// length of the main text change and a view out of a window only records the duration. From 90 minutes on the sub-seconds are hidden
// and the main text shows hours. Main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Stridelo/InSession/SRLSessionFastDigitView.h"
#include "Stridelo/InSession/SRLSessionInfoLabelView.h"
#include "Stridelo/Session/SRLSessionElapsedTimeSource.h"

namespace stridelo {

class SRLSessionElapsedTimeInfoLabelView : public SRLSessionInfoLabelView,
                                           public SRLSessionElapsedTimeSourceObserver {
public:
    static std::shared_ptr<SRLSessionElapsedTimeInfoLabelView> create(const Rect& frame,
                                                                      kestros::fitness::MetricColorsPtr colors);

    void elapsedTimeSourceUpdatedDuration(SRLSessionElapsedTimeSource& source, double duration) override;
    void setDuration(double seconds);

    const Font& minimizedSubSecFont() const { return minimizedSubSecFont_; }
    void setMinimizedSubSecFont(Font f) { minimizedSubSecFont_ = std::move(f); }
    const LabelPtr& mainTimeLabel() const { return mainTimeLabel_; }
    void setMainTimeLabel(LabelPtr l) { mainTimeLabel_ = std::move(l); }

    // For the owner's and the tests' reading.
    const std::shared_ptr<SRLSessionFastDigitView>& tenthsView() const { return tenthsView_; }
    const std::shared_ptr<SRLSessionFastDigitView>& hundredsView() const { return hundredsView_; }
    const LabelPtr& subSecTwoDigitLabel() const { return subSecTwoDigitLabel_; }
    const LabelPtr& subSecSeparatorLabel() const { return subSecSeparatorLabel_; }
    const kestros::ui::ViewPtr& subSecContainerView() const { return subSecContainerView_; }
    Size subSecTwoDigitLabelSize() const { return subSecTwoDigitLabelSize_; }
    const Font& subSecFont() const { return subSecFont_; }
    Size mainTimeLabelSize() const { return mainTimeLabelSize_; }
    double lastDuration() const { return lastDuration_; }
    bool isHidingSubSecs() const { return isHidingSubSecs_; }
    bool isVisible() const { return isVisible_; }

    // Moving into a window shows the last duration at once; moving out stops the work.
    void didMoveToWindow() override;

    kestros::ui::ViewPtr valueLabelView() override;
    kestros::ui::ViewPtr shortDescriptionLabelView() override;
    Rect valueLabelFrame() override;
    Rect shortDescriptionFrameWithValueLabelFrame(const Rect& valueFrame) override;
    void layoutSubviews() override;
    void layoutMinimized() override;
    void sizeToFit() override;
    Size intrinsicContentSize() const override;
    void didUpdateFonts() override;
    std::string className() const override { return "SRLSessionElapsedTimeInfoLabelView"; }

    // The shared formatter's text of a whole number 0-99 with at least two digits, in the current
    // locale ("07"); digit mode is chosen when its text of 123 is exactly "123".
    static std::string _twoDigitText(uint32_t value);

    void _setMainLabelFont(const Font& mainFont, const Font& subSecFont);
    void _updateMainLabelWithDuration(double seconds, bool isHidingSubSecs);
    void _updateSubSecLabelsWithDuration(double seconds);
    void _setSubSecsHidden(bool hidden);
    Size _subSecDigitSize() const;
    double _subSecLabelPadding() const;

protected:
    SRLSessionElapsedTimeInfoLabelView(const Rect& frame, kestros::fitness::MetricColorsPtr colors)
        : SRLSessionInfoLabelView(frame, std::move(colors)) {}
    void setUp() override;

private:
    template <class T, class... A>
    friend std::shared_ptr<T> kestros::ui::makeView(A&&...);
    void makeLabelsIfNeeded();
    bool isTwoDigitMode() const { return subSecTwoDigitLabel_ != nullptr; }
    double topForLabelFont(const Font& font) const;
    // Sizes the main label to its text and keeps that size and the text's length.
    void measureMainTimeLabel();

    LabelPtr mainTimeLabel_;
    kestros::ui::ViewPtr subSecContainerView_;
    LabelPtr subSecSeparatorLabel_;
    std::shared_ptr<SRLSessionFastDigitView> tenthsView_;
    std::shared_ptr<SRLSessionFastDigitView> hundredsView_;
    LabelPtr subSecTwoDigitLabel_;
    Size subSecTwoDigitLabelSize_;
    Font subSecFont_;
    Font minimizedSubSecFont_;
    Size mainTimeLabelSize_;
    size_t mainTimeTextLength_ = 0;
    double lastDuration_ = 0;
    int32_t lastSeconds_ = 0;
    bool isHidingSubSecs_ = false;
    bool isVisible_ = false;
};

}  // namespace stridelo
