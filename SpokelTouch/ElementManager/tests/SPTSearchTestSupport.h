#pragma once

// What the search, results and chooser tests share: the manager's search state, and a fixture
// set-up over the movement tests' (a fixture application in front, the recording output path).

#include <chrono>
#include <functional>
#include <thread>

#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/ElementManager/tests/SPTMovementTestSupport.h"
#include "kestros/accessibility/AXUIElement.h"

namespace spokeltouch {

struct SPTSearchTestAccess {
    using M = SPTElementManager;
    // Runs call on the element-manager thread and waits for it.
    static void onThread(M& m, const std::function<void()>& call) { m.elementManagerThread()->runAndWait(call); }
    static void setCurrent(M& m, const SPTElementPtr& e) {
        onThread(m, [&] {
            m.setCurrentElementOnThread(e);
            // The rotor keeps the type the test chose.
            m.shouldUpdateRotorForElement_ = false;
            if (auto workspace = SPTWorkspace::sharedWorkspace())
                m.lastSeenApplicationOrientation_ = workspace->applicationOrientation();
        });
    }
    // The rotor stays on the test's type through the next flick (the manager would rebuild it for
    // the element that became current).
    static void keepRotorType(M& m) {
        onThread(m, [&] {
            m.shouldUpdateRotorForElement_ = false;
            if (auto workspace = SPTWorkspace::sharedWorkspace())
                m.lastSeenApplicationOrientation_ = workspace->applicationOrientation();
        });
    }
    static SPTElementMatchBlock block(M& m, int32_t type, uint64_t* traits) {
        SPTElementMatchBlock b;
        onThread(m, [&] { b = m.copyMatchBlockForRotorType(type, traits); });
        return b;
    }
    static uint64_t filter(uint64_t traits) { return M::filterTraitsByPriority(traits); }
    static void found(M& m, const SPTElementPtr& e) { onThread(m, [&] { m.elementFetchFoundElementOnThread(e, false); }); }
    static void echoFlick(M& m, const SPTElementPtr& e) { onThread(m, [&] { m.echoFlickNavigationElement(e); }); }
    // Asks for a search the way another component does, from within a task of the manager's
    // thread; answers whether the search had already begun when the call returned.
    static bool searchRotorTypeBegunAtOnce(M& m, int32_t type, int32_t direction) {
        bool begun = false;
        onThread(m, [&] {
            m.performedSearch_ = false;
            m.moveToElementMatchingRotorType(type, direction);
            begun = m.performedSearch_;
        });
        return begun;
    }
    static void countRotorType(M& m) { onThread(m, [&] { m.outputRotorTypeCount(); }); }
    static void updateContextDescriptors(M& m) { onThread(m, [&] { m.updateContextDescriptors(); }); }
    static std::optional<kestros::plist::Value> contextDescriptors(M& m) {
        std::optional<kestros::plist::Value> v;
        onThread(m, [&] { v = m.currentContextDescriptors_; });
        return v;
    }
    // The marks a search leaves, read or set on the thread.
    struct Marks {
        bool search = false, flick = false, selectionChange = false, readingAll = false, rotorText = false;
    };
    static Marks marks(M& m) {
        Marks k;
        onThread(m, [&] {
            k = {m.performedSearch_, m.performedFlickNavigation_, m.performedElementUpdateForSelectionChange_,
                 m.isReadingAll_.load(), m.performedRotorTextNavigation_};
        });
        return k;
    }
    static void setMarks(M& m, const Marks& k) {
        onThread(m, [&] {
            m.performedSearch_ = k.search;
            m.performedFlickNavigation_ = k.flick;
            m.performedElementUpdateForSelectionChange_ = k.selectionChange;
            m.isReadingAll_ = k.readingAll;
            m.performedRotorTextNavigation_ = k.rotorText;
        });
    }
    static double lastPressOnMediaSessionElement(M& m) {
        double v = 0;
        onThread(m, [&] { v = m.lastPressOnMediaSessionElement_; });
        return v;
    }
    // The item chooser.
    static void retrieved(M& m, const std::vector<SPTElementPtr>& elements) {
        onThread(m, [&] { m.elementsRetrievedOnThread(elements); });
    }
    static std::vector<SPTElementPtr> allElements(M& m) {
        std::vector<SPTElementPtr> v;
        onThread(m, [&] { v = m.allElements_; });
        return v;
    }
    static std::optional<kestros::plist::Value> chooserItems(M& m) {
        std::optional<kestros::plist::Value> v;
        onThread(m, [&] { v = m.lastItemChooserItems_; });
        return v;
    }
    static void selectionMade(M& m, const kestros::plist::Value& data) {
        onThread(m, [&] { m.handleItemChooserSelectionMade(data); });
    }
    static void openChooser(M& m) { onThread(m, [&] { m.handleItemChooserSelection(nullptr); }); }
    static void resetChooserCache(M& m) { onThread(m, [&] { m.resetItemChooserCache(); }); }
    static void closeChooser(M& m) { onThread(m, [&] { m.closeItemChooser(); }); }
    static SPTElementPtr previousChooserElement(M& m) {
        SPTElementPtr v;
        onThread(m, [&] { v = m.previousItemChooserElement_; });
        return v;
    }
    static bool focusIsOnElement(M& m) {
        bool v = false;
        onThread(m, [&] { v = m.focusIsOnElement_; });
        return v;
    }
    static bool inSearchTextMode(M& m) {
        bool v = false;
        onThread(m, [&] { v = m.inSearchTextMode_; });
        return v;
    }
};

namespace testing {

class SPTSearchTest : public SPTMovementTest {
protected:
    using A = SPTSearchTestAccess;
    SPTElementPtr element(uint64_t id) const {
        return SPTElement::elementWithUIElement(kestros::accessibility::AXUIElement::create(
            kestros::accessibility::AXElementRef{app_->pid(), id}));
    }
    void setCurrent(uint64_t id) { A::setCurrent(*manager_, element(id)); }
    SPTElementPtr current() const { return manager_->currentElement(); }
    std::optional<std::string> currentLabel() const {
        auto c = current();
        return c ? c->label() : std::nullopt;
    }
    void setRotorType(int32_t type) {
        manager_->setCurrentRotorType(type);
        manager_->waitUntilIdle();
    }
    // Sends the command and waits for the fetcher's answer to be spoken or sounded (bounded),
    // then for the rest of that answer: a boundary's sound comes before its spoken text.
    void searchAndWait(const char* command) {
        const size_t spoken = spokenRequests().size();
        const size_t sounds = countSound("Sounds/WrapBoundary.aiff");
        send(SPTEvent::touchEventWithCommand(command));
        waitFor([&] { return spokenRequests().size() > spoken || countSound("Sounds/WrapBoundary.aiff") > sounds; });
        settleSearch();
    }
    // A vertical flick with the rotor on type, waiting for its answer.
    void rotorSearch(int32_t type, const char* command) {
        A::keepRotorType(*manager_);
        setRotorType(type);
        searchAndWait(command);
    }
    // Waits for the fetcher to be done, then for the manager's queue.
    void settleSearch() {
        if (auto fetcher = manager_->fetchManager()) fetcher->waitUntilIdle();
        manager_->waitUntilIdle();
    }
    // Polls (bounded), running the main queue's work meanwhile (completions are delivered there).
    bool waitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            drain();
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    static std::string ref(uint64_t id) {
        return R"({"AXElementToken": true, "AXElementPid": 0, "AXElementID": )" + std::to_string(id) + "}";
    }
};

}  // namespace testing
}  // namespace spokeltouch
