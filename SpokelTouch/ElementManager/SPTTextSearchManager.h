#pragma once

// The line editor in which the wearer types a search text on a hardware keyboard while the
// element manager's search is open: the text and a cursor in it, spoken echoes of what is typed,
// moved over or deleted, and a history of the last 30 search texts kept in the preferences.
// The element manager starts and ends the session and feeds it the key events (its thread).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace spokeltouch {

class SPTElementManagerBase;
class SPTEvent;
class SPTOutputRequest;

inline constexpr const char* kSPTSearchBufferHistoryKey = "SearchBufferHistory";
inline constexpr size_t kSPTSearchBufferHistoryLimit = 30;

// Key codes the editor acts on (keyboard usage codes).
inline constexpr uint32_t kSPTTextSearchKeyDeleteBackward = 42;
inline constexpr uint32_t kSPTTextSearchKeyDeleteForward = 76;
inline constexpr uint32_t kSPTTextSearchKeyRightArrow = 79;
inline constexpr uint32_t kSPTTextSearchKeyLeftArrow = 80;
inline constexpr uint32_t kSPTTextSearchKeyDownArrow = 81;
inline constexpr uint32_t kSPTTextSearchKeyUpArrow = 82;

class SPTTextSearchManager {
public:
    // Made on first use; loads the history ("SearchBufferHistory", empty when absent or not a
    // list of strings).
    static SPTTextSearchManager& sharedManager();

    void beginNewTextSearchSession();
    // Adds the text to the front of the history (empty texts too) and saves it 0.5 s later.
    void endTextSearchSession();
    std::string currentSearchValue() const;
    // Key-down events only.
    void handleTextSearchEvent(const std::shared_ptr<SPTEvent>& event);
    // What the editor says leaves through the element manager's output gate (secure marking,
    // silence while dictation listens); without a gate it is sent as it is.
    void setOutputGate(std::weak_ptr<SPTElementManagerBase> gate);

    // Tests and inspection.
    std::vector<std::string> history() const;
    int32_t bufferIndex() const;
    int32_t historyIndex() const;
    // Tests: the shared manager forgets its state and reloads the history.
    static void resetForTests();

private:
    SPTTextSearchManager();
    void load();
    void handleDelete(const std::shared_ptr<SPTEvent>& event);
    void handleArrowKey(const std::shared_ptr<SPTEvent>& event);
    void handleRightLeftMovement(const std::shared_ptr<SPTEvent>& event);
    void handleUpDownMovement(const std::shared_ptr<SPTEvent>& event);
    void handleLetter(const std::shared_ptr<SPTEvent>& event);
    void syncSearchBufferHistory();
    void sendThroughGate(const std::shared_ptr<SPTOutputRequest>& request);

    mutable std::recursive_mutex mutex_;
    std::vector<std::string> history_;  // newest first
    std::u16string buffer_;             // UTF-16 so that the cursor counts characters
    int32_t bufferIndex_ = 0;
    int32_t historyIndex_ = 0;
    std::weak_ptr<SPTElementManagerBase> outputGate_;
};

}  // namespace spokeltouch
