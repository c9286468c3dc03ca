/*
 * Turns the screen reader's cursor, rotor, curtain and caption state into messages for the UI
 * server, and tells the zoom service where to look. Element requests go to a display queue, where
 * the provider reads the element; plain frame requests run on the calling thread. Both meet in
 * setCursorFrameWithInfo, which stores the frame, outline and context and sends the cursor message
 * under one lock, then updates zoom after releasing it. Rotor changes arrive by notification and
 * hide or restore the cursor through the same stored state. After shutdown, element requests are
 * dropped.
 */
#include "SpokelTouch/Core/SPTDisplayManager.h"

#include <cstdio>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXPreferences.h"
#include "kestros/accessibility/AXUIServerClient.h"
#include "kestros/accessibility/AXZoomService.h"
#include "kestros/accessibility/SRThread.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/notify/NotificationCenter.h"

#include "SpokelTouch/Core/SPTWorkspace.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

std::mutex gSharedLock;
std::unique_ptr<SPTDisplayManager> gShared;
// Tells "not asked yet" from "asked and refused". Without it, a null gShared would make every call
// ask about the environment again.
bool gSharedMade = false;

std::mutex gProviderLock;
SPTCursorElementInfoProvider gProvider;
std::function<void()> gBetweenStoreAndSend;  // tests only; guarded by gProviderLock

// %g drops trailing zeros and keeps six significant digits: 100 gives "100" and 12.5 gives "12.5".
std::string number(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

// Each point travels as one string, so (10, 20.5) becomes "{10, 20.5}". The order of the points is
// kept.
Value pathValue(const SPTPath& path) {
    std::vector<Value> points;
    points.reserve(path.points.size());
    for (const auto& p : path.points) points.emplace_back("{" + number(p.x) + ", " + number(p.y) + "}");
    return Value::array(std::move(points));
}

// The workspace's answer wins while there is one; the stored preference is used only without a
// workspace.
bool inspectorModeOn() {
    if (auto ws = SPTWorkspace::sharedWorkspace()) return ws->inspectorModeEnabled();
    return ax::AXPreferences::inspectorModeEnabled();
}

// The pre-unlock boot environment shows nothing; the workspace holds the one answer to it.
bool inPreUnlockEnvironment() { return SPTWorkspace::isPreUnlockEnvironment(); }

// Phone-class devices, as the device reports its class.
bool isPhoneClassDevice() {
    if (auto c = kestros::device::copyAnswer("DeviceClass"); c && c->isString()) return c->stringValue() == "Phone";
    // A missing answer, or one that is not a string, counts as not a phone, and updateZoom then
    // leaves ordinary frames at full size.
    return false;
}

}  // namespace

// These are the two rotor types for which handleRotorDidChange hides the cursor; any other type
// shows it again.
bool SPTRotorTypeIsTextInputMode(int32_t rotorType) { return rotorType == 45 || rotorType == 46; }

// May be replaced at any time. Users copy the provider under the lock and call the copy without
// it, so a slow provider does not block this setter, and a call already under way finishes with
// the old one.
void SPTDisplayManager::setElementInfoProvider(SPTCursorElementInfoProvider provider) {
    std::lock_guard g(gProviderLock);
    gProvider = std::move(provider);
}

// Decides once whether there is a manager. In the pre-unlock environment the answer is null and
// stays null until resetForTests, so callers must check it. The pointer remains owned here.
SPTDisplayManager* SPTDisplayManager::displayManager() {
    std::lock_guard g(gSharedLock);
    if (!gSharedMade) {
        gSharedMade = true;
        if (!inPreUnlockEnvironment()) gShared = std::make_unique<SPTDisplayManager>();
    }
    return gShared.get();
}

void SPTDisplayManager::setBetweenStoreAndSendForTests(std::function<void()> hook) {
    std::lock_guard g(gProviderLock);
    gBetweenStoreAndSend = std::move(hook);
}

void SPTDisplayManager::resetForTests() {
    std::unique_ptr<SPTDisplayManager> old;
    {
        std::lock_guard g(gSharedLock);
        // Taken out under the lock but drained and destroyed after it is released, so that work
        // still on the queue can call displayManager() without waiting on this thread for ever.
        old = std::move(gShared);
        gSharedMade = false;
    }
    if (old) old->waitUntilIdle();
    old.reset();
    // Cleared last, because the work drained above may still need the provider and the hook.
    setElementInfoProvider(nullptr);
    setBetweenStoreAndSendForTests(nullptr);
}

SPTDisplayManager::SPTDisplayManager()
    : displayQueue_(ax::SRWorkerThread::create("display-queue")),
      uiClient_(std::make_unique<ax::AXUIServerClient>(kSPTUIClientIdentifier, kSPTUIClientServiceName)) {
    // The observer captures a bare this, so its id is kept for the destructor to remove it.
    // Notifications without a dictionary or without the new rotor type are ignored and leave the
    // hiding state as it was.
    rotorObserver_ = kestros::notify::NotificationCenter::defaultCenter()
                         .addObserver(kSPTRotorChangedNotification, nullptr,
                                      [this](const kestros::notify::Notification& n) {
                                          if (!n.userInfo.isDictionary()) return;
                                          if (auto t = n.userInfo.getInt(kSPTRotorChangedNotificationNewRotor))
                                              handleRotorDidChange(static_cast<int32_t>(*t));
                                      })
                         .id();
}

// The observer goes first, so that no new rotor change is delivered while the queue is being
// invalidated. Queued work also holds a bare this; resetForTests therefore waits for it before
// destroying the manager.
SPTDisplayManager::~SPTDisplayManager() {
    kestros::notify::NotificationCenter::defaultCenter().removeObserver(kestros::notify::ObserverToken(rotorObserver_));
    displayQueue_->invalidate();
}

void SPTDisplayManager::shutdown() {
    // The flag first: an element request that stores after it drops itself (under the lock), so
    // none can show the cursor again after the clearing message.
    displayShutdown_ = true;
    // Passes the shutdown check because it is a plain frame request, not one from the element
    // queue.
    clearCursorFrame();
}

bool SPTDisplayManager::waitUntilIdle() { return displayQueue_->waitUntilIdle(); }

// ---- Focus cursor ------------------------------------------------------------------------------

void SPTDisplayManager::setCursorFrameForElement(const std::shared_ptr<SPTElement>& element) {
    setCursorFrameForElement(element, false);
}

void SPTDisplayManager::setCursorFrameForElement(const std::shared_ptr<SPTElement>& element, bool animated) {
    // The element is captured as a shared pointer by value, so it stays alive until the queue gets
    // to it, even if the caller drops it at once.
    displayQueue_->perform([this, element, animated] { setCursorFrameForElementOnQueue(element, animated); });
}

// Runs on the display queue, which keeps a slow element read off the caller's thread. With a null
// element, no provider or no information, the rectangle and context keep their defaults and the
// cursor is cleared.
void SPTDisplayManager::setCursorFrameForElementOnQueue(const std::shared_ptr<SPTElement>& element, bool animated) {
    // Saves reading the element for nothing. It does not replace the check under the lock, since
    // shutdown can still come during the read.
    if (displayShutdown_ || inspectorModeOn()) return;
    std::optional<SPTCursorElementInfo> info;
    if (element) {
        SPTCursorElementInfoProvider provider;
        {
            std::lock_guard g(gProviderLock);
            provider = gProvider;
        }
        if (provider) info = provider(element);
    }
    SPTRect rect;
    std::optional<SPTPath> path;
    uint32_t context = 0;
    if (info) {
        rect = info->frame;
        path = info->path;
        context = info->windowContextID;
    }
    setCursorFrameWithInfo(rect, path, context, info, false, animated, true);
}

void SPTDisplayManager::setCursorFrame(const SPTRect& frame) { setCursorFrame(frame, std::nullopt, 0, nullptr, false); }

void SPTDisplayManager::clearCursorFrame() { setCursorFrame(SPTRect{}); }

void SPTDisplayManager::setCursorFrame(const SPTRect& frame, const std::optional<SPTPath>& path, uint32_t contextID,
                                       const std::shared_ptr<SPTElement>& element, bool forceRefresh) {
    setCursorFrame(frame, path, contextID, element, forceRefresh, false);
}

// Runs on the calling thread and, unlike the element version, takes frame, outline and context
// from the caller. The element is read only for what zoom needs: its traits and text cursor frame.
void SPTDisplayManager::setCursorFrame(const SPTRect& frame, const std::optional<SPTPath>& path, uint32_t contextID,
                                       const std::shared_ptr<SPTElement>& element, bool forceRefresh, bool animated) {
    std::optional<SPTCursorElementInfo> info;
    if (element) {
        SPTCursorElementInfoProvider provider;
        {
            std::lock_guard g(gProviderLock);
            provider = gProvider;
        }
        if (provider) info = provider(element);
    }
    setCursorFrameWithInfo(frame, path, contextID, info, forceRefresh, animated, false);
}

// The one place where a new cursor is both stored and sent. Shutdown stops only calls marked as
// coming from the element queue. An unforced repeat returns before zoom is told as well, so
// clearing an already clear cursor does nothing. The same frame does go out if an outline was
// stored before, because the server still has to drop that outline.
void SPTDisplayManager::setCursorFrameWithInfo(const SPTRect& frame, const std::optional<SPTPath>& path,
                                               uint32_t contextID, const std::optional<SPTCursorElementInfo>& info,
                                               bool forceRefresh, bool animated, bool fromElementQueue) {
    {
        std::lock_guard g(lock_);
        // Checked again here: shutdown may have come while the element was being read.
        if (fromElementQueue && displayShutdown_) return;
        // The same frame again, with no outline either side, is not sent twice.
        if (!forceRefresh && !path && frame == currentCursorFrame_ && !currentCursorPath_) return;
        currentCursorFrame_ = frame;
        currentCursorContextID_ = contextID;
        currentCursorPath_ = path;
        std::function<void()> hook;
        {
            std::lock_guard h(gProviderLock);
            // Copied so that gProviderLock is free again while the hook runs. lock_ is still held
            // then, so a test can pause one thread here and see that another thread's store has to
            // wait.
            hook = gBetweenStoreAndSend;
        }
        if (hook) hook();
        // Sent under the lock (the send does not wait for the server), so the messages leave in
        // the order of the stores whichever thread makes them.
        sendCursorLocked(frame, path, animated);
    }
    // Works from the arguments rather than the stored members, so it needs no lock, and a slow
    // zoom service does not hold up other cursor calls.
    updateZoom(info, frame, contextID);
}

// The caller must hold lock_. While the cursor is hidden, the message carries just an empty frame,
// without outline or animation; the real frame stays stored for setShouldHideCursor to resend
// later.
void SPTDisplayManager::sendCursorLocked(const SPTRect& frame, const std::optional<SPTPath>& path, bool animated) {
    std::vector<kestros::plist::Entry> entries;
    if (shouldHideCursor_) {
        entries.push_back({"frame", Value(SPTStringFromRect(SPTRect{}))});
    } else {
        entries.push_back({"animate", Value(animated)});
        entries.push_back({"frame", Value(SPTStringFromRect(frame))});
        if (path) entries.push_back({"path", pathValue(*path)});
    }
    uiClient_->sendAsynchronousMessage(Value::dictionary(std::move(entries)), kSPTUIServerMessageFocusCursor);
}

void SPTDisplayManager::setShouldHideCursor(bool hide) {
    SPTRect frame;
    uint32_t context = 0;
    {
        // Stored and resent under the same lock as the cursor, so that a cursor message never
        // leaves with the other hiding state than the one stored before it.
        std::lock_guard g(lock_);
        // Moving between two rotor types that both hide the cursor sends nothing the second time.
        if (shouldHideCursor_.load() == hide) return;
        shouldHideCursor_ = hide;
        // Copied under the lock for the zoom update below, which runs after it is released.
        frame = currentCursorFrame_;
        context = currentCursorContextID_;
        // Uses the new flag: going to 45 sends an empty frame, and going back to an ordinary type
        // sends the stored frame and outline again, without animation.
        sendCursorLocked(frame, currentCursorPath_, false);
    }
    // No element is at hand here, so zoom sees no traits: an ordinary focus, sized by the stored
    // frame alone.
    updateZoom(std::nullopt, frame, context);
}

void SPTDisplayManager::handleRotorDidChange(int32_t newRotorType) {
    setShouldHideCursor(SPTRotorTypeIsTextInputMode(newRotorType));
}

// ---- Zoom --------------------------------------------------------------------------------------

void SPTDisplayManager::updateZoom(const std::optional<SPTCursorElementInfo>& element, SPTRect rect,
                                   uint32_t contextID) {
    auto& zoom = ax::AXZoomService::shared();
    // Leaves before the device class is looked up, so cursor moves cost little while zoom is off.
    if (!zoom.isTouchZoomEnabled()) return;
    const uint64_t traits = element ? element->traits : 0;
    // Both traits are needed: a text field that is not being edited is followed like any other
    // element. While editing, the text cursor is followed instead, and its frame is not shrunk on
    // a phone either.
    if (element && (traits & ax::kAXTraitTextEntry) && (traits & ax::kAXTraitIsEditing)) {
        rect = element->textCursorFrame;
    } else if (isPhoneClassDevice()) {
        // A wide element is followed at its start, a large one at its centre, so that the
        // magnifier does not jump to fit the whole element.
        if (rect.width > 250 && !(traits & ax::kAXTraitButton)) {
            // A 300 by 40 text at (10, 20) is followed as a 5 by 5 square at (10, 20). Buttons are
            // excepted and fall to the centre rule below.
            rect = SPTRect{rect.x, rect.y, 5, 5};
        } else if (rect.width > 100 || rect.height > 100) {
            // Half of 5 is taken off, so the small square is centred: a 300 by 40 button at (10,
            // 20) has its centre at (160, 40) and gives an origin of (157.5, 37.5). Frames of at
            // most 100 each way pass unchanged.
            rect = SPTRect{rect.midX() - 2.5f, rect.midY() - 2.5f, 5, 5};
        }
    }
    // Keyboard keys are reported as their own focus type; without an element the traits are 0 and
    // the type is 1.
    const int32_t type = (traits & ax::kAXTraitKeyboardKey) ? 2 : 1;
    zoom.zoomFocusChanged(type, ax::AXRect{rect.x, rect.y, rect.width, rect.height}, contextID);
}

// ---- Other messages ----------------------------------------------------------------------------

void SPTDisplayManager::setSwipeFrames(const std::vector<SPTRect>& frames) {
    // An empty vector still sends a message, with an empty array. Neither this nor the three
    // messages below touch the stored cursor or its lock, and shutdown does not stop them.
    std::vector<Value> list;
    list.reserve(frames.size());
    for (const auto& f : frames) list.emplace_back(SPTStringFromRect(f));
    uiClient_->sendAsynchronousMessage(Value::dictionary({{"swipeOrderFrames", Value::array(std::move(list))}}),
                                       kSPTUIServerMessageSwipeOrderFrames);
}

void SPTDisplayManager::updateVisualRotor(const Value& rotor) {
    uiClient_->sendAsynchronousMessage(rotor, kSPTUIServerMessageVisualRotor);
}

void SPTDisplayManager::setScreenCurtainEnabled(bool enabled) {
    uiClient_->sendAsynchronousMessage(Value::dictionary({{"enabled", Value(enabled)}}),
                                       kSPTUIServerMessageScreenCurtain);
}

void SPTDisplayManager::setSpokelCaptionText(const std::string& text, uint64_t location, uint64_t length,
                                             const std::string& language) {
    // Empty text sends nothing, so this call cannot be used to blank a caption already shown.
    if (text.empty()) return;
    // Location 3 and length 5 give "{3, 5}". The range is passed on as it is, without a check
    // against the text.
    const std::string range = "{" + std::to_string(location) + ", " + std::to_string(length) + "}";
    uiClient_->sendAsynchronousMessage(Value::dictionary({{"SpokelCaptionText", Value(text)},
                                                          {"SpokelCaptionLanguage", Value(language)},
                                                          {"SpokelCaptionSpokenRange", Value(range)}}),
                                       kSPTUIServerMessageCaption);
}

// ---- Accessors ---------------------------------------------------------------------------------

SPTRect SPTDisplayManager::currentCursorFrame() const {
    std::lock_guard g(lock_);
    return currentCursorFrame_;
}
// Stores without sending. It still counts for the repeat check, so an unforced setCursorFrame with
// this same frame and no outline on either side is then skipped.
void SPTDisplayManager::setCurrentCursorFrame(const SPTRect& frame) {
    std::lock_guard g(lock_);
    currentCursorFrame_ = frame;
}
uint32_t SPTDisplayManager::currentCursorContextID() const {
    std::lock_guard g(lock_);
    return currentCursorContextID_;
}
void SPTDisplayManager::setCurrentCursorContextID(uint32_t contextID) {
    std::lock_guard g(lock_);
    currentCursorContextID_ = contextID;
}
// Returns a copy, so the caller can use the outline after the lock is released.
std::optional<SPTPath> SPTDisplayManager::currentCursorPath() const {
    std::lock_guard g(lock_);
    return currentCursorPath_;
}
// Storing an outline here also makes the next request for the same frame go out, because the
// repeat check requires that none is stored.
void SPTDisplayManager::setCurrentCursorPath(const std::optional<SPTPath>& path) {
    std::lock_guard g(lock_);
    currentCursorPath_ = path;
}
// Reads the atomic flag without lock_, so it does not wait for a cursor message being sent.
bool SPTDisplayManager::shouldHideCursor() const { return shouldHideCursor_.load(); }

}  // namespace spokeltouch
