#include "kestros/ui/PasscodeServices.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/security/PasscodeStore.h"

namespace kestros::ui {

namespace {

std::mutex& typingMutex() {
    static std::mutex m;
    return m;
}
std::vector<std::weak_ptr<WUISPasscodeViewController>>& typingTargets() {
    static std::vector<std::weak_ptr<WUISPasscodeViewController>> t;
    return t;
}

}  // namespace

std::shared_ptr<WUISPasscodeViewController> WUISPasscodeViewController::create(int mode) {
    if (mode == 0 && !security::keybag::isPasscodeSet()) return nullptr;
    return std::make_shared<WUISPasscodeViewController>(mode);
}

WUISPasscodeViewController::~WUISPasscodeViewController() = default;

bool WUISPasscodeViewController::validatePasscode(const std::string& passcode, Error*) {
    // Mode 2 sets a new passcode (numeric when it is digits only).
    if (mode_ == 2) {
        const bool digits = !passcode.empty() && passcode.find_first_not_of("0123456789") == std::string::npos;
        const auto kind = !digits ? security::keybag::PasscodeKind::Alphanumeric
                          : passcode.size() == 4 ? security::keybag::PasscodeKind::SimpleNumeric
                                                 : security::keybag::PasscodeKind::ComplexNumeric;
        return security::keybag::setPasscode(passcode, kind).ok();
    }
    return security::keybag::verifyPasscode(passcode);
}

void WUISPasscodeViewController::enterPasscode(const std::string& passcode) {
    typed_ = passcode;
    // The typed text is dropped whatever the answer: nothing keeps it past the check.
    std::string attempt = std::exchange(typed_, std::string());
    bool accepted = validatePasscode(attempt, nullptr);
    auto d = delegate_.lock();
    if (!accepted) {
        reset();
        return;
    }
    if (d && reportsVerified_) d->passcodeViewControllerDidVerifyPasscode(*this, attempt);
    if (d) d->passcodeViewControllerDidComplete(*this, true);
}

void WUISPasscodeViewController::cancel() {
    if (auto d = delegate_.lock()) d->passcodeViewControllerDidComplete(*this, false);
}

void WUISPasscodeViewController::takeTyping() {
    std::lock_guard l(typingMutex());
    auto& t = typingTargets();
    std::erase_if(t, [this](auto& w) {
        auto s = w.lock();
        return !s || s.get() == this;
    });
    t.push_back(std::static_pointer_cast<WUISPasscodeViewController>(shared()));
}

void WUISPasscodeViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    takeTyping();
}

std::shared_ptr<WUISPasscodeViewController> WUISPasscodeViewController::frontmost() {
    std::lock_guard l(typingMutex());
    auto& t = typingTargets();
    while (!t.empty()) {
        if (auto s = t.back().lock()) return s;
        t.pop_back();
    }
    return nullptr;
}

int64_t WUISPasscodeViewController::minutesToBlockForFailedPasscodeAttempts(int64_t failed) {
    // The first five failures are free.
    if (failed < 6) return 0;
    if (failed == 6) return 1;
    if (failed == 7) return 5;
    if (failed == 8) return 15;
    return 60;
}

ViewPtr WUISPasscodeAlertViewController::contentView() {
    if (!content_) {
        auto root = view();
        content_ = View::create(root->bounds());
        root->addSubview(content_);
    }
    return content_;
}

void WUISPasscodeAlertViewController::dismissWithCompletion(std::function<void()> completion) {
    dismissed_ = true;
    if (completion) dispatch::Queue::main()->async(std::move(completion));
}

void WUISPasscodeAlertViewController::cancel() {
    if (auto d = delegate_.lock()) d->alertViewControllerDidCancel(*this);
}

}  // namespace kestros::ui
