/*
 * Runs the service through which programs put bulletins on a shared board, and passes each change
 * on to one observer. Incoming dictionaries are checked key by key, recorded in posted_ under the
 * server's lock, then handed to the observer on the main queue; until publication is allowed that
 * work is held back in order. Clearings and responses travel the other way, to a handler of the
 * bulletin's section or over the connection it came from. Expiry timers and attachment composing
 * recognise a version of a bulletin by its pointer, so a replaced version cannot disturb its
 * successor.
 */
#include "kestros/postrel/BoardService.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/postrel/SectionIdentifierMapper.h"
#include "kestros/time/Clock.h"

namespace kestros::postrel {

namespace {

constexpr const char* kDomain = "com.quillon.postrel.board";

// Every refusal of a malformed dictionary shares this domain and code; only the text tells them
// apart.
Error invalid(std::string what) { return Error(kDomain, 1, std::move(what)); }

// A number whose truth value is true; a string, even "true", grants nothing.
bool entitled(const qpc::ObjectPtr& v) {
    // A connection without the entitlement yields null here and is refused.
    if (!v) return false;
    switch (v->type()) {
        case qpc::Type::Bool: return v->boolValue();
        case qpc::Type::Int64: return v->int64Value() != 0;
        case qpc::Type::UInt64: return v->uint64Value() != 0;
        default: return false;
    }
}

// What a connection exports: the server, held weakly, so that connections do not keep the
// server (which owns them) alive.
struct WeakBoard : PSTBoardServiceExportedInterface {
    explicit WeakBoard(std::weak_ptr<PSTBoardServer> s) : server(std::move(s)) {}
    // Changes that arrive after the server has gone are dropped without a word, as they carry no
    // reply.
    void publishBulletin(plist::Value b, uint64_t feed) override {
        if (auto s = server.lock()) s->publishBulletin(std::move(b), feed);
    }
    void modifyBulletin(plist::Value b, uint64_t feed) override {
        if (auto s = server.lock()) s->modifyBulletin(std::move(b), feed);
    }
    void withdrawBulletin(plist::Value b, uint64_t feed) override {
        if (auto s = server.lock()) s->withdrawBulletin(std::move(b), feed);
    }
    void addSectionMapping(std::string l, std::string m, std::string u) override {
        if (auto s = server.lock()) s->addSectionMapping(std::move(l), std::move(m), std::move(u));
    }
    void copyBulletinIDs(std::function<void(std::vector<std::string>)> reply) override {
        // A caller waiting for a reply gets an empty one when the server has gone, so it is not
        // left hanging.
        if (auto s = server.lock()) s->copyBulletinIDs(std::move(reply));
        else if (reply) reply({});
    }
    void copyComposedAttachment(std::string id, std::function<void(plist::Value)> reply) override {
        if (auto s = server.lock()) s->copyComposedAttachment(std::move(id), std::move(reply));
        else if (reply) reply(plist::Value::dictionary({}));
    }
    std::weak_ptr<PSTBoardServer> server;
};

// A whole number within [lo, hi], as a property list carries it.
std::optional<int64_t> wholeNumber(const plist::Value& v, double lo, double hi) {
    // Something that is no number becomes NaN and fails the finiteness test with the rest.
    const double d = v.isNumber() ? v.asDouble() : NAN;
    // The range is tested on the double, before the conversion, so asInt64 never sees a value
    // outside it. 3.0 passes as 3; 2.5 is refused.
    if (!std::isfinite(d) || d != std::trunc(d) || d < lo || d > hi) return std::nullopt;
    return v.asInt64();
}

// One bad or unknown key refuses the whole action. The key it stands under is passed as where, so
// that the error can name it.
Result<PSTAction> actionFromDictionary(const plist::Value& d, const std::string& where) {
    if (!d.isDictionary()) return invalid("\"" + where + "\" is no action dictionary");
    PSTAction a;
    for (const auto& [key, value] : d.entries()) {
        if (key == "identifier" || key == "title") {
            // The limit is in bytes, not characters, and holds for the title as well as the
            // identifier.
            if (!value.isString() || value.stringValue().size() > kPSTMaxIdentifierLength)
                return invalid("the " + key + " of \"" + where + "\" is no string of at most " +
                               std::to_string(kPSTMaxIdentifierLength) + " bytes");
            (key == "identifier" ? a.identifier : a.appearance.title) = value.stringValue();
        } else if (key == "activationMode") {
            auto mode = wholeNumber(value, 0, 16);
            if (!mode) return invalid("the activationMode of \"" + where + "\" is no mode");
            a.activationMode = *mode;
        } else {
            return invalid("unknown key \"" + key + "\" in \"" + where + "\"");
        }
    }
    // Catches both a missing identifier and an empty one, as the field starts out empty.
    if (a.identifier.empty()) return invalid("\"" + where + "\" has no identifier");
    return a;
}

// Writes only what differs from the defaults. Reading it back with actionFromDictionary gives the
// same action, since an absent title is empty and an absent mode is 0.
plist::Value dictionaryFromAction(const PSTAction& a) {
    plist::Dictionary d;
    d.set("identifier", a.identifier);
    if (!a.appearance.title.empty()) d.set("title", a.appearance.title);
    if (a.activationMode) d.set("activationMode", plist::Value::integer(a.activationMode));
    return d.freeze();
}

}  // namespace

// Checks are strict: a wrong type, an oversized value or an unknown key refuses the whole
// bulletin, so a poster's mistake shows up as an error and not as a missing field. Nothing is
// returned until both identifiers are known to be there.
Result<PSTBulletinPtr> bulletinFromDictionary(const plist::Value& d) {
    if (!d.isDictionary()) return invalid("a bulletin is a dictionary");
    auto b = std::make_shared<PSTBulletin>();
    bool hasID = false, hasSection = false, hasAttachment = false;
    for (const auto& [key, value] : d.entries()) {
        // Stores a string through assign, which lets one check serve plain and optional fields
        // alike. Key and value are captured by name because they are structured bindings.
        auto text = [&, &key = key, &value = value](auto assign) -> Status {
            if (!value.isString()) return invalid("\"" + key + "\" is no string");
            assign(value.stringValue());
            return {};
        };
        // Dates travel as plain numbers of seconds. NaN and infinity are refused, since
        // comparisons and delays are computed from them later.
        auto seconds = [&, &key = key, &value = value](std::optional<double>& into) -> Status {
            if (!value.isNumber() || !std::isfinite(value.asDouble())) return invalid("\"" + key + "\" is no date");
            into = value.asDouble();
            return {};
        };
        Status s;
        // Tested ahead of the branches that store the identifiers, so an oversized one is never
        // stored. A value that is no string passes over this test and is refused by text below.
        if ((key == "bulletinID" || key == "sectionID") && value.isString() &&
            value.stringValue().size() > kPSTMaxIdentifierLength) {
            s = invalid("\"" + key + "\" is longer than " + std::to_string(kPSTMaxIdentifierLength) + " bytes");
        } else if (key == "bulletinID") {
            s = text([&](std::string v) { b->bulletinID = std::move(v); });
            hasID = true;
        } else if (key == "sectionID") {
            s = text([&](std::string v) { b->sectionID = std::move(v); });
            hasSection = true;
        } else if (key == "publisherMatchID") {
            s = text([&](std::string v) { b->publisherMatchID = std::move(v); });
        } else if (key == "sectionMatchID") {
            s = text([&](std::string v) { b->sectionMatchID = std::move(v); });
        } else if (key == "recordID") {
            s = text([&](std::string v) { b->recordID = std::move(v); });
        } else if (key == "sectionDisplayName") {
            s = text([&](std::string v) { b->sectionDisplayName = std::move(v); });
        } else if (key == "title") {
            s = text([&](std::string v) { b->title = std::move(v); });
        } else if (key == "subtitle") {
            s = text([&](std::string v) { b->subtitle = std::move(v); });
        } else if (key == "message") {
            s = text([&](std::string v) { b->message = std::move(v); });
        } else if (key == "date") {
            s = seconds(b->date);
        } else if (key == "recencyDate") {
            s = seconds(b->recencyDate);
        } else if (key == "expirationDate") {
            s = seconds(b->expirationDate);
        } else if (key == "clearable") {
            // A number is not taken for a boolean, not even 0 or 1.
            if (!value.isBool()) s = invalid("\"clearable\" is no boolean");
            else b->clearable = value.boolValue();
        } else if (key == "sectionSubtype") {
            // Negative subtypes are allowed. Up to 1e15 a double holds whole numbers exactly, so
            // the conversion to an integer loses nothing.
            const double v = value.isNumber() ? value.asDouble() : NAN;
            if (!std::isfinite(v) || v != std::trunc(v) || std::fabs(v) > 1e15) s = invalid("\"sectionSubtype\" is no integer");
            else b->sectionSubtype = value.asInt64();
        } else if (key == "primaryAttachmentType") {
            const double v = value.isNumber() ? value.asDouble() : NAN;
            if (!std::isfinite(v) || v != std::trunc(v) || v < 0 || v > 1e6)
                s = invalid("\"primaryAttachmentType\" is no attachment type");
            else b->primaryAttachmentType = value.asInt64();
        } else if (key == kPSTBulletinContextRemoteNotificationKey || key == kPSTBulletinContextLocalNotificationKey) {
            // The app's own notification, handed on to it when it is in front: encoded text.
            if (!value.isString() || value.stringValue().empty()) s = invalid("\"" + key + "\" is no encoded notification");
            else if (value.stringValue().size() > kPSTMaxNotificationPayloadBytes)
                s = invalid("\"" + key + "\" is larger than " + std::to_string(kPSTMaxNotificationPayloadBytes) + " bytes");
            else b->context[key] = value.stringValue();
        } else if (key == "defaultAction" || key == "dismissAction") {
            // The same parser serves both actions; the key then decides which field receives the
            // result.
            auto action = actionFromDictionary(value, key);
            if (!action) s = action.error();
            else (key == "defaultAction" ? b->defaultAction : b->dismissAction) = std::move(*action);
        } else if (key == "supplementaryActions") {
            if (!value.isArray() || value.elements().size() > kPSTMaxBulletinActions) {
                s = invalid("\"supplementaryActions\" is no array of at most " + std::to_string(kPSTMaxBulletinActions) +
                            " actions");
            } else {
                for (const auto& e : value.elements()) {
                    auto action = actionFromDictionary(e, key);
                    if (!action) {
                        s = action.error();
                        // Leaves only the inner loop. The error in s is returned by the check at
                        // the end of this round.
                        break;
                    }
                    b->supplementaryActions.push_back(std::move(*action));
                }
            }
        } else if (key == "attachment") {
            // Only the presence and size of the image are settled here. The bulletin does not
            // carry the bytes; attachmentFromDictionary fetches them from the same dictionary.
            if (!value.isData() || value.dataValue().empty()) s = invalid("\"attachment\" is no image data");
            else if (value.dataValue().size() > kPSTMaxAttachmentBytes)
                s = invalid("\"attachment\" is larger than " + std::to_string(kPSTMaxAttachmentBytes) + " bytes");
            else hasAttachment = true;
        } else {
            s = invalid("unknown key \"" + key + "\"");
        }
        // The first key that fails ends the parse, and the half-filled bulletin is thrown away.
        if (!s) return s.error();
    }
    // An identifier that is present but empty is as bad as none, because posted_ is keyed by it.
    if (!hasID || b->bulletinID.empty()) return invalid("no bulletinID");
    if (!hasSection || b->sectionID.empty()) return invalid("no sectionID");
    // An attachment is an image unless the poster says otherwise.
    if (hasAttachment && b->primaryAttachmentType == 0) b->primaryAttachmentType = 1;
    return PSTBulletinPtr(b);
}

// Returns null for a missing, empty, oversized or mistyped attachment without saying which. The
// bytes are copied, so the result may outlive the dictionary.
PSTAttachmentData attachmentFromDictionary(const plist::Value& d) {
    const plist::Value* v = d.isDictionary() ? d.get("attachment") : nullptr;
    if (!v || !v->isData() || v->dataValue().empty() || v->dataValue().size() > kPSTMaxAttachmentBytes) return nullptr;
    return std::make_shared<const std::vector<uint8_t>>(v->dataValue());
}

// Writes what bulletinFromDictionary reads, apart from the attachment. Of the context only the two
// notification payloads go out, so the reception date the board adds stays behind. Fields at their
// defaults are left out.
plist::Value dictionaryFromBulletin(const PSTBulletin& b) {
    plist::Dictionary d;
    d.set("bulletinID", b.bulletinID).set("sectionID", b.sectionID);
    auto optional = [&](const char* key, const std::optional<std::string>& v) {
        if (v) d.set(key, *v);
    };
    optional("publisherMatchID", b.publisherMatchID);
    optional("sectionMatchID", b.sectionMatchID);
    optional("recordID", b.recordID);
    optional("sectionDisplayName", b.sectionDisplayName);
    optional(kPSTBulletinContextRemoteNotificationKey, b.contextString(kPSTBulletinContextRemoteNotificationKey));
    optional(kPSTBulletinContextLocalNotificationKey, b.contextString(kPSTBulletinContextLocalNotificationKey));
    if (!b.title.empty()) d.set("title", b.title);
    if (!b.subtitle.empty()) d.set("subtitle", b.subtitle);
    if (!b.message.empty()) d.set("message", b.message);
    if (b.date) d.set("date", plist::Value(*b.date));
    if (b.recencyDate) d.set("recencyDate", plist::Value(*b.recencyDate));
    if (b.expirationDate) d.set("expirationDate", plist::Value(*b.expirationDate));
    // False is the same as absent here, so only true is written.
    if (b.clearable) d.set("clearable", plist::Value(true));
    if (b.sectionSubtype) d.set("sectionSubtype", plist::Value::integer(b.sectionSubtype));
    if (b.primaryAttachmentType) d.set("primaryAttachmentType", plist::Value::integer(b.primaryAttachmentType));
    if (b.defaultAction) d.set("defaultAction", dictionaryFromAction(*b.defaultAction));
    if (b.dismissAction) d.set("dismissAction", dictionaryFromAction(*b.dismissAction));
    if (!b.supplementaryActions.empty()) {
        std::vector<plist::Value> actions;
        // The order of the actions is kept.
        for (const auto& a : b.supplementaryActions) actions.push_back(dictionaryFromAction(a));
        d.set("supplementaryActions", plist::Value::array(std::move(actions)));
    }
    return d.freeze();
}

// The bulletin identifier is written even when empty; other fields appear only when set. An absent
// actionType stands for 0 and an absent activated for false, as responseFromDictionary reads them.
plist::Value dictionaryFromResponse(const PSTResponse& r) {
    plist::Dictionary d;
    d.set("bulletinID", r.bulletinID);
    if (!r.actionID.empty()) d.set("actionID", r.actionID);
    if (!r.sectionID.empty()) d.set("sectionID", r.sectionID);
    if (r.recordID) d.set("recordID", *r.recordID);
    if (r.actionType) d.set("actionType", plist::Value::integer(r.actionType));
    if (r.activated) d.set("activated", plist::Value(true));
    if (r.context) d.set("context", *r.context);
    return d.freeze();
}

// The counterpart of dictionaryFromResponse, as strict about unknown keys as the bulletin parser.
// Only bulletinID is required; without it the response could not be matched to anything.
Result<PSTResponse> responseFromDictionary(const plist::Value& d) {
    if (!d.isDictionary()) return invalid("a response is a dictionary");
    PSTResponse r;
    for (const auto& [key, value] : d.entries()) {
        if (key == "bulletinID" || key == "actionID" || key == "sectionID" || key == "recordID") {
            if (!value.isString() || value.stringValue().size() > kPSTMaxIdentifierLength)
                return invalid("\"" + key + "\" is no identifier of at most " + std::to_string(kPSTMaxIdentifierLength) +
                               " bytes");
            if (key == "bulletinID") r.bulletinID = value.stringValue();
            else if (key == "actionID") r.actionID = value.stringValue();
            else if (key == "sectionID") r.sectionID = value.stringValue();
            else r.recordID = value.stringValue();
        } else if (key == "actionType") {
            auto type = wholeNumber(value, 0, 1000);
            if (!type) return invalid("\"actionType\" is no action type");
            r.actionType = *type;
        } else if (key == "activated") {
            if (!value.isBool()) return invalid("\"activated\" is no boolean");
            r.activated = value.boolValue();
        } else if (key == "context") {
            // The context is a payload, so it has the larger payload limit and not the one for
            // identifiers. It may be empty.
            if (!value.isString() || value.stringValue().size() > kPSTMaxNotificationPayloadBytes)
                return invalid("\"context\" is no text of at most " + std::to_string(kPSTMaxNotificationPayloadBytes) +
                               " bytes");
            r.context = value.stringValue();
        } else {
            return invalid("unknown key \"" + key + "\"");
        }
    }
    if (r.bulletinID.empty()) return invalid("no bulletinID");
    return r;
}

// An empty list passes. A single empty or overlong identifier fails the whole list, as does a list
// beyond the limit of one message.
bool PSTValidTakenOffBulletinIDs(const std::vector<std::string>& ids) {
    if (ids.size() > kPSTMaxTakenOffBulletinIDs) return false;
    return std::all_of(ids.begin(), ids.end(),
                       [](const std::string& id) { return !id.empty() && id.size() <= kPSTMaxIdentifierLength; });
}

// Bit 2 of the destinations becomes bit 1 of the feed, bits 4 and 8 keep their place, and others
// are dropped. So 2 gives 1, 6 gives 5 and 14 gives 13.
uint64_t PSTFeedForPublisherDestinations(uint64_t destinations) {
    return ((destinations & 2) ? 1 : 0) | (destinations & (4 | 8));
}

std::shared_ptr<const qpc::Interface<PSTBoardServiceExportedInterface>> PSTBoardServiceInterface() {
    using I = PSTBoardServiceExportedInterface;
    // Built once on first use and shared by all connections. The class lists name what the
    // bulletin argument may contain, nested values included. There is no date class among them,
    // which fits the parser: it takes dates as numbers.
    static const auto i = qpc::makeInterface<I>(
        "PSTBoardServiceExportedInterface",
        qpc::method<&I::publishBulletin>("publishBulletin:onFeed:", {{"NSDictionary", "NSArray", "NSString", "NSNumber", "NSData"}}),
        qpc::method<&I::modifyBulletin>("modifyBulletin:onFeed:", {{"NSDictionary", "NSArray", "NSString", "NSNumber", "NSData"}}),
        qpc::method<&I::withdrawBulletin>("withdrawBulletin:fromFeed:", {{"NSDictionary", "NSArray", "NSString", "NSNumber", "NSData"}}),
        qpc::method<&I::addSectionMapping>("addSectionMappingWithLocalSectionID:mirroredSectionID:universalSectionID:"),
        qpc::method<&I::copyBulletinIDs>("copyBulletinIDsWithReply:"),
        qpc::method<&I::copyComposedAttachment>("copyComposedAttachmentForBulletinID:reply:"));
    return i;
}

std::shared_ptr<const qpc::Interface<PSTBoardPublisherExportedInterface>> PSTBoardPublisherInterface() {
    using I = PSTBoardPublisherExportedInterface;
    // A response is a flat dictionary of strings and numbers, so its list has neither arrays nor
    // data.
    static const auto i = qpc::makeInterface<I>(
        "PSTBoardPublisherExportedInterface",
        qpc::method<&I::didReceiveResponse>("didReceiveResponse:", {{"NSDictionary", "NSString", "NSNumber"}}),
        qpc::method<&I::bulletinsTakenOff>("bulletinsTakenOff:"));
    return i;
}

// Gives null when the service name cannot be served. The server accepts bulletins from here on,
// but their changes wait in held_ until allowPublication names an observer.
std::shared_ptr<PSTBoardServer> PSTBoardServer::start() {
    std::shared_ptr<PSTBoardServer> server(new PSTBoardServer);
    server->listener_ = qpc::ObjectListener::forService(kPSTBoardServiceName);
    if (!server->listener_) {
        KESTROS_LOG(log::kErr, "PSTBoardServer: cannot serve {}; no program can post bulletins", kPSTBoardServiceName);
        return nullptr;
    }
    // The delegate has to be in place before resume, because it decides whether a connection is
    // accepted.
    server->listener_->setDelegate(std::weak_ptr<qpc::ListenerDelegate>(server));
    server->listener_->resume();
    KESTROS_LOG(log::kInfo, "PSTBoardServer: serving {}", kPSTBoardServiceName);
    return server;
}

std::shared_ptr<PSTBoardServer> PSTBoardServer::start(std::shared_ptr<PSTObserver> observer) {
    if (!observer) return nullptr;
    auto server = start();
    // The service may fail to start, in which case the caller gets null and the observer is left
    // untouched.
    if (server) server->allowPublication(observer);
    return server;
}

// Takes effect once: a second call is logged and changes nothing. The handlers are installed
// before publishing_ is set, so the observer can reach the board by the time the first change gets
// to it. They hold the server weakly and do nothing once it has gone.
void PSTBoardServer::allowPublication(const std::shared_ptr<PSTObserver>& observer) {
    if (!observer) {
        KESTROS_LOG(log::kErr, "PSTBoardServer: publication needs an observer");
        return;
    }
    if (allowsPublication()) {
        KESTROS_LOG(log::kNotice, "PSTBoardServer: publication is allowed already");
        return;
    }
    observer->setAnswersAttachmentFetches(true);
    std::weak_ptr<PSTBoardServer> weak = weak_from_this();
    // Answers from what composeAttachment stored on the board. Null means there is no such
    // bulletin or no composed picture for it.
    observer->setAttachmentFetchHandler([weak](const PSTBulletinPtr& b) -> PSTAttachmentData {
        auto self = weak.lock();
        return self ? self->composedAttachmentImage(b->bulletinID) : nullptr;
    });
    observer->setBoardCallHandler([weak](const PSTObserver::Call& call) {
        if (auto self = weak.lock()) self->takeOff(call);
    });
    observer->setResponseHandler([weak](const PSTResponse& response) {
        if (auto self = weak.lock()) self->routeResponse(response);
    });
    std::lock_guard lock(m_);
    // Kept weakly, as the lock() calls below show: the caller has to keep the observer alive, and
    // work queued for one that has gone is skipped.
    observer_ = observer;
    publishing_ = true;
    KESTROS_LOG(log::kInfo, "PSTBoardServer: publication allowed; {} held changes go out", held_.size());
    // Queued while still holding the lock, so that no later change overtakes the held ones.
    for (auto& work : held_)
        dispatch::Queue::main()->async([o = observer_, work = std::move(work)] {
            if (auto observer = o.lock()) work(*observer);
        });
    held_.clear();
}

bool PSTBoardServer::allowsPublication() const {
    std::lock_guard lock(m_);
    return publishing_;
}

// The one way to the observer. Before publication the work is stored, afterwards it goes to the
// main queue; both happen under the lock, so changes reach the observer in the order they were
// handed in here. The work itself runs without the lock and may take it.
void PSTBoardServer::toObserver(std::function<void(PSTObserver&)> work) {
    std::lock_guard lock(m_);
    if (!publishing_) {
        held_.push_back(std::move(work));
        return;
    }
    dispatch::Queue::main()->async([o = observer_, work = std::move(work)] {
        if (auto observer = o.lock()) work(*observer);
    });
}

PSTBoardServer::~PSTBoardServer() {
    // The listener goes first, so that no new connection arrives while the old ones are being
    // closed.
    if (listener_) listener_->invalidate();
    std::vector<qpc::ObjectConnection::Ptr> connections;
    {
        std::lock_guard lock(m_);
        // The list is emptied under the lock and the connections are closed outside it. Their
        // handlers then find the weak server pointer expired and return.
        connections.swap(connections_);
    }
    for (auto& c : connections) c->invalidate();
}

// Called by the listener for each caller. The entitlement carries the same name as the service.
// Everything on the connection is set up before resume, after which messages may arrive.
bool PSTBoardServer::shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& connection) {
    if (!entitled(connection->valueForEntitlement(kPSTBoardServiceName))) {
        KESTROS_LOG(log::kNotice, "PSTBoardServer: refused pid {}: it lacks the {} entitlement",
                    connection->processIdentifier(), kPSTBoardServiceName);
        return false;
    }
    connection->setExportedInterface(PSTBoardServiceInterface());
    // What the wearer answers to the bulletins published over it goes back the same way.
    connection->setRemoteObjectInterface(PSTBoardPublisherInterface());
    std::weak_ptr<PSTBoardServer> weakSelf = shared_from_this();
    connection->setExportedObject<PSTBoardServiceExportedInterface>(std::make_shared<WeakBoard>(weakSelf));
    // The handlers are stored in the connection itself, so a strong reference in them would keep
    // it alive for good.
    std::weak_ptr<qpc::ObjectConnection> weakConnection = connection;
    auto remove = [weakSelf, weakConnection] {
        auto self = weakSelf.lock();
        auto c = weakConnection.lock();
        if (self && c) self->removeConnection(c.get());
    };
    // An interruption is treated like an end: the connection leaves the list, and its bulletins no
    // longer have a live publisher to answer to.
    connection->setInvalidationHandler(remove);
    connection->setInterruptionHandler(remove);
    {
        std::lock_guard lock(m_);
        // Listed before resume, so that liveConnection already knows it when its first bulletin
        // comes in.
        connections_.push_back(connection);
    }
    connection->resume();
    return true;
}

void PSTBoardServer::removeConnection(const qpc::ObjectConnection* connection) {
    std::lock_guard lock(m_);
    // Compared by address. Removing one that is no longer listed does nothing, so it does not
    // matter if both handlers run.
    std::erase_if(connections_, [&](auto& c) { return c.get() == connection; });
}

// The entry for changes from other programs. A dictionary that does not parse is logged with the
// sender's pid and dropped; the sender gets no answer.
void PSTBoardServer::deliver(Change change, const plist::Value& dictionary, uint64_t feed) {
    auto bulletin = bulletinFromDictionary(dictionary);
    if (!bulletin) {
        auto c = qpc::ObjectConnection::current();
        KESTROS_LOG(log::kNotice, "PSTBoardServer: dropped a bulletin from pid {}: {}", c ? c->processIdentifier() : -1,
                    bulletin.error().localizedDescription());
        return;
    }
    // The current connection is taken here, during the call, because the observer's work runs
    // later on the main queue. A withdrawal has no use for an image.
    deliverBulletin(change, *bulletin, feed, change == Change::Withdraw ? nullptr : attachmentFromDictionary(dictionary),
                    qpc::ObjectConnection::current());
}

// The caller must hold m_. A connection object may outlive its end while someone still holds it,
// so being listed in connections_ is required as well.
qpc::ObjectConnection::Ptr PSTBoardServer::liveConnection(const std::weak_ptr<qpc::ObjectConnection>& publisher) const {
    auto c = publisher.lock();
    if (!c || std::find(connections_.begin(), connections_.end(), c) == connections_.end()) return nullptr;
    return c;
}

// The path shared by remote and local bulletins: drop what has expired, stamp the rest, update
// posted_, set the expiry timer, then queue the observer's part. The board is updated first,
// because composing later looks the entry up there.
void PSTBoardServer::deliverBulletin(Change change, const PSTBulletinPtr& posted, uint64_t feed, PSTAttachmentData attachment,
                                     const qpc::ObjectConnection::Ptr& publisher) {
    PSTBulletinPtr b = posted;
    // An expiration equal to the present second already counts as past. Withdrawals skip this
    // test, so an old bulletin can still be taken down.
    if (change != Change::Withdraw && posted->expirationDate && *posted->expirationDate <= time::wallSeconds()) {
        KESTROS_LOG(log::kNotice, "PSTBoardServer: dropped bulletin {}: it expired before it came", posted->bulletinID);
        return;
    }
    if (change != Change::Withdraw) {
        // The board notes when each version reached it; the shell measures its handling from there.
        auto stamped = std::make_shared<PSTBulletin>(*posted);
        stamped->context[kPSTBulletinContextReceptionDateKey] = time::wallSeconds();
        // From here on the stamped copy stands for this version. The caller's bulletin stays
        // unchanged, and each posting gets a pointer of its own for expire and composeAttachment
        // to compare.
        b = stamped;
    }
    {
        std::lock_guard lock(m_);
        // A withdrawal needs only the identifier to match; for one the board does not know, the
        // observer hears nothing.
        if (change == Change::Withdraw) {
            // Only what is on the board leaves it: what the shell cleared is gone already.
            if (posted_.erase(b->bulletinID) == 0) return;
        } else {
            // A new version of a bulletin takes the place of the one with its section and match identifier.
            if (change == Change::Modify && b->publisherMatchID) {
                // This covers a new version with a new identifier: if a1 is posted with match m
                // and a2 modifies m in the same section, a1 leaves and only a2 remains.
                std::erase_if(posted_, [&](const auto& e) {
                    return e.second.bulletin->sectionID == b->sectionID &&
                           e.second.bulletin->publisherMatchID == b->publisherMatchID;
                });
            }
            // Posting an identifier again overwrites the entry and drops the picture composed for
            // the old version. The remote flag is stored apart from the weak publisher, so a
            // publisher that has gone is not mistaken for a local provider.
            posted_[b->bulletinID] = {b, feed, std::nullopt, publisher, publisher != nullptr};
        }
    }
    // Each version has its own timer. Older ones are not cancelled; expire ignores them.
    if (change != Change::Withdraw && b->expirationDate) scheduleExpiry(b);
    // The board's observer lives on the main queue, and so does the composing it takes part in.
    std::weak_ptr<PSTBoardServer> weakSelf = weak_from_this();
    // The attachment is composed before the observer hears of the bulletin, so a fetch made during
    // delivery finds the picture. If composing fails, the bulletin is still delivered without it.
    toObserver([weakSelf, change, b, feed, attachment = std::move(attachment)](PSTObserver& observer) {
        if (attachment && b->primaryAttachmentType != 0)
            if (auto self = weakSelf.lock()) self->composeAttachment(observer, b, attachment);
        switch (change) {
            case Change::Publish: observer.deliverAdd(b, feed); break;
            case Change::Modify: observer.deliverModify(b, feed); break;
            case Change::Withdraw:
                // Two steps: first off the feed given with the withdrawal, then altogether.
                // announceRemoval follows the same order.
                observer.deliverRemove(b, feed);
                observer.deliverRemoveAltogether(b);
                break;
        }
    });
}

void PSTBoardServer::scheduleExpiry(const PSTBulletinPtr& b) {
    // The date may have passed since it was checked; then the timer is set for zero and the
    // bulletin goes at once.
    const double left = std::max(0.0, *b->expirationDate - time::wallSeconds());
    // Beyond what the clock's durations hold, it never comes.
    if (left > 1e9) return;
    auto delay = std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(left));
    std::weak_ptr<PSTBoardServer> weakSelf = weak_from_this();
    // The timer does not keep the server alive, but it does hold the bulletin. Its address
    // therefore cannot be reused by a later version while the timer is pending.
    dispatch::Queue::main()->after(delay, [weakSelf, b] {
        if (auto self = weakSelf.lock()) self->expire(b);
    });
}

// Runs on the main queue when a version's time is up. The entry is moved out under the lock and
// announced after it, since toObserver takes the same lock.
void PSTBoardServer::expire(const PSTBulletinPtr& b) {
    std::vector<Posted> off;
    {
        std::lock_guard lock(m_);
        // Withdrawn, cleared or replaced by a newer version meanwhile: that one keeps its own date.
        auto it = posted_.find(b->bulletinID);
        // Pointers are compared, not identifiers: a bulletin posted with 60 seconds and again with
        // 600 survives the first timer.
        if (it == posted_.end() || it->second.bulletin != b) return;
        off.push_back(std::move(it->second));
        posted_.erase(it);
    }
    KESTROS_LOG(log::kInfo, "PSTBoardServer: bulletin {} expired", b->bulletinID);
    announceRemoval(std::move(off), Aftermath::Purge);
}

void PSTBoardServer::composeAttachment(PSTObserver& observer, const PSTBulletinPtr& b,
                                       const PSTAttachmentData& attachment) {
    // Decoding and drawing may take a while and call the delegate, so this is done without the
    // lock. The bulletin's identifier serves as the key.
    auto composed = postrel::composeAttachment(observer, b->primaryAttachmentType, *attachment, b->bulletinID);
    if (!composed) {
        KESTROS_LOG(log::kNotice, "PSTBoardServer: dropped the attachment of bulletin {}: {}", b->bulletinID,
                    composed.error().localizedDescription());
        return;
    }
    std::lock_guard lock(m_);
    // Withdrawn or replaced meanwhile: nothing to keep it for.
    auto it = posted_.find(b->bulletinID);
    // The picture is kept only if this same version is still posted, so a slow composition cannot
    // land on its successor.
    if (it != posted_.end() && it->second.bulletin == b) it->second.composed = std::move(*composed);
}

PSTAttachmentData PSTBoardServer::composedAttachmentImage(const std::string& bulletinID) {
    std::lock_guard lock(m_);
    auto it = posted_.find(bulletinID);
    // Null both for an unknown bulletin and for one whose picture is not composed. The returned
    // pointer shares the bytes, so they outlive the entry if it is removed.
    return it != posted_.end() && it->second.composed ? it->second.composed->image : nullptr;
}

// The composed attachment is copied under the lock, and the reply is built and sent after it. An
// empty dictionary says there is none.
void PSTBoardServer::copyComposedAttachment(std::string bulletinID, std::function<void(plist::Value)> reply) {
    std::optional<PSTComposedAttachment> composed;
    {
        std::lock_guard lock(m_);
        auto it = posted_.find(bulletinID);
        if (it != posted_.end()) composed = it->second.composed;
    }
    if (!reply) return;
    if (!composed || !composed->image) return reply(plist::Value::dictionary({}));
    plist::Dictionary d;
    // Width and height are the size the observer settled on; the thumbnail pair is the one
    // computed from the image. Both are in points, and they differ only if the delegate gave a
    // size of its own.
    d.set("type", plist::Value::integer(composed->type))
        .set("key", composed->key)
        .set("width", plist::Value::real(composed->size.width))
        .set("height", plist::Value::real(composed->size.height))
        .set("thumbnailWidth", plist::Value::real(composed->thumbnailSize.width))
        .set("thumbnailHeight", plist::Value::real(composed->thumbnailSize.height))
        .set("image", plist::Value::data(*composed->image));
    reply(d.freeze());
}

// For providers in the same process, which hand over a finished bulletin without the dictionary
// checks. Only the two identifiers the board cannot do without are tested.
void PSTBoardServer::publishLocalBulletin(PSTBulletinPtr bulletin, uint64_t feed) {
    if (!bulletin || bulletin->bulletinID.empty() || bulletin->sectionID.empty()) {
        KESTROS_LOG(log::kNotice, "PSTBoardServer: dropped a local bulletin without identifier or section");
        return;
    }
    // No publisher is given, so the entry is not remote, and its clearings and responses go to the
    // handlers of its section.
    deliverBulletin(Change::Publish, bulletin, feed, nullptr);
}

// Takes down a whole section, or just one record of it when recordID is given. Whether an entry is
// remote is not looked at. The section's taken-off handler is not called, unlike in takeOff.
void PSTBoardServer::withdrawLocalBulletins(const std::string& sectionID, const std::optional<std::string>& recordID) {
    std::vector<Posted> off;
    {
        std::lock_guard lock(m_);
        for (auto it = posted_.begin(); it != posted_.end();) {
            const PSTBulletin& b = *it->second.bulletin;
            // With a recordID given, a bulletin that has none does not match and stays.
            if (b.sectionID != sectionID || (recordID && b.recordID != recordID)) {
                ++it;
                continue;
            }
            off.push_back(std::move(it->second));
            // Erasing hands back the next position, so the loop goes on without touching the
            // removed entry.
            it = posted_.erase(it);
        }
    }
    // A provider that drops all its bulletins invalidates them; one that drops a record purges
    // what refers to its bulletins. Either way no alert or list row of them may outlive them.
    announceRemoval(std::move(off), recordID ? Aftermath::Purge : Aftermath::Invalidate);
}

// One handler per section: setting another replaces it and an empty function removes it. It
// receives the bulletins takeOff removes, local ones only.
void PSTBoardServer::setSectionTakenOffHandler(const std::string& sectionID,
                                               std::function<void(const std::vector<PSTBulletinPtr>&)> handler) {
    std::lock_guard lock(m_);
    if (handler) takenOffHandlers_[sectionID] = std::move(handler);
    else takenOffHandlers_.erase(sectionID);
}

// Works like the taken-off handler, for responses. Bulletins from other programs do not reach it
// while they are on the board.
void PSTBoardServer::setSectionResponseHandler(const std::string& sectionID,
                                               std::function<void(const PSTResponse&)> handler) {
    std::lock_guard lock(m_);
    if (handler) responseHandlers_[sectionID] = std::move(handler);
    else responseHandlers_.erase(sectionID);
}

// Decides who hears what was answered. The publisher or handler is picked under the lock and
// called after it. A bulletin from another program goes to its connection; anything else,
// including one no longer on the board, goes to the handler of the section named in the response.
void PSTBoardServer::routeResponse(const PSTResponse& response) {
    PSTResponse routed = response;
    std::function<void(const PSTResponse&)> handler;
    bool remote = false;
    qpc::ObjectConnection::Ptr publisher;
    {
        std::lock_guard lock(m_);
        // A bulletin still on the board names its own section and record.
        if (auto it = posted_.find(response.bulletinID); it != posted_.end()) {
            // Only blanks are filled in; a section or record the response already names is kept.
            if (routed.sectionID.empty()) routed.sectionID = it->second.bulletin->sectionID;
            if (!routed.recordID) routed.recordID = it->second.bulletin->recordID;
            remote = it->second.remote;
            // A publisher that has ended leaves this null, and the response is then dropped below,
            // not offered to a local handler.
            if (remote) publisher = liveConnection(it->second.publisher);
        }
        if (!remote)
            if (auto h = responseHandlers_.find(routed.sectionID); h != responseHandlers_.end()) handler = h->second;
    }
    if (remote) {
        if (!publisher) {
            KESTROS_LOG(log::kNotice, "PSTBoardServer: the publisher of bulletin {} has gone; its response is dropped",
                        response.bulletinID);
            return;
        }
        // responseFromDictionary refuses longer identifiers, so the receiving end could not read
        // such a response. The log shows only the first 64 bytes.
        if (response.bulletinID.size() > kPSTMaxIdentifierLength || response.actionID.size() > kPSTMaxIdentifierLength) {
            KESTROS_LOG(log::kNotice, "PSTBoardServer: a response to bulletin {} is too long to send; dropped",
                        response.bulletinID.substr(0, 64));
            return;
        }
        KESTROS_LOG(log::kInfo, "PSTBoardServer: response to bulletin {} goes to its publisher, pid {}", response.bulletinID,
                    publisher->processIdentifier());
        // The completed copy is sent, so the publisher gets the section and record too.
        publisher->remoteObjectProxy<PSTBoardPublisherExportedInterface>()
            .call<&PSTBoardPublisherExportedInterface::didReceiveResponse>(dictionaryFromResponse(routed));
        return;
    }
    if (!handler) {
        KESTROS_LOG(log::kNotice, "PSTBoardServer: no data provider of section {} takes the response to bulletin {}",
                    routed.sectionID.empty() ? "(none)" : routed.sectionID, response.bulletinID);
        return;
    }
    // Called without the lock, so the handler may withdraw or post bulletins straight away.
    handler(routed);
}

// Tells the observer about entries already taken out of posted_; the caller must have released m_,
// as toObserver locks it. Each bulletin is removed from the feed it was posted on, and the
// aftermath follows once all are gone. An empty list queues nothing.
void PSTBoardServer::announceRemoval(std::vector<Posted> off, Aftermath aftermath) {
    if (off.empty()) return;
    toObserver([off = std::move(off), aftermath](PSTObserver& observer) {
        // Collected for the aftermath: invalidation takes the whole set in one call, while purging
        // goes one identifier at a time.
        std::set<std::string> ids;
        for (const auto& p : off) {
            observer.deliverRemove(p.bulletin, p.feed);
            observer.deliverRemoveAltogether(p.bulletin);
            ids.insert(p.bulletin->bulletinID);
        }
        if (aftermath == Aftermath::Invalidate) observer.deliverNoteInvalidatedBulletinIDs(ids);
        if (aftermath == Aftermath::Purge)
            for (const auto& id : ids) observer.deliverPurgeReferencesToBulletinID(id);
    });
}

void PSTBoardServer::publishBulletin(plist::Value bulletin, uint64_t feed) { deliver(Change::Publish, bulletin, feed); }
void PSTBoardServer::modifyBulletin(plist::Value bulletin, uint64_t feed) { deliver(Change::Modify, bulletin, feed); }
void PSTBoardServer::withdrawBulletin(plist::Value bulletin, uint64_t feed) { deliver(Change::Withdraw, bulletin, feed); }

// Handles a clearing made on the observer's side. Under the lock it picks the entries, sorts them
// by who must be told and removes them; then it tells local handlers, remote publishers and last
// the observer.
void PSTBoardServer::takeOff(const PSTObserver::Call& call) {
    std::vector<Posted> off;
    std::map<std::string, std::pair<std::function<void(const std::vector<PSTBulletinPtr>&)>, std::vector<PSTBulletinPtr>>> told;
    // Remote publishers hear of theirs over their connection: by connection, the identifiers.
    std::map<qpc::ObjectConnection::Ptr, std::vector<std::string>> toPublishers;
    std::vector<std::string> orphaned;
    {
        std::lock_guard lock(m_);
        for (auto it = posted_.begin(); it != posted_.end();) {
            const PSTBulletin& b = *it->second.bulletin;
            // Clearing a section spares bulletins that are not clearable. Any other operation
            // takes exactly the identifiers it names, clearable or not, as long as they belong to
            // the section given.
            const bool named = call.operation == "clearSection"
                                   ? b.sectionID == call.sectionID && b.clearable
                                   : call.bulletinIDs.count(b.bulletinID) != 0 && b.sectionID == call.sectionID;
            if (!named) {
                ++it;
                continue;
            }
            // Remote entries are told over their connection even if a local handler exists for the
            // section. A local entry whose section has no handler is simply removed.
            if (it->second.remote) {
                if (auto c = liveConnection(it->second.publisher)) toPublishers[c].push_back(b.bulletinID);
                else orphaned.push_back(b.bulletinID);
            } else if (auto h = takenOffHandlers_.find(b.sectionID); h != takenOffHandlers_.end()) {
                auto& entry = told[b.sectionID];
                entry.first = h->second;
                entry.second.push_back(it->second.bulletin);
            }
            // Removed in every case: that nobody could be told does not keep a bulletin on the
            // board.
            off.push_back(std::move(it->second));
            it = posted_.erase(it);
        }
    }
    // Each handler gets all bulletins of its section in one call. The lock is released by now, so
    // it may call back into the server.
    for (auto& [section, entry] : told) entry.first(entry.second);
    for (const auto& id : orphaned)
        KESTROS_LOG(log::kNotice, "PSTBoardServer: the publisher of bulletin {} has gone; its clearing is dropped", id);
    for (auto& [connection, ids] : toPublishers) {
        // posted_ is sorted by identifier, so is each list. A long clearing goes in parts.
        for (size_t at = 0; at < ids.size(); at += kPSTMaxTakenOffBulletinIDs) {
            // Each part holds at most the number PSTValidTakenOffBulletinIDs accepts. With a limit
            // of 100, 250 identifiers would go as 100, 100 and 50; the minimum keeps the last part
            // from running past the end.
            std::vector<std::string> part(ids.begin() + at,
                                          ids.begin() + std::min(ids.size(), at + kPSTMaxTakenOffBulletinIDs));
            connection->remoteObjectProxy<PSTBoardPublisherExportedInterface>()
                .call<&PSTBoardPublisherExportedInterface::bulletinsTakenOff>(std::move(part));
        }
    }
    announceRemoval(std::move(off));
}

// Lists what is posted at this moment, in the order of the identifiers. The reply is called after
// the lock is released, so it may use the server.
void PSTBoardServer::copyBulletinIDs(std::function<void(std::vector<std::string>)> reply) {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(m_);
        for (const auto& [id, p] : posted_) ids.push_back(id);
    }
    if (reply) reply(std::move(ids));
}

void PSTBoardServer::addSectionMapping(std::string localSectionID, std::string mirroredSectionID,
                                       std::string universalSectionID) {
    // The universal section may be empty; without the other two there is nothing to map, and the
    // request is dropped.
    if (localSectionID.empty() || mirroredSectionID.empty()) {
        KESTROS_LOG(log::kNotice, "PSTBoardServer: dropped a section mapping without local or mirrored section");
        return;
    }
    // The mapping goes to the shared mapper and not to this server, so it does not end with the
    // server or with the connection that sent it.
    TidrelSectionIdentifierMapper::shared().addMapping(
        {std::move(localSectionID), std::move(mirroredSectionID), std::move(universalSectionID)});
}

}  // namespace kestros::postrel
