#pragma once

// A fixture application: an element tree read from JSON, served in this process (registered with
// registerInProcessApplication, for unit tests) or by kestros-axapp (through AXApplicationServer).
//
// JSON form (every field optional unless said):
//   {"bundleIdentifier": "com.kestros.demo" (required), "name": "Demo", "pid": 4242 (in-process
//    only; default this process), "frame": [x, y, w, h],
//    "contexts": [{"id": 7, "origin": [x, y]}],   window contexts: their origins on the screen
//    "actions": [2033, ...] (the application element's; default: 2033 when an element has "math"),
//    "elements": [element...]}
//   element: {"id": 12 (default: next free), "label", "value", "hint", "identifier", "language",
//    "traits": ["button", "adjustable", ...] or a number, "frame": [x, y, w, h] (screen),
//    "accessible": bool (default: true when it has a label, a value or traits),
//    "secure": bool (the value answers bullets; so does the "secureTextField" trait), "context": 7,
//    "actions": [2010, ...] (default: 2010 and 2003 on accessible elements; 2004/2005 on adjustable),
//    "step": 10 (adjustable numeric values), "onActivate": {"announce": text} (see below), "math": {math dictionary, AXMathExpression.h},
//    "attributes": {"2065": any JSON value: more attributes by number;
//                   "95222?": the answer of parameterized attribute 95222 to every parameter, or
//                   {"byParameter": [[parameter, answer], ...], "default": answer} by parameter},
//    "children": [element...]}
//   "applicationAttributes": {"3002": any JSON value}: more answers of the application element
//    (element 0) by attribute number, e.g. its first responder {"element": 5} (as in "script").
//   "script": [{"after": seconds (0 to kMaxScriptSeconds, from the start of the run), "kind": a
//    notification number (1000 screen, 1001 layout, 1005 value, 1006 alert, 1007 page loading,
//    1008 announcement, 1009 page scroll, 1017 selection, 1018 first responder, ...),
//    "data": any JSON value}, ...] (at most kMaxScriptEntries): notifications the application
//    posts by itself, through the notification handler, when runScript runs it. Inside "data",
//    {"element": id} (anywhere in arrays and dictionaries) is a reference to the fixture's element
//    id (0: the application element); an id the fixture does not have is an error. E.g.
//    An entry may first change an attribute: "set": {"element": id, "attribute": 2006, "value":
//    "ab"} (the value may hold references too).
//    {"after": 1, "kind": 1000, "data": {"element": 12}} (a new screen, focus on element 12),
//    {"after": 2, "kind": 1008, "data": "Saved"} (an announcement), {"after": 3, "kind": 1007,
//    "data": 0.3} (loading), {"kind": 1009, "data": "Page 2 of 3"} (a page scroll).
// Without "actions", the application element accepts 2025 (announcement finished: a screen
// reader tells it an announcement was spoken; it is logged like any action).
// Element references inside values ({"AXElementToken": true, "AXElementPid": pid, ...}) name the
// fixture's pid (pid 0: the fixture's own, whatever its pid); setPid moves those of the old pid to the new one, so a served fixture's
// references point at the serving process.
// Limits: kMaxElements elements, kMaxDepth levels, kMaxBytes of JSON; anything else is an error,
// never a crash.
//
// Actions performed are logged, one line each: "<bundle> <pid> action <number> element <id>
// <label> ok|refused" to stderr and appended to actionLogPath(bundle) under the device root (the device user may write there).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::accessibility {

class AXFixtureApplication : public AXElementProvider, public std::enable_shared_from_this<AXFixtureApplication> {
public:
    static constexpr size_t kMaxElements = 200000;
    static constexpr size_t kMaxDepth = 128;
    static constexpr size_t kMaxBytes = 64u << 20;
    static constexpr size_t kMaxScriptEntries = 10000;
    static constexpr double kMaxScriptSeconds = 86400;

    static Result<std::shared_ptr<AXFixtureApplication>> fromJSON(std::string_view json);
    static Result<std::shared_ptr<AXFixtureApplication>> fromFile(const std::filesystem::path& path);

    // <root>/var/mobile/Library/Logs/Accessibility/actions-<bundle>.log
    static std::filesystem::path actionLogPath(const std::string& bundleIdentifier);

    const AXApplicationInfo& info() const { return info_; }
    // Serves as pid: element references of the old pid inside attribute values follow.
    void setPid(int32_t pid);
    void setBundleIdentifier(const std::string& bundle) { info_.bundleIdentifier = bundle; }
    // The application's name (and its application element's label).
    void setName(const std::string& name) { info_.name = name; }
    // Registers in this process (registerInProcessApplication) / unregisters.
    void registerInProcess();
    void unregisterInProcess();
    // Removes element (and its subtree): its proxies become invalid. For tests of dead elements.
    void removeElement(uint64_t element);
    // Changes an attribute as the application would (the proxies see it after updateCache).
    void changeAttribute(uint64_t element, AXAttribute attribute, const plist::Value& value);
    // The ids of the accessible elements in reading order.
    std::vector<uint64_t> readingOrder() const;
    // Logged actions, oldest first (also in the log file).
    std::vector<std::string> actionLog() const;
    // Where the application's notifications go (kestros-axapp: postNotification). Posted: 1005
    // value changed (element reference) after an increment, decrement or value write; on an
    // activation, what the element's "onActivate" asks: {"announce": text} posts 1008,
    // {"screenChange": true} posts 1000, {"layoutChange": true} posts 1001.
    using NotificationHandler = std::function<void(AXNotification kind, const plist::Value& data)>;
    void setNotificationHandler(NotificationHandler handler);

    // The notification script ("script" in the JSON).
    struct ScriptEntry {
        double after = 0;  // seconds from the start of the run
        AXNotification kind = 0;
        plist::Value data;  // references with pid 0: the fixture's own elements
        // "set": {"element": id, "attribute": number, "value": any}: changed just before the post,
        // as the application changes its own state (typing into a field) before it tells.
        struct Change {
            uint64_t element = 0;
            AXAttribute attribute = 0;
            plist::Value value;
        };
        std::optional<Change> change;
    };
    std::vector<ScriptEntry> script() const {
        std::lock_guard l(m_);
        return script_;
    }
    // Posts every entry through the notification handler once its time has come: startDelay +
    // "after" seconds from now, on queue (default: the main queue), timed by the process clock
    // (a manual clock in tests). Returns at once. A new run or cancelScript ends the one before.
    void runScript(double startDelay = 0, dispatch::QueuePtr queue = nullptr);
    void cancelScript();
    // Entries posted so far (all runs).
    size_t scriptPostedCount() const;

    // AXElementProvider
    int32_t pid() const override { return info_.pid; }
    std::optional<plist::Value> copyAttribute(uint64_t element, AXAttribute attribute) override;
    std::optional<plist::Value> copyParameterizedAttribute(uint64_t element, AXAttribute attribute,
                                                          const plist::Value& parameter) override;
    bool setAttribute(uint64_t element, AXAttribute attribute, const plist::Value& value) override;
    bool performAction(uint64_t element, AXAction action, const plist::Value& value) override;
    bool isValid(uint64_t element) override;
    std::optional<uint64_t> hitTest(AXPoint point, uint64_t start) override;
    std::vector<uint64_t> nextElements(uint64_t element, uint32_t count, bool forward) override;
    std::optional<AXPoint> convertPoint(AXPoint point, uint32_t contextId, bool toScreen) override;

    struct Node {
        uint64_t id = 0;
        uint64_t parent = 0;
        std::vector<uint64_t> children;
        std::unordered_map<AXAttribute, plist::Value> attributes;
        std::unordered_map<AXAttribute, plist::Value> parameterized;  // "<n>?" entries
        std::vector<AXAction> actions;
        bool accessible = false;
        bool secure = false;
        double step = 0;
        plist::Value onActivate;
        size_t order = SIZE_MAX;  // index in the reading order when accessible
        bool alive = true;
    };

private:
    AXFixtureApplication() = default;
    std::optional<plist::Value> answer(const Node& node, AXAttribute attribute) const;
    static bool isSecure(const Node& node);
    void logAction(const std::string& line);
    bool setLocked(uint64_t element, AXAttribute attribute, const plist::Value& value);
    bool performLocked(uint64_t element, AXAction action, const plist::Value& value,
                       std::vector<std::pair<AXNotification, plist::Value>>& posts);
    void rebuildOrder();
    void postScriptEntry(uint64_t generation, size_t index);

    mutable std::mutex m_;
    AXApplicationInfo info_;
    std::unordered_map<uint64_t, Node> nodes_;
    std::vector<uint64_t> roots_;
    std::vector<uint64_t> order_;  // accessible, alive elements in reading order
    std::vector<AXAction> applicationActions_;
    std::map<uint32_t, AXPoint> contexts_;
    std::vector<std::string> log_;
    NotificationHandler notify_;
    std::unordered_map<AXAttribute, plist::Value> applicationAttributes_;
    std::vector<ScriptEntry> script_;
    uint64_t scriptGeneration_ = 0;
    size_t scriptPosted_ = 0;
};
using AXFixtureApplicationPtr = std::shared_ptr<AXFixtureApplication>;

}  // namespace kestros::accessibility
