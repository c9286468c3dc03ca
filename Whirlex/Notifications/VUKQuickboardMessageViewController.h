#pragma once

// The wrist UI toolkit's text-reply picker: suggestions to pick from (or dictation), in a primary
// language the wearer may change. Its delegate learns of the text entered, of a cancel and of a
// change of language. The wearer's choices come in through enterText/cancel/changeLanguage.

#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/ViewController.h"

namespace whirlex {

class VUKQuickboardMessageViewController;

class VUKQuickboardViewControllerDelegate {
public:
    virtual ~VUKQuickboardViewControllerDelegate() = default;
    virtual void quickboardTextEntered(VUKQuickboardMessageViewController& quickboard, const std::string& text) = 0;
    virtual void quickboardInputCancelled(VUKQuickboardMessageViewController& quickboard) = 0;
    virtual void quickboardLanguageDidChange(VUKQuickboardMessageViewController& quickboard, const std::string& language) = 0;
};

// Modal presentation over the current context.
inline constexpr int kVUKModalPresentationOverCurrentContext = 6;

class VUKQuickboardMessageViewController : public kestros::ui::ViewController {
public:
    VUKQuickboardMessageViewController(std::weak_ptr<VUKQuickboardViewControllerDelegate> delegate, int dictationMode)
        : delegate_(std::move(delegate)), dictationMode_(dictationMode) {}

    int dictationMode() const { return dictationMode_; }
    int confirmationType() const { return confirmationType_; }
    void setConfirmationType(int t) { confirmationType_ = t; }
    int modalPresentationStyle() const { return modalPresentationStyle_; }
    void setModalPresentationStyle(int s) { modalPresentationStyle_ = s; }
    const std::string& primaryLanguage() const { return language_; }
    const std::vector<std::string>& messages() const { return messages_; }
    void setMessages(std::vector<std::string> m) { messages_ = std::move(m); }

    // The wearer's side.
    void enterText(const std::string& text) {
        if (auto d = delegate_.lock()) d->quickboardTextEntered(*this, text);
    }
    void cancel() {
        if (auto d = delegate_.lock()) d->quickboardInputCancelled(*this);
    }
    void changeLanguage(std::string language) {
        language_ = std::move(language);
        if (auto d = delegate_.lock()) d->quickboardLanguageDidChange(*this, language_);
    }
    std::string className() const override { return "VUKQuickboardMessageViewController"; }

private:
    std::weak_ptr<VUKQuickboardViewControllerDelegate> delegate_;
    int dictationMode_ = 0;
    int confirmationType_ = 0;
    int modalPresentationStyle_ = 0;
    std::string language_ = "en";
    std::vector<std::string> messages_;
};
using VUKQuickboardMessageViewControllerPtr = std::shared_ptr<VUKQuickboardMessageViewController>;

}  // namespace whirlex
