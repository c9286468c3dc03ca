#pragma once

// The one unit of output: an ordered list of actions with the flags that decide how it meets the
// requests already queued. Built on one thread, sent once; afterwards it belongs to the output manager.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputAction.h"

namespace spokeltouch {

class SPTOutputRequest;
using SPTOutputRequestPtr = std::shared_ptr<SPTOutputRequest>;

// Told on the output manager's thread when a request has finished, successfully or not.
class SPTOutputRequestCompletionProtocol {
public:
    virtual ~SPTOutputRequestCompletionProtocol() = default;
    virtual void outputRequestFinished(const SPTOutputRequestPtr& request) = 0;
};

// A piece of a string that one dialect speaks; no language means the request's own.
struct SPTLanguageSegment {
    std::string text;
    std::optional<std::string> language;
    bool operator==(const SPTLanguageSegment&) const = default;
};

// Bits of SPTOutputString's flags.
inline constexpr uint32_t kSPTOutputStringCannotBeInterrupted = 1;
inline constexpr uint32_t kSPTOutputStringDoesNotInterrupt = 2;

// Application text loses the synthesizer's command introducers (ESC and "[[") before it enters a
// request, so that a label cannot change rate, voice or volume; the screen reader's own commands are
// added later by the speech component. Every add* operation applies it.
std::string SPTSanitizeOutputText(const std::string& text);

class SPTOutputRequest : public std::enable_shared_from_this<SPTOutputRequest> {
public:
    SPTOutputRequest();
    ~SPTOutputRequest();  // unlinks its actions
    SPTOutputRequest(const SPTOutputRequest&) = delete;
    SPTOutputRequest& operator=(const SPTOutputRequest&) = delete;

    // --- making and sending (process-wide) ---
    static SPTOutputRequestPtr createRequest();
    static void sendRequestWithString(const std::optional<std::string>& string, bool shouldQueue = false);
    // The last 10 requests sent, newest first.
    static std::vector<SPTOutputRequestPtr> previousRequests();
    static void clearPreviousRequests();
    static void blockNextRequest();
    static void resetBlockedRequestCount();
    static int32_t blockedRequestCount();
    using RequestEnqueuedBlock = std::function<void(const SPTOutputRequestPtr&)>;
    static void setRequestEnqueuedBlock(RequestEnqueuedBlock block);  // empty clears
    // Answers the previous value.
    static bool setCopyLastOutputRequestEnabled(bool enabled);
    // The language segments of the string, or none when it needs no splitting.
    static std::optional<std::vector<SPTLanguageSegment>> stringShouldSeparateDueToLanguage(
        const std::string& string, const std::optional<std::string>& language,
        const std::optional<std::string>& keyboardLanguageHint);

    // --- adding actions ---
    void addString(const std::optional<std::string>& string);
    void addString(const std::optional<std::string>& string, const std::optional<std::string>& language);
    void addString(const std::optional<std::string>& string, bool breakWords,
                   const std::optional<std::string>& language, uint64_t atIndex = kSPTOutputNotFound);
    void addAttributedString(const SPTAttributedString& string,
                             const std::optional<std::string>& language = std::nullopt);
    // A plain string handed where an attributed one may come: added as plain text.
    void addAttributedString(const std::optional<std::string>& string,
                             const std::optional<std::string>& language = std::nullopt);
    void addSound(const std::string& soundPath);
    void addPause(double seconds);
    // Sets the variant on the last action when the object is not empty.
    void addNotificationEvent(uint32_t variant, std::any object);

    // --- inspecting and editing ---
    std::vector<SPTOutputActionPtr> outputActions() const;  // a snapshot of the array
    uint64_t numberOfActions() const;
    SPTOutputActionPtr lastAction() const;
    std::string actionStringAtIndex(int64_t index) const;  // "" when out of range
    bool containsActions() const;
    uint64_t numberOfActionsWithString(const std::string& string) const;
    void removeLastActionWithString(const std::string& string);
    void removeActions();

    // --- flags and properties ---
    bool doesNotInterrupt() const { return doesNotInterrupt_; }
    void setDoesNotInterrupt(bool v) { doesNotInterrupt_ = v; }
    bool interruptsEverything() const { return interruptsEverything_; }
    void setInterruptsEverything(bool v) { interruptsEverything_ = v; }
    bool cannotBeInterrupted() const { return cannotBeInterrupted_; }
    // Also marks every action present now with SPTOutputVariantCannotBeInterrupted.
    void setCannotBeInterrupted(bool v);
    bool sendsToDisplay() const { return sendsToDisplay_; }
    int32_t textDisplayDirection() const { return textDisplayDirection_; }
    void setSendsToDisplay(bool v, int32_t fromDirection);
    bool startedRequest() const { return startedRequest_; }
    void setStartedRequest(bool v) { startedRequest_ = v; }
    bool disableOutput() const { return disableOutput_; }
    void setDisableOutput(bool v) { disableOutput_ = v; }
    bool finishedSuccessfully() const { return finishedSuccessfully_; }
    void setFinishedSuccessfully(bool v) { finishedSuccessfully_ = v; }
    bool lastSystemRequest() const { return lastSystemRequest_; }
    void setLastSystemRequest(bool v) { lastSystemRequest_ = v; }
    bool cancelRequest() const { return cancelRequest_; }
    void setCancelRequest(bool v) { cancelRequest_ = v; }
    // Secure requests (built while a secure text field is focused) never enter the record of
    // previous requests, which inspection clients and "copy speech" read.
    bool isSecure() const { return secure_; }
    void setSecure(bool v) { secure_ = v; }
    std::vector<std::any> elementHeadersForOutput() const;
    void setElementHeadersForOutput(std::vector<std::any> headers);
    std::function<void()> completionBlock() const;
    void setCompletionBlock(std::function<void()> block);
    std::function<void()> startBlock() const;
    void setStartBlock(std::function<void()> block);
    std::optional<std::string> keyboardLanguageHint() const;
    void setKeyboardLanguageHint(const std::optional<std::string>& hint);
    std::optional<std::string> language() const;
    void setLanguage(const std::optional<std::string>& language);
    // One delegate, not owned; a second call replaces it.
    std::shared_ptr<SPTOutputRequestCompletionProtocol> completionDelegate() const;
    void addCompletionDelegate(const std::shared_ptr<SPTOutputRequestCompletionProtocol>& delegate);
    double sendTimestamp() const { return sendTimestamp_; }

    // --- braille (the braille action has component type 3) ---
    void setGeneratesBraille(bool generates);
    bool generatesBraille() const;
    void setBrailleType(int32_t type);
    void setBrailleLineRange(SPTOutputRange range);
    void setBrailleAlertTimeout(double seconds);
    int32_t brailleType() const;
    std::optional<double> brailleAlertTimeout() const;

    // --- comparing, describing, copying ---
    bool hasSameOutputAs(const SPTOutputRequest& other) const;
    std::string description() const;
    // Copies of the actions, the language and the element headers; flags, blocks, delegate,
    // direction and hint are not copied.
    SPTOutputRequestPtr copy() const;

    // Records, blocks or hands the request to the output manager (on the caller's thread).
    void send();

    // The element model adds an attachment's description (an SPTElement made from the attachment's
    // element reference, its textual information with options 1). Until one is installed an
    // attachment adds nothing.
    using AttachmentHandler = std::function<void(SPTOutputRequest& request, const std::any& attachment)>;
    static void setAttachmentHandler(AttachmentHandler handler);

private:
    void insertAction(const SPTOutputActionPtr& action, uint64_t index);
    void appendAction(const SPTOutputActionPtr& action);
    void addStringUnsanitized(const std::string& string, bool breakWords,
                              const std::optional<std::string>& language, uint64_t atIndex);
    void handleAttachmentInRequest(const std::any& attachment);

    mutable std::mutex lock_;  // guards the action array (the runner and inspection read it)
    std::vector<SPTOutputActionPtr> outputActions_;
    std::atomic<bool> doesNotInterrupt_{false};
    std::atomic<bool> sendsToDisplay_{false};
    std::atomic<bool> cannotBeInterrupted_{false};
    std::atomic<bool> interruptsEverything_{false};
    std::atomic<int32_t> textDisplayDirection_{0};
    std::weak_ptr<SPTOutputRequestCompletionProtocol> completionDelegate_;
    std::optional<std::string> language_;
    std::atomic<double> sendTimestamp_{0};
    std::atomic<bool> startedRequest_{false};
    std::atomic<bool> disableOutput_{false};
    std::atomic<bool> finishedSuccessfully_{false};
    std::vector<std::any> elementHeadersForOutput_;
    std::atomic<bool> lastSystemRequest_{false};
    std::atomic<bool> cancelRequest_{false};
    std::atomic<bool> secure_{false};
    std::function<void()> completionBlock_;
    std::function<void()> startBlock_;
    std::optional<std::string> keyboardLanguageHint_;
};

// Nothing for none; else a request with the string (flags: kSPTOutputString*), braille, sent.
SPTOutputRequestPtr SPTOutputString(const std::optional<std::string>& string, uint32_t flags = 0,
                                    const std::optional<std::string>& language = std::nullopt);

}  // namespace spokeltouch
