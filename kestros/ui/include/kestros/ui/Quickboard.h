#pragma once

// The toolkit's text-reply picker: a field to type a reply into, the suggestions to pick from (in
// a primary language the wearer may change) and a cancel button, one under the other in a
// scroll view. Its delegate learns of the text entered, of a cancel and of a change of language.
// Main thread.

#include <memory>
#include <string>
#include <vector>

#include "kestros/ui/ViewController.h"

namespace kestros::ui {

class ButtonView;
class ScrollView;
class TextField;
class VUKQuickboardMessageViewController;

class VUKQuickboardViewControllerDelegate {
public:
    virtual ~VUKQuickboardViewControllerDelegate() = default;
    virtual void quickboardTextEntered(VUKQuickboardMessageViewController& quickboard, const std::string& text) = 0;
    virtual void quickboardInputCancelled(VUKQuickboardMessageViewController& quickboard) = 0;
    virtual void quickboardLanguageDidChange(VUKQuickboardMessageViewController& quickboard, const std::string& language) = 0;
};

class VUKQuickboardMessageViewController : public ViewController {
public:
    // Row height of the suggestions and the buttons, and the gap between rows.
    static constexpr double kRowHeight = 36;
    static constexpr double kRowGap = 4;

    VUKQuickboardMessageViewController(std::weak_ptr<VUKQuickboardViewControllerDelegate> delegate, int dictationMode)
        : delegate_(std::move(delegate)), dictationMode_(dictationMode) {}

    int dictationMode() const { return dictationMode_; }
    int confirmationType() const { return confirmationType_; }
    void setConfirmationType(int t) { confirmationType_ = t; }
    const std::string& primaryLanguage() const { return language_; }
    const std::vector<std::string>& messages() const { return messages_; }
    // Shown at once when the view is loaded.
    void setMessages(std::vector<std::string> m);

    // What the wearer does: a suggestion or the typed text sent, the picker cancelled, another
    // language chosen. The view's buttons come here.
    void enterText(const std::string& text);
    void cancel();
    void changeLanguage(std::string language);

    // The view's parts (none before it is loaded).
    const std::shared_ptr<TextField>& textField() const { return textField_; }
    const std::shared_ptr<ButtonView>& sendButton() const { return sendButton_; }
    const std::vector<std::shared_ptr<ButtonView>>& suggestionButtons() const { return suggestionButtons_; }
    const std::shared_ptr<ButtonView>& cancelButton() const { return cancelButton_; }

    void loadView() override;
    std::string className() const override { return "VUKQuickboardMessageViewController"; }

private:
    void rebuildSuggestions();
    void layout();
    std::weak_ptr<VUKQuickboardMessageViewController> weakSelf();

    std::weak_ptr<VUKQuickboardViewControllerDelegate> delegate_;
    int dictationMode_ = 0;
    int confirmationType_ = 0;
    std::string language_ = "en";
    std::vector<std::string> messages_;
    std::shared_ptr<ScrollView> scrollView_;
    std::shared_ptr<TextField> textField_;
    std::shared_ptr<ButtonView> sendButton_;
    std::vector<std::shared_ptr<ButtonView>> suggestionButtons_;
    std::shared_ptr<ButtonView> cancelButton_;
};
using VUKQuickboardMessageViewControllerPtr = std::shared_ptr<VUKQuickboardMessageViewController>;

}  // namespace kestros::ui
