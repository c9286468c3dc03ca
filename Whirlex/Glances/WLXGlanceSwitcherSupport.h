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
#include "kestros/wlx/WLXPI.h"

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

// The glances the wearer rested on during one appearance of the switcher (a recording session),
// with start and end times, handed to the usage-prediction session when the session ends.
// Out-of-order calls are logged and ignored. Main queue.
class WLXGlanceCoreBriselDwellRecorder {
public:
    void beginRecordingSession();
    void beginDwellingOnGlanceWithBriselIdentifier(const std::optional<std::string>& briselIdentifier);
    void endDwellingOnGlance();
    // The glance on screen at the end, if it has an identifier.
    void endRecordingSessionWithBriselIdentifier(const std::optional<std::string>& briselIdentifier);

    bool isInSession() const { return dwellEvents_.has_value(); }
    bool isDwelling() const { return isDwelling_; }
    // The glance rested on now, if any.
    std::optional<std::string> dwelling() const;
    const std::optional<std::vector<kestros::wlx::WLXPIGlanceLingerEvent>>& dwellEvents() const { return dwellEvents_; }

private:
    std::optional<std::string> _lastDwelledOnBriselIdentifier() const;

    std::optional<std::vector<kestros::wlx::WLXPIGlanceLingerEvent>> dwellEvents_;
    bool isDwelling_ = false;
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


}  // namespace whirlex
