#include "PeltoDiagnostics/TestScreens/DATestViewController.h"

#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"
#include "PeltoDiagnostics/TestFramework/DATestViewOperation.h"
#include "kestros/telephony/CallSource.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/View.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {
// The full-screen view of a test screen: every touch on it goes to its controller.
class DATestInputView : public kestros::ui::View {
public:
    explicit DATestInputView(const kestros::ui::Rect& frame) : View(frame) {}
    std::weak_ptr<DATestViewController> owner;
    void touchesBegan(const std::vector<kestros::ui::Touch>& touches) override {
        if (auto o = owner.lock())
            for (const auto& t : touches) o->touchBegan(t);
    }
    void touchesEnded(const std::vector<kestros::ui::Touch>& touches) override {
        if (auto o = owner.lock())
            for (const auto& t : touches) o->touchEnded(t);
    }
    std::string className() const override { return "DATestInputView"; }
};

std::function<void()>& callSourceStarter() {
    static std::function<void()> starter;
    return starter;
}
}  // namespace

void DATestViewController::setCallSourceStarter(std::function<void()> starter) {
    callSourceStarter() = std::move(starter);
}

void DATestViewController::loadView() {
    auto view = kestros::ui::makeView<DATestInputView>(kestros::ui::Screen::main().bounds());
    view->owner = std::static_pointer_cast<DATestViewController>(shared_from_this());
    setView(view);
}

DATestViewController::DATestViewController(std::shared_ptr<DATestViewOperation> test, bool fullScreen)
    : currentTest_(std::move(test)), fullScreen_(fullScreen) {
    // A full-screen test keeps the system's gestures from taking the wearer away mid-test.
    gesturesDisabled_ = fullScreen_;
}

DATestViewController::~DATestViewController() {
    if (watchingCalls_) FNKTelephonyCenterRemoveEveryObserver(this);
}

void DATestViewController::viewDidLoad() {
    if (!fullScreen_ || watchingCalls_) return;
    watchingCalls_ = true;
    // The call centre's observers run on the main queue, as the screen does.
    std::weak_ptr<DATestViewController> weak = std::static_pointer_cast<DATestViewController>(shared_from_this());
    FNKTelephonyCenterAddObserver(this, kFNKCallStatusChangeNotification,
                                  [weak](const std::string&, const FNKCallRef& call, const Value&) {
                                      if (!call || FNKCallGetStatus(call) != kFNKCallStatusIncoming) return;
                                      if (auto self = weak.lock()) self->incomingCall();
                                  });
    // The centre hears calls only from the process's call source; a source already set (a test's,
    // or one made before) is kept.
    if (auto& starter = callSourceStarter())
        starter();
    else
        FNKCurrentCallSource();
}

void DATestViewController::cancelTest() {}

void DATestViewController::incomingCall() {
    if (!watchingCalls_ || !currentTest_ || ended_ || cancelled_) return;
    DALog(kDALogInfo, "[TEST] Incoming call: cancelling the test");
    currentTest_->cancel();
}

void DATestViewController::finishTest(int64_t status, const Value& data) {
    if (!currentTest_ || ended_) return;
    ended_ = true;
    if (auto result = currentTest_->testResult()) {
        result->setTestStatus(status);
        if (data.isDictionary()) result->setData(data);
    }
    // The test takes the screen down.
    currentTest_->finish();
}

Value DATestViewController::parameters() const {
    const Value v = currentTest_ ? currentTest_->parameters() : Value();
    return v.isDictionary() ? v : Value::dictionary({});
}
Value DATestViewController::specifications() const {
    const Value v = currentTest_ ? currentTest_->specifications() : Value();
    return v.isDictionary() ? v : Value::dictionary({});
}
Value DATestViewController::predicates() const {
    const Value v = currentTest_ ? currentTest_->predicates() : Value();
    return v.isDictionary() ? v : Value::dictionary({});
}

}  // namespace diagnostics
