#pragma once

// The clock-face kit's test operations the named clock-face tests drive: find faces by name or
// style, show and hide the face switcher, switch faces, travel in time, swap to the blank face
// library and create faces and complications. Main queue; completions arrive on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace whirlex {

class PKCClockViewController;

class WLXClockFaceTestKit {
public:
    virtual ~WLXClockFaceTestKit() = default;
    // Negative when the library has no such face.
    virtual int64_t faceIndexForFaceName(const std::string& name) = 0;
    virtual int64_t faceStyleForFaceName(const std::string& name) = 0;
    virtual int64_t faceIndexForFaceStyle(int64_t style) = 0;
    virtual int64_t currentFaceStyle() = 0;
    // Done before it returns.
    virtual void createFaceOfStyle(int64_t style) = 0;
    virtual void showFaceSwitcher(std::function<void()> done) = 0;
    virtual void hideFaceSwitcher(std::function<void()> done) = 0;
    virtual void switchToFaceAtIndex(int64_t index, std::function<void()> done) = 0;
    virtual void startScrubbing(bool animated, std::function<void()> done) = 0;
    // `done` may be empty.
    virtual void endScrubbing(bool animated, std::function<void()> done) = 0;
    // Seconds since 1970.
    virtual void scrubToDate(double date) = 0;
    virtual void useBlankFaceLibrary() = 0;
    virtual void restoreLibrary() = 0;
    // One (complication, slot) per distinct complication of the current face, in key order.
    virtual std::vector<std::pair<std::string, std::string>> uniqueComplicationsToSlotForCurrentFace() = 0;
    virtual std::string descriptionForComplication(const std::string& complication) = 0;
    virtual void prepareComplicationTest() = 0;
    virtual void createComplication(const std::string& complication, const std::string& slot, bool synchronously) = 0;
    virtual void cleanupLastComplication() = 0;
};

// The operations on the shell's clock view controller: its face library (the standard faces, or
// the blank one), the face it shows (its description "<name> Face"), its editing mode as the face
// switcher, its time-travel offset and its complications.
class WLXClockViewControllerTestKit : public WLXClockFaceTestKit {
public:
    explicit WLXClockViewControllerTestKit(std::weak_ptr<PKCClockViewController> clock) : clock_(std::move(clock)) {}
    static const std::vector<std::string>& standardFaceNames();

    int64_t faceIndexForFaceName(const std::string& name) override;
    int64_t faceStyleForFaceName(const std::string& name) override;
    int64_t faceIndexForFaceStyle(int64_t style) override;
    int64_t currentFaceStyle() override;
    void createFaceOfStyle(int64_t style) override;
    void showFaceSwitcher(std::function<void()> done) override;
    void hideFaceSwitcher(std::function<void()> done) override;
    void switchToFaceAtIndex(int64_t index, std::function<void()> done) override;
    void startScrubbing(bool animated, std::function<void()> done) override;
    void endScrubbing(bool animated, std::function<void()> done) override;
    void scrubToDate(double date) override;
    void useBlankFaceLibrary() override { blankLibrary_ = true; }
    void restoreLibrary() override { blankLibrary_ = false; }
    std::vector<std::pair<std::string, std::string>> uniqueComplicationsToSlotForCurrentFace() override;
    std::string descriptionForComplication(const std::string& complication) override { return complication; }
    void prepareComplicationTest() override {}
    void createComplication(const std::string& complication, const std::string& slot, bool synchronously) override;
    void cleanupLastComplication() override;

    bool usesBlankFaceLibrary() const { return blankLibrary_; }
    bool isScrubbing() const { return scrubbing_; }
    const std::vector<std::string>& createdFaces() const { return createdFaces_; }
    const std::vector<std::string>& createdComplications() const { return createdComplications_; }

private:
    const std::vector<std::string>& library() const;
    static void later(std::function<void()> done);

    std::weak_ptr<PKCClockViewController> clock_;
    bool blankLibrary_ = false, scrubbing_ = false;
    std::vector<std::string> createdFaces_, createdComplications_;
};

}  // namespace whirlex
