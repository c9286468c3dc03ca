// Read-all, speech control and book content: the least the dispatch and the main road need until
// these features are built (the stop of a running read-all before every other command, the speech
// stop of cancel-speaking).

#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

void SPTElementManager::stopReadAll() {
    // Nothing reads on while another command runs; the request in flight is let go.
    isReadingAll_ = false;
    isReadingAllBook_ = false;
    readAllOutputRequest_.reset();
    initialReadAllElement_.reset();
}

void SPTElementManager::handleCancelSpeaking(const EventPtr&) {
    if (auto* output = SPTOutputManager::outputManagerIfExists()) output->stopSpeakingAtBoundary(0, true);
}

void SPTElementManager::handlePauseSpeaking(const EventPtr&) {}
void SPTElementManager::handleContinueSpeaking(const EventPtr&) {}
void SPTElementManager::handleToggleSpeaking(const EventPtr&) {}
void SPTElementManager::handleReadAll(const EventPtr&) {}
void SPTElementManager::handleReadFromTop(const EventPtr&) {}
void SPTElementManager::handleCopySpeechToClipboard(const EventPtr&) {}
void SPTElementManager::handleReadContentLite(const EventPtr&) {}
void SPTElementManager::handleCurrentContentReadingLineUpdated(const kestros::plist::Value&) {}

// Output completion: read-all, book pages and announcements continue from here once built.
void SPTElementManager::outputRequestFinishedOnThread(const SPTOutputRequestPtr&) {}

}  // namespace spokeltouch
