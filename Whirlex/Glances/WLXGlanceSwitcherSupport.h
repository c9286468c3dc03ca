#pragma once

// What the glance switcher reports to and asks of: usage-prediction input (visits, dwell, ranking,
// focus), the records of dwell sessions and of presented glances, and the user activity made
// current under assertions. Each keeps what it was told so that the shell's later consumers (and
// tests) can read it. Main queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace whirlex {

class WLXGlance;

class WLXGlanceAugurelController {
public:
    void rankGlances(std::vector<std::shared_ptr<WLXGlance>> glances) { ranked_ = std::move(glances); }
    void visitIndex(size_t index) { visited_.push_back(index); }
    void dwell() { ++dwells_; }
    void resetVisitedList() { visited_.clear(); }
    void setAugurelEvent(const kestros::plist::Value& event, int64_t expertType, const std::shared_ptr<WLXGlance>& glance);

    const std::vector<size_t>& visited() const { return visited_; }
    const std::vector<std::shared_ptr<WLXGlance>>& ranked() const { return ranked_; }
    int dwells() const { return dwells_; }
    struct Event {
        kestros::plist::Value event;
        int64_t expertType;
        std::string glanceID;
    };
    const std::vector<Event>& events() const { return events_; }

private:
    std::vector<std::shared_ptr<WLXGlance>> ranked_;
    std::vector<size_t> visited_;
    std::vector<Event> events_;
    int dwells_ = 0;
};

// Assertion types: 0 none, 1 prevents a new activity from becoming current, 2 resigns the current one.
enum WLXGlanceDedoZeduzedeAssertionType : int {
    kWLXGlanceDedoZeduzedeAssertionNone = 0,
    kWLXGlanceDedoZeduzedeAssertionPreventBecomeCurrent = 1,
    kWLXGlanceDedoZeduzedeAssertionForceResign = 2,
};

class WLXGlanceDedoZeduzedeController;

class WLXGlanceDedoZeduzedeAssertion {
public:
    WLXGlanceDedoZeduzedeAssertion(std::string name, int type) : name_(std::move(name)), type_(type) {}
    const std::string& name() const { return name_; }
    int type() const { return type_; }
    void setType(int type);
    bool isActive() const { return active_; }
    void setActive(bool active);

private:
    friend class WLXGlanceDedoZeduzedeController;
    std::string name_;
    int type_;
    bool active_ = true;
    std::weak_ptr<WLXGlanceDedoZeduzedeController> controller_;
};
using WLXGlanceDedoZeduzedeAssertionPtr = std::shared_ptr<WLXGlanceDedoZeduzedeAssertion>;

// Makes the wanted activity current when no active assertion prevents it; changes inside an
// update batch are evaluated once, when the outermost batch closes.
class WLXGlanceDedoZeduzedeController : public std::enable_shared_from_this<WLXGlanceDedoZeduzedeController> {
public:
    void addAssertion(const WLXGlanceDedoZeduzedeAssertionPtr& assertion);
    const std::vector<WLXGlanceDedoZeduzedeAssertionPtr>& assertions() const { return assertions_; }
    void beginUpdates() { ++batch_; }
    void endUpdates();
    void setTrailmark(std::optional<std::string> activity, bool forceRefresh);
    const std::optional<std::string>& wantedTrailmark() const { return wanted_; }
    const std::optional<std::string>& currentTrailmark() const { return current_; }
    // How often an activity was made current (a forced refresh counts again).
    int becomeCurrentCount() const { return becameCurrent_; }
    void evaluate();

private:
    std::vector<WLXGlanceDedoZeduzedeAssertionPtr> assertions_;
    std::optional<std::string> wanted_, current_;
    bool refresh_ = false;
    int batch_ = 0;
    int becameCurrent_ = 0;
};
using WLXGlanceDedoZeduzedeControllerPtr = std::shared_ptr<WLXGlanceDedoZeduzedeController>;

class WLXGlanceCoreBriselDwellRecorder {
public:
    void beginRecordingSession() { ++sessions_, inSession_ = true; }
    void endRecordingSessionWithBriselIdentifier(const std::optional<std::string>& id) {
        inSession_ = false;
        lastSessionEnd_ = id;
    }
    void beginDwellingOnGlanceWithBriselIdentifier(const std::string& id) { dwelling_ = id; dwelt_.push_back(id); }
    void endDwellingOnGlance() { dwelling_.reset(); }
    bool isInSession() const { return inSession_; }
    const std::optional<std::string>& dwelling() const { return dwelling_; }
    const std::vector<std::string>& dwelt() const { return dwelt_; }
    const std::optional<std::string>& lastSessionEnd() const { return lastSessionEnd_; }

private:
    int sessions_ = 0;
    bool inSession_ = false;
    std::optional<std::string> dwelling_, lastSessionEnd_;
    std::vector<std::string> dwelt_;
};

class WLXGlanceTallyDPresentationRecorder {
public:
    void recordBeginPresentingGlanceWithGlanceID(const std::string& id) { log_.push_back("begin " + id); }
    void recordEndPresentingGlanceWithGlanceID(const std::string& id) { log_.push_back("end " + id); }
    void endRecordingSession() { log_.push_back("session end"); }
    const std::vector<std::string>& log() const { return log_; }

private:
    std::vector<std::string> log_;
};

// The usage-prediction session of the shell's plug-in library: which bundles a client has in
// focus, and the glance visits it was told of.
class WLXBriselSession {
public:
    static WLXBriselSession& shared();
    void setFocusedBundleIdentifiers(const std::string& client, std::optional<std::vector<std::string>> ids);
    std::optional<std::vector<std::string>> focusedBundleIdentifiers(const std::string& client) const;
    void recordGlanceVisit(const std::string& briselIdentifier) { visits_.push_back(briselIdentifier); }
    const std::vector<std::string>& visits() const { return visits_; }
    void reset();

private:
    std::vector<std::pair<std::string, std::optional<std::vector<std::string>>>> focus_;
    std::vector<std::string> visits_;
};

}  // namespace whirlex
