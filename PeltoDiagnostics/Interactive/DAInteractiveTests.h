#pragma once

// The seven interactive tests. Each gathers what its screen needs on the operation's thread
// (the button and display tests fetch their images through the asset manager, in the order of
// their names, and stop at the first failure without showing anything), then creates its screen
// full-screen on the main queue and presents it. The screen judges the wearer's input, writes the
// result and finishes the test.
//
//   3939 DAButtonTest           DAButtonViewController          "images" required (-3 / -4)
//   3906 DADisplayTest          DADisplayViewController         "testImages" optional (-2)
//   3942 DAForceTouchTest       DAForceTouchViewController
//   3983 DADigitalCrownTest     DADigitalCrownViewController
//   3903 DATouchResponseTest    DATouchResponseViewController
//   3904 DATouchAccuracyTest    DATouchAccuracyViewController
//   3905 DAUnexpectedTouchTest  DAUnexpectedTouchViewController

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"

namespace diagnostics {

inline constexpr int64_t kDAButtonTestID = 3939;
inline constexpr int64_t kDADisplayTestID = 3906;
inline constexpr int64_t kDAForceTouchTestID = 3942;
inline constexpr int64_t kDADigitalCrownTestID = 3983;
inline constexpr int64_t kDATouchResponseTestID = 3903;
inline constexpr int64_t kDATouchAccuracyTestID = 3904;
inline constexpr int64_t kDAUnexpectedTouchTestID = 3905;

inline constexpr int64_t kDAButtonTestNoImages = -3;
inline constexpr int64_t kDAButtonTestImageFailed = -4;
inline constexpr int64_t kDADisplayTestImageFailed = -2;

class DATestViewController;

// What the seven share: the start, the image gathering and the presentation on the main queue.
class DAInteractiveTest : public DATestViewOperation {
public:
    void start() override;

protected:
    // The screen for the gathered images (the five without images get an empty list).
    virtual std::shared_ptr<DATestViewController> makeViewController(std::vector<std::string> images) = 0;
    // The images parameter's key, or none for the tests without images.
    virtual std::optional<std::string> imagesKey() const { return std::nullopt; }
    // Whether a missing images list is an error (-3 with its log line) or an empty list.
    virtual bool imagesRequired() const { return false; }
    virtual std::string testName() const { return {}; }
    virtual int64_t imageFailureStatus() const { return -1; }

    // The local files of the assets, in order; none after the first failure (logged, status set,
    // finished) or once the test is cancelled (nothing set: the cancel ends the test).
    std::optional<std::vector<std::string>> gatherImages(const kestros::plist::Value& names);
    // On the main queue: the screen made and presented, unless the test was cancelled meanwhile.
    void presentOnMainQueue(std::vector<std::string> images);
};

class DAButtonTest : public DAInteractiveTest {
protected:
    std::shared_ptr<DATestViewController> makeViewController(std::vector<std::string> images) override;
    std::optional<std::string> imagesKey() const override { return "images"; }
    bool imagesRequired() const override { return true; }
    std::string testName() const override { return "Button/Switch Input Test"; }
    int64_t imageFailureStatus() const override { return kDAButtonTestImageFailed; }
};

class DADisplayTest : public DAInteractiveTest {
protected:
    std::shared_ptr<DATestViewController> makeViewController(std::vector<std::string> images) override;
    std::optional<std::string> imagesKey() const override { return "testImages"; }
    std::string testName() const override { return "Display Pattern Tool"; }
    int64_t imageFailureStatus() const override { return kDADisplayTestImageFailed; }
};

class DAForceTouchTest : public DAInteractiveTest {
protected:
    std::shared_ptr<DATestViewController> makeViewController(std::vector<std::string> images) override;
};

class DADigitalCrownTest : public DAInteractiveTest {
protected:
    std::shared_ptr<DATestViewController> makeViewController(std::vector<std::string> images) override;
};

class DATouchResponseTest : public DAInteractiveTest {
protected:
    std::shared_ptr<DATestViewController> makeViewController(std::vector<std::string> images) override;
};

class DATouchAccuracyTest : public DAInteractiveTest {
protected:
    std::shared_ptr<DATestViewController> makeViewController(std::vector<std::string> images) override;
};

class DAUnexpectedTouchTest : public DAInteractiveTest {
protected:
    std::shared_ptr<DATestViewController> makeViewController(std::vector<std::string> images) override;
};

}  // namespace diagnostics
