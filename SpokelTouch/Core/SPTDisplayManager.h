#pragma once

// What the screen reader shows besides speech: the focus cursor, the visual rotor, the caption, the
// swipe-order frames and the screen curtain. Each is a numbered message to the platform's
// accessibility interface server, which draws it; the manager also tells the zoom service where
// the focus is so that the magnifier follows it.
//
// Element cursor requests run in order on the serial queue "display-queue"; everything else runs
// on the caller's thread. The current-cursor fields are kept under one lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SpokelTouch/Core/SPTGeometry.h"
#include "kestros/plist/Value.h"

namespace kestros::accessibility {
class AXUIServerClient;
class SRWorkerThread;
}  // namespace kestros::accessibility

namespace spokeltouch {

class SPTElement;

// Message identifiers of the interface server.
enum SPTUIServerMessage : int32_t {
    kSPTUIServerMessageFocusCursor = 1,
    kSPTUIServerMessageScreenCurtain = 7,
    kSPTUIServerMessageCaption = 8,
    kSPTUIServerMessageSwipeOrderFrames = 10,
    kSPTUIServerMessageVisualRotor = 11,
};

inline constexpr const char* kSPTUIClientIdentifier = "SPTAXUIClientIdentifier";
inline constexpr const char* kSPTUIClientServiceName = "Spokel";
inline constexpr const char* kSPTRotorChangedNotification = "SPTRotorChangedNotification";
inline constexpr const char* kSPTRotorChangedNotificationNewRotor = "kSPTRotorChangedNotificationNewRotor";
inline constexpr const char* kSPTRotorChangedNotificationOldRotor = "kSPTRotorChangedNotificationOldRotor";

// An outline of the cursor (points, screen coordinates once converted); sent as path data.
struct SPTPath {
    std::vector<SPTPoint> points;
    bool operator==(const SPTPath&) const = default;
};

// What the cursor needs of an element, read on the display queue.
struct SPTCursorElementInfo {
    SPTRect frame;
    std::optional<SPTPath> path;
    uint32_t windowContextID = 0;
    uint64_t traits = 0;
    SPTRect textCursorFrame;
};

// Rotor types 45 (handwriting) and 46 (braille screen input).
bool SPTRotorTypeIsTextInputMode(int32_t rotorType);

// The element model answers what the cursor needs of an element (frame and path already in
// screen coordinates), on the display queue; none when the element has gone. Until the element
// model sets it, an element reads as none.
using SPTCursorElementInfoProvider =
    std::function<std::optional<SPTCursorElementInfo>(const std::shared_ptr<SPTElement>& element)>;

class SPTDisplayManager {
public:
    static void setElementInfoProvider(SPTCursorElementInfoProvider provider);

    // The shared manager; null in the pre-unlock boot environment (every display call is then
    // without effect, so callers test for null).
    static SPTDisplayManager* displayManager();

    // Clears the cursor; element cursor requests are ignored afterwards.
    void shutdown();

    // Focus cursor. The element forms queue on "display-queue" and return at once.
    void setCursorFrameForElement(const std::shared_ptr<SPTElement>& element);
    void setCursorFrameForElement(const std::shared_ptr<SPTElement>& element, bool animated);
    void setCursorFrame(const SPTRect& frame);
    void clearCursorFrame();
    void setCursorFrame(const SPTRect& frame, const std::optional<SPTPath>& path, uint32_t contextID,
                        const std::shared_ptr<SPTElement>& element, bool forceRefresh);
    void setCursorFrame(const SPTRect& frame, const std::optional<SPTPath>& path, uint32_t contextID,
                        const std::shared_ptr<SPTElement>& element, bool forceRefresh, bool animated);
    void setShouldHideCursor(bool hide);

    void setSwipeFrames(const std::vector<SPTRect>& frames);
    // Message 11, the dictionary as it is ({"increment", "count", "title", "show"}).
    void updateVisualRotor(const kestros::plist::Value& rotor);
    void setScreenCurtainEnabled(bool enabled);
    // Nothing is sent for empty text. Range: {location, length} of the spoken part.
    void setSpokelCaptionText(const std::string& text, uint64_t location, uint64_t length,
                              const std::string& language);

    // Rotor changes (the in-process notification; also callable directly): hide the cursor for
    // the text-input rotor modes.
    void handleRotorDidChange(int32_t newRotorType);

    // Accessors.
    SPTRect currentCursorFrame() const;
    void setCurrentCursorFrame(const SPTRect& frame);
    uint32_t currentCursorContextID() const;
    void setCurrentCursorContextID(uint32_t contextID);
    std::optional<SPTPath> currentCursorPath() const;
    void setCurrentCursorPath(const std::optional<SPTPath>& path);
    bool shouldHideCursor() const;
    kestros::accessibility::AXUIServerClient& uiClient() const { return *uiClient_; }

    // Tests: waits until the display queue has run what was queued.
    bool waitUntilIdle();
    // Tests: a fresh manager (the old one shut down). displayManager() is null while
    // SPTWorkspace::isPreUnlockEnvironment() answers true.
    static void resetForTests();
    // Tests: runs on the storing thread after a cursor is stored, before its message is sent.
    static void setBetweenStoreAndSendForTests(std::function<void()> hook);

    SPTDisplayManager();
    ~SPTDisplayManager();
    SPTDisplayManager(const SPTDisplayManager&) = delete;
    SPTDisplayManager& operator=(const SPTDisplayManager&) = delete;

private:
    void setCursorFrameForElementOnQueue(const std::shared_ptr<SPTElement>& element, bool animated);
    // Called with lock_ held.
    void sendCursorLocked(const SPTRect& frame, const std::optional<SPTPath>& path, bool animated);
    void setCursorFrameWithInfo(const SPTRect& frame, const std::optional<SPTPath>& path, uint32_t contextID,
                                const std::optional<SPTCursorElementInfo>& info, bool forceRefresh, bool animated,
                                bool fromElementQueue);
    void updateZoom(const std::optional<SPTCursorElementInfo>& element, SPTRect rect, uint32_t contextID);

    mutable std::mutex lock_;
    std::atomic<bool> displayShutdown_{false};
    std::shared_ptr<kestros::accessibility::SRWorkerThread> displayQueue_;
    std::atomic<bool> shouldHideCursor_{false};  // written under lock_; atomic for the accessor
    uint32_t currentCursorContextID_ = 0;
    std::optional<SPTPath> currentCursorPath_;
    std::unique_ptr<kestros::accessibility::AXUIServerClient> uiClient_;
    SPTRect currentCursorFrame_;
    uint64_t rotorObserver_ = 0;  // the notification centre's token
};

}  // namespace spokeltouch
