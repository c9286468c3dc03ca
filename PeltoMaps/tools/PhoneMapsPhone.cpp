/*
 * Plays the phone's side of the maps and geo relay services and lets scripts steer it through the
 * control service. Each accepted connection gets its own small service object, which passes calls
 * that work on the Phone's state to the main queue. The Phone holds the loaded route, the scripted
 * preview answer, the silent switch and the list of relay connections. A route is loaded first and
 * becomes live with the first push; from then on subscribers and refreshes are served from it too.
 * What happens is written to the record, which scripts read back.
 */
#include "PeltoMaps/tools/PhoneMapsPhone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <limits>

#include "PeltoMaps/Root/PeltoMapsQPCInterface.h"
#include "PeltoMaps/tools/PhoneMapsRecord.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/maps/CompanionQPC.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"

namespace phonemaps {

namespace {

using namespace kestros;
using maps::GEOCompanionQPCInterface;
using maps::GEOGadrelQPCInterface;
using peltomaps::PLMGadrelQPC;
using peltomaps::PLMPeltoMapsQPCInterface;
using qpc::qpc_connection_t;
using qpc::qpc_object_t;

// A snapshot is a diagnostic text; anything far beyond is not kept.
constexpr size_t kMaxSnapshotBytes = 1024 * 1024;
// A silent phone's link gives up on a ping after the ping's time-out, but never waits longer.
constexpr double kMaxPingWaitSeconds = 60;
// Bounds the part of the record that show puts into its reply.
constexpr size_t kShownRecordLines = 40;

const char* yesNo(bool b) { return b ? "yes" : "no"; }

std::string seconds(const std::optional<double>& s) { return s ? fmt::format("{:.1f}", *s) : "none"; }

// An absent value prints "none" and an empty one "0 bytes", so the record keeps the two apart.
std::string bytesCount(const std::optional<std::vector<uint8_t>>& d) {
    return d ? std::to_string(d->size()) + " bytes" : "none";
}

// The codes tell the failures apart: 2 for a scripted preview error, 3 for a ping failed at once,
// 4 for a ping that timed out.
kestros::Error phoneError(int64_t code, std::string text) {
    return kestros::Error("PhoneMapsErrorDomain", code, std::move(text));
}

// One instance serves one connection. It holds the connection weakly because the connection is
// given this object to export, and a strong pointer back could keep both alive.
class MapsService : public PLMPeltoMapsQPCInterface {
public:
    MapsService(std::weak_ptr<Phone> phone, std::weak_ptr<qpc::ObjectConnection> connection)
        : phone_(std::move(phone)), connection_(std::move(connection)) {}

    // Runs where the call is delivered, not on the main queue; of the Phone it uses just
    // fetchesSnapshots. The snapshot is requested back over the connection that registered.
    void registerStateSnapshotProvider() override {
        auto c = connection_.lock();
        auto phone = phone_.lock();
        if (!c || !phone) return;
        // Taken now and captured by value, so the reply and error handlers can name the process
        // without needing the connection.
        const int pid = c->processIdentifier();
        record("registered pid " + std::to_string(pid));
        if (!phone->fetchesSnapshots()) return;
        // Failures arrive in two ways: a failed call reaches this handler, while an error the app
        // itself reports comes as the second string of the reply.
        c->remoteObjectProxyWithErrorHandler<PLMGadrelQPC>([pid](const Error& e) {
             record("snapshot error pid " + std::to_string(pid) + ": " + e.localizedDescription());
         }).call<&PLMGadrelQPC::debugFetchStateSnapshot>([pid](std::string snapshot, std::string error) {
            if (!error.empty()) {
                record("snapshot error pid " + std::to_string(pid) + ": " + error.substr(0, 512));
                return;
            }
            // Only the file is capped; the record gives the full size. A snapshot of 3145728 bytes
            // leaves 1048576 in the file and "3145728 bytes" in the record.
            const size_t kept = std::min(snapshot.size(), kMaxSnapshotBytes);
            // With an error code, create_directories reports a failure without throwing into the
            // reply handler.
            std::error_code ec;
            std::filesystem::create_directories(recordDir(), ec);
            // Truncates, so the file holds the latest snapshot alone, whichever process sent it.
            std::ofstream(recordDir() / "snapshot.txt", std::ios::trunc | std::ios::binary)
                .write(snapshot.data(), std::streamsize(kept));
            record("snapshot pid " + std::to_string(pid) + ": " + std::to_string(snapshot.size()) + " bytes");
        });
    }
    // Answered right here without looking at the Phone, so this completion is called even while
    // the phone is silent.
    void dismissNavigationSafetyWarningWithCompletionHandler(std::function<void()> completion) override {
        record("dismissed safety warning");
        if (completion) completion();
    }
    void previewDirectionsFromSource(Data source, Data destination, int64_t transportType, std::optional<double> startTime,
                                     std::optional<double> endTime, Data routeContext, PreviewReply completion) override {
        // The lambda copies its arguments, since it runs on the main queue after this call has
        // returned.
        onMain([=](Phone& p) { p.preview(source, destination, transportType, startTime, endTime, routeContext, completion); });
    }
    void startDirectionsToPreviewRouteWithCompletionHandler(Reply completion) override {
        onMain([=](Phone& p) { p.request("start directions", completion); });
    }
    void clearPreviewRouteWithCompletionHandler(Reply completion) override {
        onMain([=](Phone& p) { p.request("clear preview", completion); });
    }
    void stopDirectionsWithCompletionHandler(Reply completion) override {
        onMain([=](Phone& p) { p.request("stop directions", completion); });
    }
    void pingWithTimeout(double timeout, bool requireMapsRunning, Reply completion) override {
        onMain([=](Phone& p) { p.ping(timeout, requireMapsRunning, completion); });
    }

private:
    // Runs f on the main queue with a live Phone, or drops it when the Phone is gone. It captures
    // a copy of phone_ rather than this, because the connection may end and release the service
    // before the block runs.
    template <class F>
    void onMain(F f) {
        dispatch::Queue::main()->async([phone = phone_, f] {
            if (auto p = phone.lock()) f(*p);
        });
    }

    std::weak_ptr<Phone> phone_;
    std::weak_ptr<qpc::ObjectConnection> connection_;
};

// Knows its connection by number alone. The Phone looks the number up in its list, so a call that
// arrives after the connection has ended finds no entry rather than a stale pointer.
class RelayService : public GEOCompanionQPCInterface {
public:
    RelayService(std::weak_ptr<Phone> phone, int number) : phone_(std::move(phone)), number_(number) {}
    void setWantsAllNavigationStatusUpdates(bool wants, maps::CompanionData routeID) override {
        dispatch::Queue::main()->async([phone = phone_, n = number_, wants, routeID] {
            if (auto p = phone.lock()) p->wantsAllUpdates(n, wants, routeID);
        });
    }
    void refreshNavigationStatusForRoute(maps::CompanionData routeID, std::function<void()> reply) override {
        dispatch::Queue::main()->async([phone = phone_, n = number_, routeID, reply] {
            if (auto p = phone.lock()) p->refresh(n, routeID, reply);
        });
    }

private:
    std::weak_ptr<Phone> phone_;
    int number_;
};

class MapsDelegate : public qpc::ListenerDelegate {
public:
    explicit MapsDelegate(std::weak_ptr<Phone> phone) : phone_(std::move(phone)) {}
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& connection) override {
        // Interfaces and the exported object are set before resume, because messages may arrive as
        // soon as the connection runs.
        connection->setExportedInterface(peltomaps::PLMPeltoMapsQPCInterfaceDescription());
        connection->setExportedObject<PLMPeltoMapsQPCInterface>(std::make_shared<MapsService>(phone_, connection));
        connection->setRemoteObjectInterface(peltomaps::PLMGadrelQPCDescription());
        connection->resume();
        return true;
    }

private:
    std::weak_ptr<Phone> phone_;
};

// Numbers the relay connections for the record and for the Phone's list. Numbers are not reused
// after a connection ends, so a record line names one connection for the whole run.
class RelayDelegate : public qpc::ListenerDelegate {
public:
    explicit RelayDelegate(std::weak_ptr<Phone> phone) : phone_(std::move(phone)) {}
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& connection) override {
        // The increment comes first, so the first connection is number 1; the counter is atomic
        // and needs no particular queue.
        const int number = ++connections_;
        connection->setExportedInterface(maps::GEOCompanionQPCInterfaceDescription());
        connection->setExportedObject<GEOCompanionQPCInterface>(std::make_shared<RelayService>(phone_, number));
        connection->setRemoteObjectInterface(maps::GEOGadrelQPCInterfaceDescription());
        // Captures the number and not the connection, since a handler holding its own connection
        // would keep it alive.
        connection->setInvalidationHandler([phone = phone_, number] {
            dispatch::Queue::main()->async([phone, number] {
                if (auto p = phone.lock()) p->relayEnded(number);
            });
        });
        const int pid = connection->processIdentifier();
        std::weak_ptr<qpc::ObjectConnection> weak = connection;
        // Queued before resume, so relayConnected is ahead of any subscribe or refresh from this
        // connection on the main queue. Resumed earlier, a fast first request could find no entry
        // in the list.
        dispatch::Queue::main()->async([phone = phone_, number, weak, pid] {
            if (auto p = phone.lock()) p->relayConnected(number, weak, pid);
        });
        connection->resume();
        return true;
    }

private:
    std::weak_ptr<Phone> phone_;
    std::atomic<int> connections_{0};
};

}  // namespace

// The Phone has to be owned by a shared_ptr before serve, which hands out weak_from_this. The
// option sets only the starting answer; a preview-reply command replaces it.
std::shared_ptr<Phone> Phone::create(Options options) {
    auto phone = std::shared_ptr<Phone>(new Phone(options));
    phone->previewAnswer_.safetyWarning = options.safetyWarning;
    return phone;
}

bool Phone::serve() {
    mapsDelegate_ = std::make_shared<MapsDelegate>(weak_from_this());
    relayDelegate_ = std::make_shared<RelayDelegate>(weak_from_this());
    mapsListener_ = qpc::ObjectListener::forService(peltomaps::kPeltoMapsQPCServiceName);
    relayListener_ = qpc::ObjectListener::forService(maps::kGeoCompanionQPCServiceName);
    if (!mapsListener_ || !relayListener_) {
        // Names one service: the maps service when its listener is missing, even if both are,
        // otherwise the geo relay.
        KESTROS_LOG(log::kErr, "kestros-phonemaps: cannot serve {}",
                    mapsListener_ ? maps::kGeoCompanionQPCServiceName : peltomaps::kPeltoMapsQPCServiceName);
        return false;
    }
    // Delegates are in place before the listeners resume, so the first connection already meets
    // one.
    mapsListener_->setDelegate(mapsDelegate_);
    relayListener_->setDelegate(relayDelegate_);
    mapsListener_->resume();
    relayListener_->resume();
    std::weak_ptr<Phone> weak = weak_from_this();
    // The Phone owns this service, so the handler holds the Phone weakly to avoid a cycle.
    controlService_ = qpc::EntitledService::start(kControlServiceName, kControlEntitlement, "phone control",
                                                  [weak](const qpc_object_t& message, const qpc_connection_t& client) {
                                                      if (auto self = weak.lock()) self->control(message, client);
                                                  });
    if (!controlService_->isServing()) return false;
    // Comes last and cannot make serve fail: without the observer the phone still works, and only
    // the reply notifications go unrecorded.
    observeReplyNotification();
    KESTROS_LOG(log::kNotice, "kestros-phonemaps: serving {}, {} and {}", peltomaps::kPeltoMapsQPCServiceName,
                maps::kGeoCompanionQPCServiceName, kControlServiceName);
    return true;
}

// The null checks and the token test allow a stop after a serve that gave up early. The token is
// -1 when nothing is registered.
void Phone::stop() {
    if (mapsListener_) mapsListener_->invalidate();
    if (relayListener_) relayListener_->invalidate();
    controlService_.reset();
    if (replyToken_ != -1) notify::notify_cancel(replyToken_);
}

// The app answers a significant-status notification with this one once the refreshed status is
// applied: recorded, so that a script sees the answer follow the refresh.
void Phone::observeReplyNotification() {
    // The handler is delivered on the main queue, where refresh counts its answers too, so the two
    // counters in the record line are read together without a lock.
    std::weak_ptr<Phone> weak = weak_from_this();
    const uint32_t status = notify::notify_register_dispatch(
        kSignificantNavStatusUpdateReplyNotification, &replyToken_, dispatch::Queue::main(), [weak](int) {
            auto self = weak.lock();
            if (!self) return;
            ++self->replyNotifications_;
            record(fmt::format("reply notification {} ({} refreshes answered)", kSignificantNavStatusUpdateReplyNotification,
                               self->refreshesAnswered_));
        });
    // Resetting the token keeps stop from cancelling a registration that was never made.
    if (status != notify::NOTIFY_STATUS_OK) {
        replyToken_ = -1;
        KESTROS_LOG(log::kWarning, "kestros-phonemaps: cannot observe {} (status {})",
                    kSignificantNavStatusUpdateReplyNotification, status);
    }
}

// --- The maps service ---

void Phone::preview(Data source, Data destination, int64_t transportType, std::optional<double> startTime,
                    std::optional<double> endTime, Data routeContext,
                    std::function<void(std::optional<kestros::Error>, std::optional<int64_t>)> reply) {
    // Kept before the silent check, so a later push-details with the "preview" context can use the
    // context of a preview that went unanswered.
    lastPreviewContext_ = routeContext;
    lastPreviewTransportType_ = transportType;
    record(fmt::format("preview transportType {} source {} destination {} start {} end {} context {}", transportType,
                       bytesCount(source), bytesCount(destination), seconds(startTime), seconds(endTime), hex(routeContext)));
    // Silence means the completion is not called at all; no error is sent in its place.
    if (silent_) {
        record("preview unanswered (silent)");
        return;
    }
    if (!reply) return;
    // A scripted error takes precedence, and a scripted safety-warning type still travels with it
    // when both were set.
    if (previewAnswer_.error) {
        record("preview answered error " + *previewAnswer_.error);
        reply(phoneError(2, *previewAnswer_.error), previewAnswer_.safetyWarning);
        return;
    }
    record("preview answered safetyWarning " +
           (previewAnswer_.safetyWarning ? std::to_string(*previewAnswer_.safetyWarning) : std::string("none")));
    reply(std::nullopt, previewAnswer_.safetyWarning);
}

// Start, clear and stop differ only in the words recorded. They change no state here: unless the
// phone is silent, each succeeds without an error.
void Phone::request(const std::string& what, ErrorReply reply) {
    record(what);
    if (silent_) {
        record(what + " unanswered (silent)");
        return;
    }
    if (reply) reply(std::nullopt);
}

// Has three outcomes: answered at once when not silent, failed at once, or failed after a wait.
// requireMapsRunning is recorded but does not affect which one it is.
void Phone::ping(double timeout, bool requireMapsRunning, ErrorReply reply) {
    const std::string asked = fmt::format("ping timeout {:.1f} requireMapsRunning {}", timeout, yesNo(requireMapsRunning));
    if (!silent_) {
        record(asked + ": answered");
        if (reply) reply(std::nullopt);
        return;
    }
    // A timeout that is NaN, infinite, zero or negative gives no usable wait, so such a ping fails
    // at once even in the time-out mode.
    if (pingWhenSilent_ == PingWhenSilent::Fail || !std::isfinite(timeout) || timeout <= 0) {
        record(asked + ": failed (silent)");
        if (reply) reply(phoneError(3, "The phone did not answer"));
        return;
    }
    record(asked + ": waiting (silent)");
    // A timeout of 5 waits 5 s, while one of 300 waits 60 s.
    const double wait = std::min(timeout, kMaxPingWaitSeconds);
    // Captures only the reply and the wait, so a ping already waiting still times out after the
    // phone is switched back from silent.
    dispatch::Queue::main()->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(wait)),
                                   [reply, wait] {
                                       record(fmt::format("ping timed out after {:.1f} s", wait));
                                       if (reply) reply(phoneError(4, "The phone did not answer in time"));
                                   });
}

// --- The geo relay ---

void Phone::relayConnected(int number, std::weak_ptr<qpc::ObjectConnection> connection, int pid) {
    // A connection starts as a background one and becomes foreground when it asks for all updates.
    relays_.push_back(Relay{number, std::move(connection), pid, false});
    record(fmt::format("relay connection {} from pid {}", number, pid));
}

void Phone::relayEnded(int number) {
    std::erase_if(relays_, [number](const Relay& r) { return r.number == number; });
    record(fmt::format("relay connection {} ended", number));
}

void Phone::wantsAllUpdates(int number, bool wants, Data routeID) {
    auto it = std::find_if(relays_.begin(), relays_.end(), [number](const Relay& r) { return r.number == number; });
    // The connection has already ended, and there is nothing left to mark or send to.
    if (it == relays_.end()) return;
    // Works both ways: a later call with false turns the connection back into a background one.
    it->wantsAll = wants;
    record(fmt::format("wants all updates {} route {} on connection {}", yesNo(wants), hex(routeID), number));
    // A subscriber gets the route the phone is guiding on at once, as the relay sends it to a
    // watch that comes back.
    if (wants && live_ && route_ && !silent_) sendDetails(*it, std::nullopt);
}

// Answers even for an unknown connection or with no live route; only the status is left out then.
// The route asked for is recorded but not compared with the loaded one.
void Phone::refresh(int number, Data routeID, std::function<void()> reply) {
    auto it = std::find_if(relays_.begin(), relays_.end(), [number](const Relay& r) { return r.number == number; });
    // The kind serves the record line alone. Foreground and background connections are answered
    // alike.
    const char* kind = it == relays_.end() ? "unknown" : it->wantsAll ? "foreground" : "background";
    record(fmt::format("refresh route {} on connection {} ({})", hex(routeID), number, kind));
    if (silent_) {
        record("refresh unanswered (silent)");
        return;
    }
    // The status goes first on the same connection, so the app has it before the reply.
    if (it != relays_.end() && route_ && live_) sendStatus(*it);
    // Counted before the reply goes out, so a reply notification caused by this refresh is
    // recorded with the count already including it.
    ++refreshesAnswered_;
    record(fmt::format("refresh answered on connection {}", number));
    if (reply) reply();
}

// Sends and records nothing if the connection has gone since it was listed. The context is empty
// when a new subscriber is served and may carry the last preview's context on a push.
void Phone::sendDetails(const Relay& relay, const Data& context) {
    auto c = relay.connection.lock();
    if (!c || !route_) return;
    // The details call also carries the current status, so no sendStatus has to follow it.
    c->remoteObjectProxy<GEOGadrelQPCInterface>().call<&GEOGadrelQPCInterface::updateNavigationRouteDetails>(
        maps::CompanionData(route_->detailsData()), maps::CompanionData(route_->statusData()), context);
    record(fmt::format("sent details route {} steps {} status {} context {} on connection {}", hex(route_->routeID()),
                       route_->stepCount(), route_->describeStatus(), hex(context), relay.number));
}

// Used by a status push and by refresh; the route's current status goes out as it stands, without
// a new timestamp being set here.
void Phone::sendStatus(const Relay& relay) {
    auto c = relay.connection.lock();
    if (!c || !route_) return;
    c->remoteObjectProxy<GEOGadrelQPCInterface>().call<&GEOGadrelQPCInterface::updateNavigationRouteStatus>(
        maps::CompanionData(route_->statusData()));
    record(fmt::format("sent status {} on connection {}", route_->describeStatus(), relay.number));
}

// Returns copies, so the caller's loop does not depend on relays_ staying unchanged.
std::vector<Phone::Relay> Phone::relaysNamed(ControlRequest::Connections which) const {
    std::vector<Relay> out;
    for (const Relay& r : relays_) {
        // A connection may be gone while its relayEnded is still queued; skipping it keeps it out
        // of push's count of targets.
        if (r.connection.expired()) continue;
        // For Foreground the left side is true and matches connections with wantsAll set; for
        // Background it is false and matches those without. All is tested first, because it would
        // otherwise select like Background.
        if (which == ControlRequest::Connections::All || (which == ControlRequest::Connections::Foreground) == r.wantsAll)
            out.push_back(r);
    }
    return out;
}

// --- The control service ---

void Phone::control(const qpc_object_t& message, const qpc_connection_t& client) {
    // A parse error and a command's own error end up in the same string, and a non-empty one
    // decides that the reply carries "error" instead of "text".
    auto request = parseControlRequest(message);
    std::string error, text;
    if (!request) {
        error = request.error().localizedDescription();
    } else {
        switch (request->kind) {
        case ControlRequest::Kind::LoadRoute: text = loadRoute(*request, &error); break;
        case ControlRequest::Kind::PushDetails:
        case ControlRequest::Kind::PushStatus: text = push(*request, &error); break;
        case ControlRequest::Kind::PreviewReply: text = setPreviewReply(*request); break;
        case ControlRequest::Kind::Silent: text = setSilent(*request); break;
        case ControlRequest::Kind::Show: text = show(); break;
        }
    }
    // The command has been carried out by now, so it keeps its effect even when no reply can be
    // made.
    auto reply = qpc::qpc_dictionary_create_reply(message);
    if (!reply) return;
    if (!error.empty()) qpc::qpc_dictionary_set_string(reply, "error", error.c_str());
    else qpc::qpc_dictionary_set_string(reply, "text", text.c_str());
    qpc::qpc_connection_send_message(client, reply);
}

// A fixture that does not load leaves the earlier route, its name and its live state as they were.
std::string Phone::loadRoute(const ControlRequest& request, std::string* error) {
    auto route = PhoneRoute::load(request.fixture);
    if (!route) {
        *error = "the fixture is not a route: " + route.error().localizedDescription();
        record("route fixture refused: " + route.error().localizedDescription());
        return {};
    }
    route_ = *route;
    routeName_ = request.name;
    // A freshly loaded route is held back until a push: new subscribers get no details and
    // refreshes carry no status before that.
    live_ = false;
    record(fmt::format("loaded route {} ({}) steps {} status {}", hex(route_->routeID()), routeName_, route_->stepCount(),
                       route_->describeStatus()));
    return fmt::format("loaded {}: route {}, {} steps", routeName_, hex(route_->routeID()), route_->stepCount());
}

// The checks come before any change, so a refused push leaves the route's feedback type, step and
// timestamp alone.
std::string Phone::push(const ControlRequest& request, std::string* error) {
    const bool withDetails = request.kind == ControlRequest::Kind::PushDetails;
    if (!route_) {
        *error = "no route is loaded (load-route FIXTURE first)";
        return {};
    }
    if (silent_) {
        *error = "the phone is silent (silent off first)";
        return {};
    }
    auto targets = relaysNamed(request.connections);
    if (targets.empty()) {
        *error = fmt::format("no {} relay connection is open", connectionsName(request.connections));
        return {};
    }
    // Values given here stay in the route, so later pushes and refreshes repeat them; a value left
    // out keeps what the route had.
    if (request.feedback) route_->setFeedbackType(*request.feedback);
    if (request.step) route_->setStepID(*request.step);
    // The phone stamps the status with the moment it sends it, moved by the script's offset.
    route_->setTimestamp(time::absoluteTime() + request.timestampOffset);
    // Without the "preview" context an absent value is sent, not an empty block of bytes.
    const Data context = request.previewContext ? lastPreviewContext_ : Data();
    for (const Relay& r : targets) {
        if (withDetails) sendDetails(r, context);
        else sendStatus(r);
    }
    // Either kind of push makes the route live, a status alone included.
    live_ = true;
    return fmt::format("sent {} to {} connection(s): {}", withDetails ? "details and status" : "status", targets.size(),
                       route_->describeStatus());
}

std::string Phone::setPreviewReply(const ControlRequest& request) {
    // Replaces the whole answer rather than merging: a preview-reply with just "fail" also drops
    // the earlier safety-warning type, and one with neither key restores the plain answer.
    previewAnswer_ = PreviewAnswer{request.safetyWarning, request.failure};
    const std::string what = fmt::format("preview reply: safetyWarning {} error {}",
                                         request.safetyWarning ? std::to_string(*request.safetyWarning) : "none",
                                         request.failure.value_or("none"));
    record(what);
    return what;
}

std::string Phone::setSilent(const ControlRequest& request) {
    silent_ = request.silent;
    // Set on every silent command, so one without "ping" returns to timing out even if an earlier
    // one chose to fail.
    pingWhenSilent_ = request.pingsFail ? PingWhenSilent::Fail : PingWhenSilent::Timeout;
    const std::string what = silent_ ? fmt::format("silent on (pings {})", request.pingsFail ? "fail" : "time out")
                                     : std::string("silent off");
    record(what);
    return what;
}

// Only reads state, so it works while the phone is silent and before a route is loaded.
std::string Phone::show() const {
    std::string out;
    out += "route: " + (route_ ? fmt::format("{} ({}), {} steps, {}{}", hex(route_->routeID()), routeName_, route_->stepCount(),
                                             route_->describeStatus(), live_ ? ", sent" : ", not sent")
                               : std::string("none")) +
           "\n";
    out += fmt::format("silent: {}\n", silent_ ? (pingWhenSilent_ == PingWhenSilent::Fail ? "on (pings fail)" : "on (pings time out)") : "off");
    out += fmt::format("preview reply: safetyWarning {} error {}\n",
                       previewAnswer_.safetyWarning ? std::to_string(*previewAnswer_.safetyWarning) : "none",
                       previewAnswer_.error.value_or("none"));
    // A negative transport type prints as "none".
    out += fmt::format("last preview: transportType {} context {}\n",
                       lastPreviewTransportType_ < 0 ? std::string("none") : std::to_string(lastPreviewTransportType_),
                       hex(lastPreviewContext_));
    // Lists the entries still held, so a connection that has just dropped can appear until its
    // relayEnded runs, though a push already skips it.
    for (const Relay& r : relays_)
        out += fmt::format("relay connection {}: pid {}, {}\n", r.number, r.pid, r.wantsAll ? "foreground" : "background");
    out += fmt::format("refreshes answered: {}, reply notifications: {}\n", refreshesAnswered_, replyNotifications_);
    // The path is included so that a script can open the full record when the tail below is too
    // short.
    out += "record (" + (recordDir() / "record.log").string() + "):\n";
    for (const auto& line : recordTail(kShownRecordLines)) out += "  " + line + "\n";
    return out;
}

}  // namespace phonemaps
