/*
 * Runs data providers from plug-in bundles, keeps the bulletins they publish and passes them to
 * the bulletin board. Providers are made, then loaded, then asked for bulletins on the host's
 * serial queue; their own calls enter through dataProviderCall. Changes to the held list go to
 * forward(), except those the board made itself; it records the posted version and sends it on a
 * second queue. Taps, clears, expiries and the board's answers are handled on the first queue and
 * reach provider code with m_ released. m_ covers the held list, posted versions and expiry timer,
 * boardMutex_ the connection, logMutex_ the call log.
 */
#include "PostrelHost.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <fstream>
#include <tuple>
#include <type_traits>

#include "kestros/base/ClassRegistry.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/BoardService.h"
#include "kestros/qpc/PeerCodeIdentity.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace postrelhost {

namespace {

using kestros::plist::Dictionary;
using kestros::plist::Value;
using provider::PSTBulletinRequest;
using provider::PSTBulletinRequestPtr;
using provider::PSTDataProviderCall;
using provider::PSTDataProviderFunction;
using Board = kestros::postrel::PSTBoardServiceExportedInterface;

Value optionalDate(const std::optional<double>& d) { return d ? Value::real(*d) : Value(); }

Value strings(const std::vector<std::string>& v) {
    std::vector<Value> out;
    for (const auto& s : v) out.emplace_back(s);
    return Value::array(std::move(out));
}

Value actionIDs(const std::vector<provider::PSTActionPtr>& actions) {
    std::vector<Value> out;
    for (const auto& a : actions)
        if (a) out.emplace_back(a->identifier);
    return Value::array(std::move(out));
}

Value actionValue(const provider::PSTActionPtr& a) {
    if (!a) return Value();
    Dictionary d;
    d.set("identifier", Value(a->identifier));
    if (a->activationMode != 0) d.set("activationMode", Value::integer(a->activationMode));
    if (a->appearance) d.set("title", Value(a->appearance->title));
    if (a->launchURL) d.set("launchURL", Value(*a->launchURL));
    if (a->launchBundleID) d.set("launchBundleID", Value(*a->launchBundleID));
    return std::move(d).freeze();
}

Value contentValue(const provider::PSTContentPtr& c) {
    if (!c) return Value();
    return Value::dictionary({{"title", Value(c->title)}, {"subtitle", Value(c->subtitle)}, {"message", Value(c->message)}});
}

// Dates of property lists become numbers (absolute time): the JSON line stays one kind per value.
Value forLog(const Value& v, int depth = 0) {
    // Bounds the recursion: anything nested deeper than 32 levels is logged as an empty value.
    if (depth > 32) return Value();
    if (v.isDate()) return Value::real(v.dateValue());
    // Only the length of binary data is kept, so the bytes themselves reach neither the log nor a
    // control answer.
    if (v.isData()) return Value(std::string("<") + std::to_string(v.dataValue().size()) + " bytes>");
    if (v.isArray()) {
        std::vector<Value> out;
        for (const auto& e : v.elements()) out.push_back(forLog(e, depth + 1));
        return Value::array(std::move(out));
    }
    if (v.isDictionary()) {
        Dictionary d;
        for (const auto& [k, e] : v.entries()) d.set(k, forLog(e, depth + 1));
        return std::move(d).freeze();
    }
    return v;
}

// The board matches versions of a bulletin by this key, and forward() puts it at the front of the
// board identifier. The order matters: publisher identifier "p1" with record "r1" gives "p1". Only
// a bulletin with neither gives the fixed word, which all such bulletins then share.
std::string versionKey(const PSTBulletinRequest& r) {
    if (!r.publisherBulletinID.empty()) return r.publisherBulletinID;
    if (!r.recordID.empty()) return r.recordID;
    return "bulletin";
}

}  // namespace

// The full form, used in the call log and in control answers. Dates stay in absolute time here,
// unlike in boardDictionary, and actions appear as descriptions only, so nothing in the result can
// run one.
Value bulletinDictionary(const PSTBulletinRequest& r) {
    Dictionary d;
    d.set("sectionID", Value(r.sectionID));
    d.set("recordID", Value(r.recordID));
    d.set("publisherBulletinID", Value(r.publisherBulletinID));
    d.set("sectionSubtype", Value::integer(r.sectionSubtype));
    d.set("subsectionIDs", strings(std::vector<std::string>(r.subsectionIDs.begin(), r.subsectionIDs.end())));
    d.set("title", Value(r.title));
    d.set("subtitle", Value(r.subtitle));
    d.set("message", Value(r.message));
    if (r.modalAlertContent) d.set("modalAlertContent", contentValue(r.modalAlertContent));
    d.set("date", optionalDate(r.date));
    d.set("endDate", optionalDate(r.endDate));
    if (r.timeZone) d.set("timeZone", Value(*r.timeZone));
    d.set("dateIsAllDay", Value(r.dateIsAllDay));
    d.set("hasEventDate", Value(r.hasEventDate));
    d.set("dateFormatStyle", Value::integer(r.dateFormatStyle));
    d.set("recencyDate", optionalDate(r.recencyDate));
    if (r.publicationDate) d.set("publicationDate", Value::real(*r.publicationDate));
    d.set("expirationDate", optionalDate(r.expirationDate));
    if (r.expirationEvents) d.set("expirationEvents", Value::integer(r.expirationEvents));
    if (r.sound) {
        Dictionary s;
        s.set("toneAlertType", Value::integer(r.sound->toneAlertType));
        if (r.sound->accountIdentifier) s.set("accountIdentifier", Value(*r.sound->accountIdentifier));
        d.set("sound", std::move(s).freeze());
    }
    d.set("clearable", Value(r.clearable));
    d.set("usesExternalSync", Value(r.usesExternalSync));
    if (!r.dismissalID.empty()) d.set("dismissalID", Value(r.dismissalID));
    Dictionary actions;
    if (r.defaultAction) actions.set("default", actionValue(r.defaultAction));
    if (r.acknowledgeAction) actions.set("acknowledge", actionValue(r.acknowledgeAction));
    if (r.dismissAction) actions.set("dismiss", actionValue(r.dismissAction));
    // Only whether there is an expire action is told; expireDue() is what performs it.
    actions.set("expire", Value(bool(r.expireAction)));
    Dictionary layouts;
    for (const auto& [layout, list] : r.supplementaryActionsByLayout) layouts.set(std::to_string(layout), actionIDs(list));
    actions.set("supplementary", std::move(layouts).freeze());
    std::vector<Value> buttons;
    for (const auto& b : r.buttons)
        if (b)
            buttons.push_back(Value::dictionary(
                {{"title", Value(b->title)}, {"action", b->action ? Value(b->action->identifier) : Value()}}));
    actions.set("buttons", Value::array(std::move(buttons)));
    d.set("actions", std::move(actions).freeze());
    Dictionary context;
    // Context entries are either property-list values, which go through forLog to lose dates and
    // bytes, or live objects, of which only the class names are written.
    for (const auto& [key, value] : r.context) {
        if (value.isValue()) {
            context.set(key, forLog(value.value()));
        } else {
            std::vector<Value> objects;
            for (const auto& o : value.objects()) objects.emplace_back(o ? o->className() : std::string("(null)"));
            context.set(key, Value::array(std::move(objects)));
        }
    }
    d.set("context", std::move(context).freeze());
    return std::move(d).freeze();
}

// The narrower form sent to the board. requestBulletins also compares two of these to decide
// whether a bulletin answered again has visibly changed, so a key added here makes the board hear
// of changes to it, and a value that differed on each call would cause a modification on every
// request.
Value boardDictionary(const PSTBulletinRequest& r, const std::string& bulletinID, const std::string& sectionDisplayName) {
    const double epoch = double(kestros::time::kAbsoluteTimeEpoch);
    Dictionary d;
    d.set("bulletinID", Value(bulletinID));
    d.set("sectionID", Value(r.sectionID));
    d.set("publisherMatchID", Value(versionKey(r)));
    if (!r.recordID.empty()) d.set("recordID", Value(r.recordID));
    if (!sectionDisplayName.empty()) d.set("sectionDisplayName", Value(sectionDisplayName));
    d.set("title", Value(r.title));
    if (!r.subtitle.empty()) d.set("subtitle", Value(r.subtitle));
    d.set("message", Value(r.message));
    // A date that is missing or not finite is left out rather than sent as an empty value; the
    // others are shifted from absolute time by the epoch's offset.
    if (r.date && std::isfinite(*r.date)) d.set("date", Value::real(*r.date + epoch));
    if (r.recencyDate && std::isfinite(*r.recencyDate)) d.set("recencyDate", Value::real(*r.recencyDate + epoch));
    // The distant future is "never": the board takes no date for it.
    if (r.expirationDate && std::isfinite(*r.expirationDate) && *r.expirationDate < provider::kPSTDistantFuture)
        d.set("expirationDate", Value::real(*r.expirationDate + epoch));
    d.set("clearable", Value(r.clearable));
    d.set("sectionSubtype", Value::integer(r.sectionSubtype));
    // The actions the shell offers and answers by identifier (the board takes only named ones);
    // its default and acknowledge answers come by their kind.
    auto action = [](const provider::PSTActionPtr& a) -> std::optional<Value> {
        // Null actions and empty or overlong identifiers give nothing, and the caller leaves the
        // action out. An overlong title costs only the title, and the action is still offered.
        if (!a || a->identifier.empty() || a->identifier.size() > kestros::postrel::kPSTMaxIdentifierLength) return std::nullopt;
        Dictionary ad;
        ad.set("identifier", Value(a->identifier));
        if (a->appearance && a->appearance->title.size() <= kestros::postrel::kPSTMaxIdentifierLength)
            ad.set("title", Value(a->appearance->title));
        return std::move(ad).freeze();
    };
    if (auto dismiss = action(r.dismissAction)) d.set("dismissAction", std::move(*dismiss));
    std::vector<Value> supplementary;
    // The cap counts accepted actions only, so an unnamed one takes no place; once it is reached
    // the rest are left out in list order.
    for (const auto& a : r.supplementaryActions())
        if (auto v = action(a); v && supplementary.size() < kestros::postrel::kPSTMaxBulletinActions)
            supplementary.push_back(std::move(*v));
    if (!supplementary.empty()) d.set("supplementaryActions", Value::array(std::move(supplementary)));
    return std::move(d).freeze();
}

// sectionInfoFromDictionary reads these same keys back from the section info file, so a key
// renamed on one side would make stored settings fall back to defaults. Subsections are written
// recursively, null ones skipped.
Value sectionInfoDictionary(const provider::PSTSectionInfo& i) {
    Dictionary d;
    d.set("sectionID", Value(i.sectionID));
    d.set("subsectionID", Value(i.subsectionID));
    d.set("displayName", Value(i.displayName));
    d.set("sectionType", Value::integer(i.sectionType));
    d.set("version", Value::integer(i.version));
    d.set("suppressedSettings", Value::integer(i.suppressedSettings));
    d.set("notificationCenterLimit", Value::integer(i.notificationCenterLimit));
    d.set("bulletinCount", Value::integer(i.bulletinCount));
    d.set("enabled", Value(i.enabled));
    d.set("showsInNotificationCenter", Value(i.showsInNotificationCenter));
    d.set("showsInLockScreen", Value(i.showsInLockScreen));
    d.set("showsMessagePreview", Value(i.showsMessagePreview));
    d.set("pushSettings", Value::integer(i.pushSettings));
    d.set("alertType", Value::integer(i.alertType));
    d.set("suppressFromSettings", Value(i.suppressFromSettings));
    std::vector<Value> subs;
    for (const auto& sub : i.subsections)
        if (sub) subs.push_back(sectionInfoDictionary(*sub));
    d.set("subsections", Value::array(std::move(subs)));
    return std::move(d).freeze();
}

// Starts from the defaults for a section and overwrites only what the dictionary holds in the
// right kind, so a missing or mistyped key does not fail the read. The root is depth 0 and
// subsections nest down to depth 4; deeper ones return null and are dropped by the caller.
provider::PSTSectionInfoPtr sectionInfoFromDictionary(const Value& d, int depth) {
    if (!d.isDictionary() || depth > 4) return nullptr;
    auto i = provider::PSTSectionInfo::defaultSectionInfoForType(provider::kPSTSectionTypeSection);
    auto text = [&](const char* key, std::string& into) {
        if (auto v = d.getString(key)) into = *v;
    };
    // The bound lies just under 2^53 (about 9.007e15), up to which a double holds whole numbers
    // exactly. The cast drops a fraction, so 2.7 is stored as 2.
    auto whole = [&](const char* key, auto& into) {
        const Value* v = d.get(key);
        if (v && v->isNumber() && std::isfinite(v->asDouble()) && std::fabs(v->asDouble()) < 9e15)
            into = static_cast<std::remove_reference_t<decltype(into)>>(v->asDouble());
    };
    auto flag = [&](const char* key, bool& into) {
        const Value* v = d.get(key);
        if (v && v->isBool()) into = v->boolValue();
    };
    text("sectionID", i->sectionID);
    text("subsectionID", i->subsectionID);
    text("displayName", i->displayName);
    whole("sectionType", i->sectionType);
    whole("version", i->version);
    whole("suppressedSettings", i->suppressedSettings);
    whole("notificationCenterLimit", i->notificationCenterLimit);
    whole("bulletinCount", i->bulletinCount);
    flag("enabled", i->enabled);
    flag("showsInNotificationCenter", i->showsInNotificationCenter);
    flag("showsInLockScreen", i->showsInLockScreen);
    flag("showsMessagePreview", i->showsMessagePreview);
    whole("pushSettings", i->pushSettings);
    whole("alertType", i->alertType);
    flag("suppressFromSettings", i->suppressFromSettings);
    if (const Value* subs = d.get("subsections"); subs && subs->isArray())
        for (const auto& e : subs->elements())
            if (auto sub = sectionInfoFromDictionary(e, depth + 1)) i->subsections.push_back(sub);
    return i;
}

// Asks the provider what it declares about its section, both for the log at load time and for the
// control's settings command. The values are the provider's defaults, not those stored in the
// section info file.
Value sectionSettings(provider::PSTDataProvider& p) {
    Dictionary d;
    d.set("sectionID", Value(p.sectionIdentifier()));
    d.set("universalSectionID", Value(p.universalSectionIdentifier()));
    d.set("displayName", Value(p.sectionDisplayName()));
    std::vector<Value> sorts;
    for (const auto& sd : p.sortDescriptors())
        sorts.push_back(Value::dictionary({{"key", Value(sd.key)}, {"ascending", Value(sd.ascending)}}));
    d.set("sortDescriptors", Value::array(std::move(sorts)));
    auto info = p.defaultSectionInfo();
    d.set("sectionInfo", info ? sectionInfoDictionary(*info) : Value());
    std::vector<Value> subs;
    for (const auto& sub : p.defaultSubsectionInfos()) {
        if (!sub) continue;
        // The name the provider gives for the subsection identifier replaces the one in its info;
        // sectionInfoDictionary has already set that key.
        Dictionary sd(sectionInfoDictionary(*sub));
        sd.set("displayName", Value(p.displayNameForSubsectionID(sub->subsectionID)));
        subs.push_back(std::move(sd).freeze());
    }
    d.set("subsections", Value::array(std::move(subs)));
    if (auto params = p.sectionParameters()) {
        auto subtype = [](const provider::PSTSectionSubtypeParameters& s) {
            return Value::dictionary({{"topic", Value(s.topic)},
                                      {"visuallyIndicatesWhenDateIsInFuture", Value(s.visuallyIndicatesWhenDateIsInFuture)},
                                      {"unlockActionLabel", Value(s.unlockActionLabel)},
                                      {"fullUnlockActionLabel", Value(s.fullUnlockActionLabel)},
                                      {"preservesUnlockActionCase", Value(s.preservesUnlockActionCase)},
                                      {"missedBannerDescriptionFormat", Value(s.missedBannerDescriptionFormat)},
                                      {"allowsAddingToLockScreenWhenUnlocked", Value(s.allowsAddingToLockScreenWhenUnlocked)},
                                      {"allowsAutomaticRemovalFromLockScreen", Value(s.allowsAutomaticRemovalFromLockScreen)}});
        };
        Dictionary pd;
        pd.set("orderSectionUsingRecencyDate", Value(params->orderSectionUsingRecencyDate));
        pd.set("showsDateInFloatingLockScreenAlert", Value(params->showsDateInFloatingLockScreenAlert));
        pd.set("usesVariableLayout", Value(params->usesVariableLayout));
        pd.set("messageNumberOfLines", Value::integer(params->messageNumberOfLines));
        pd.set("defaultSubtypeParameters", subtype(*params->defaultSubtypeParameters));
        Dictionary byType;
        for (const auto& [n, sp] : params->allSubtypeParameters())
            if (sp) byType.set(std::to_string(n), subtype(*sp));
        pd.set("subtypeParameters", std::move(byType).freeze());
        d.set("parameters", std::move(pd).freeze());
    }
    d.set("syncsBulletinDismissal", Value(p.syncsBulletinDismissal()));
    return std::move(d).freeze();
}

// Control answers and the call log are line based, and tail() splits on line ends, so a value must
// fill exactly one line. Line ends inside strings are escaped in JSON, so the ones erased are only
// layout. A value that cannot be encoded becomes an empty object instead of an error.
std::string jsonLine(const Value& value) {
    auto text = kestros::plist::encodeJson(value, false);
    if (!text) return "{}";
    std::string s = *text;
    std::erase(s, '\n');
    return s;
}

// ---- the host -----------------------------------------------------------------------------------

std::shared_ptr<PostrelHost> PostrelHost::create(Options options) {
    // Owned by a shared_ptr from the start because loadPlugIns, serveControl and the queue blocks
    // use shared_from_this or weak_from_this, which need one.
    return std::shared_ptr<PostrelHost>(new PostrelHost(std::move(options)));
}

// Two serial queues: bulletin requests, control requests and expiry run on the first, messages to
// the board on the second, so that waiting on the board does not hold up the providers.
PostrelHost::PostrelHost(Options options)
    : options_(std::move(options)),
      queue_(kestros::dispatch::Queue::createSerial("com.quillon.postrel.host")),
      boardQueue_(kestros::dispatch::Queue::createSerial("com.quillon.postrel.host.board")) {}

// The call log is closed here and not in stop(), so lines can still be written between the two.
PostrelHost::~PostrelHost() {
    if (expiryTimer_) expiryTimer_->cancel();
    if (listener_) listener_->invalidate();
    if (logFile_) std::fclose(logFile_);
}

// Steps aside as provider host only if no other host has taken the place since. The timer is
// dropped under m_, as rearmExpiry() uses it there, and the connection under boardMutex_; the two
// locks are taken one after the other here, not nested.
void PostrelHost::stop() {
    if (provider::PSTCurrentDataProviderHost().get() == this) provider::PSTSetDataProviderHost(nullptr);
    {
        std::lock_guard lock(m_);
        if (expiryTimer_) expiryTimer_->cancel();
        expiryTimer_.reset();
        armedFor_.reset();
    }
    if (listener_) listener_->invalidate();
    listener_.reset();
    std::lock_guard lock(boardMutex_);
    if (board_) board_->invalidate();
    board_.reset();
}

// The text is made before the lock is taken, which then covers only opening and writing. A failed
// open leaves logFile_ null, so this line is lost and the next one tries again.
void PostrelHost::log(Dictionary line) {
    line.set("time", Value::real(kestros::time::absoluteTime()));
    const std::string text = jsonLine(std::move(line).freeze()) + "\n";
    std::lock_guard lock(logMutex_);
    if (!logFile_) {
        const fs::path file = kestros::root::path(options_.callLog);
        if (auto made = kestros::root::createDirectories(file.parent_path(), 0700); !made) {
            KESTROS_LOG(kestros::log::kErr, "postrel host: no call log: {}", made.error().localizedDescription());
            return;
        }
        // O_APPEND puts each write at the current end of the file, O_NOFOLLOW refuses a symbolic
        // link as the last path component, and the mode gives a new file to its owner alone.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 || !(logFile_ = ::fdopen(fd, "a"))) {
            // fdopen takes over the descriptor only when it succeeds; on failure it has to be
            // closed here.
            if (fd >= 0) ::close(fd);
            KESTROS_LOG(kestros::log::kErr, "postrel host: cannot open the call log {}", file.string());
            return;
        }
    }
    std::fputs(text.c_str(), logFile_);
    // tail() reads the file by its path, so a line left in the stdio buffer would be missing from
    // its answer.
    std::fflush(logFile_);
}

// Makes the providers without loading them; loadProviders() does that. A bundle or class that
// fails is logged and skipped, and the others go on. The result is the size of made_, so it
// includes providers added earlier by addProvider.
size_t PostrelHost::loadPlugIns() {
    provider::PSTSetDataProviderHost(shared_from_this());
    const fs::path folder = kestros::root::path(options_.plugInFolder);
    std::vector<fs::path> bundles;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; it yields no
    // bundles.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".bundle" && it->is_directory(ec)) bundles.push_back(it->path());
    // Directory order is unspecified. Sorting fixes the order of made_, which decides the order of
    // loading and which provider find() returns when two name the same section.
    std::sort(bundles.begin(), bundles.end());
    if (bundles.empty()) {
        KESTROS_LOG(kestros::log::kNotice, "postrel host: no plug-in bundle in {}", folder.string());
        Dictionary line;
        line.set("event", Value("noPlugIns"));
        line.set("folder", Value(options_.plugInFolder));
        log(std::move(line));
    }
    for (const auto& path : bundles) {
        const std::string name = path.filename().string();
        auto failed = [&](const std::string& what) {
            KESTROS_LOG(kestros::log::kErr, "postrel host: cannot load {}: {}", name, what);
            Dictionary line;
            line.set("event", Value("bundleFailed"));
            line.set("bundle", Value(name));
            line.set("error", Value(what));
            log(std::move(line));
        };
        auto bundle = kestros::bundle::Bundle::open(path);
        if (!bundle) {
            failed(bundle.error().localizedDescription());
            continue;
        }
        if (!(*bundle)->isLoaded())
            if (auto loaded = (*bundle)->load(); !loaded) {
                failed(loaded.error().localizedDescription());
                continue;
            }
        auto classes = (*bundle)->objectForInfoDictionaryKey(kDataProviderClassesKey);
        if (!classes || !classes->isArray()) {
            failed(std::string("no \"") + kDataProviderClassesKey + "\" list");
            continue;
        }
        // As the server names a section whose provider gives no name: by its bundle.
        std::string bundleName;
        // The display name is preferred; an empty or non-string value falls through to the next
        // key, and with neither the name stays empty.
        for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
            auto v = (*bundle)->objectForInfoDictionaryKey(key);
            if (v && v->isString() && !v->stringValue().empty()) {
                bundleName = v->stringValue();
                break;
            }
        }
        for (const auto& c : classes->elements()) {
            if (!c.isString()) continue;
            const std::string& className = c.stringValue();
            // A name the registry cannot turn into a data provider costs only that entry; the rest
            // of the list is still tried.
            auto made = kestros::ClassRegistry::shared().create<provider::PSTDataProvider>(className);
            Dictionary line;
            line.set("bundle", Value(name));
            line.set("class", Value(className));
            if (!made) {
                KESTROS_LOG(kestros::log::kErr, "postrel host: {} names {}, which is no data provider class", name, className);
                line.set("event", Value("providerMissing"));
                log(std::move(line));
                continue;
            }
            const std::string section = made->sectionIdentifier();
            KESTROS_LOG(kestros::log::kInfo, "postrel host: made {} for section {}", className, section);
            line.set("event", Value("providerMade"));
            line.set("sectionID", Value(section));
            log(std::move(line));
            // The section identifier is read once and kept; lookups such as find() compare with
            // this copy and do not ask the provider again.
            made_.push_back({className, section, made, {}, bundleName});
        }
    }
    return made_.size();
}

// The provider's own name wins, then its bundle's. A provider added by addProvider has no bundle
// name, so the result can be empty. Since this calls into the provider, the callers ask before
// they take m_.
std::string PostrelHost::sectionDisplayNameOf(provider::PSTDataProvider& provider) {
    std::string name = provider.sectionDisplayName();
    if (!name.empty()) return name;
    // made_ is complete before any provider runs (as in nameOf).
    for (const auto& m : made_)
        if (m.provider.get() == &provider) return m.bundleDisplayName;
    return {};
}

void PostrelHost::addProvider(std::string className, provider::PSTDataProviderPtr provider) {
    if (!provider) return;
    if (provider::PSTCurrentDataProviderHost().get() != this) provider::PSTSetDataProviderHost(shared_from_this());
    // Asked before the push below moves the pointer away.
    const std::string section = provider->sectionIdentifier();
    made_.push_back({std::move(className), section, std::move(provider), {}, {}});
}

// Loads every provider and settles its section info before the second loop asks for bulletins.
// made_ must not grow once requests run: requestBulletins and takenOff hold pointers into the
// vector across calls to providers, and a reallocation would leave them dangling.
void PostrelHost::loadProviders() {
    for (auto& m : made_) {
        m.provider->dataProviderDidLoad();
        Dictionary line;
        line.set("event", Value("providerLoaded"));
        line.set("class", Value(m.className));
        line.set("sectionID", Value(m.sectionID));
        log(std::move(line));
        Dictionary settings;
        settings.set("event", Value("sectionSettings"));
        settings.set("class", Value(m.className));
        settings.set("settings", sectionSettings(*m.provider));
        log(std::move(settings));
        settleSectionInfo(m);
    }
    for (const auto& m : made_) scheduleRequest(m.provider.get());
}

// Decides by version whether the stored section info or the provider's stays. With version 2
// stored and 3 from the provider, migrateSectionInfo gets both and the result is written; with 3
// stored, the file is left alone; with nothing stored, the provider's info is written as it is. A
// section without info or identifier gets no entry.
void PostrelHost::settleSectionInfo(Made& m) {
    auto info = m.provider->defaultSectionInfo();
    if (!info || m.sectionID.empty()) return;
    // A copy, since subsections may be added below and the migration may change it, while the
    // provider's own object must keep its defaults.
    info = info->copy();
    if (info->subsections.empty())
        for (const auto& sub : m.provider->defaultSubsectionInfos())
            if (sub) info->subsections.push_back(sub->copy());
    const fs::path file = kestros::root::path(options_.sectionInfo);
    // A missing or unreadable file counts as an empty dictionary. The other sections' entries read
    // here are written back below, as the whole file is replaced.
    Value all = Value::dictionary({});
    if (auto read = kestros::plist::readFile(file); read && read->isDictionary()) all = *read;
    provider::PSTSectionInfoPtr stored;
    if (const Value* v = all.get(m.sectionID)) stored = sectionInfoFromDictionary(*v);
    if (stored && stored->version >= info->version) return;  // the wearer's settings stay
    if (stored) {
        // The return value is only logged. The info is written whether or not the provider reports
        // a change, so that the new version is stored and the migration does not run again at the
        // next load.
        const bool changed = m.provider->migrateSectionInfo(info, stored);
        Dictionary line;
        line.set("event", Value("sectionInfoMigrated"));
        line.set("class", Value(m.className));
        line.set("sectionID", Value(m.sectionID));
        line.set("fromVersion", Value::integer(stored->version));
        line.set("toVersion", Value::integer(info->version));
        line.set("changed", Value(changed));
        line.set("sectionInfo", sectionInfoDictionary(*info));
        log(std::move(line));
    }
    Dictionary out(all);
    out.set(m.sectionID, sectionInfoDictionary(*info));
    if (auto made = kestros::root::createDirectories(file.parent_path(), 0700); !made) return;
    if (auto written = kestros::plist::writeFile(file, std::move(out).freeze(), kestros::plist::Format::Xml); !written)
        KESTROS_LOG(kestros::log::kErr, "postrel host: cannot keep the section info of {}: {}", m.sectionID,
                    written.error().localizedDescription());
}

// Collapses repeated wishes into one: while p is in requestPending_, further calls return at once.
// The block holds the host weakly, so a waiting request does not keep it alive.
void PostrelHost::scheduleRequest(const provider::PSTDataProvider* p) {
    {
        std::lock_guard lock(m_);
        if (!requestPending_.insert(p).second) return;
    }
    std::weak_ptr<PostrelHost> weak = weak_from_this();
    queue_->async([weak, p] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard lock(self->m_);
            // Taken out before the request starts, not after, so that an invalidation arriving
            // while the provider is answering queues another round instead of being lost.
            self->requestPending_.erase(p);
        }
        self->requestBulletins(p);
    });
}

void PostrelHost::requestBulletins(const provider::PSTDataProvider* p) {
    // The pointer serves only as a key until it is found among the providers made; one that is not
    // there is dropped without being dereferenced. The provider is then called without m_, since
    // it may call back into dataProviderCall, which takes that lock.
    Made* m = nullptr;
    for (auto& made : made_)
        if (made.provider.get() == p) m = &made;
    if (!m) return;
    // As the server asks: the notification list first, then the list and alert destinations, the
    // today view and the future view. What an answer holds is shown; it does not alert.
    std::vector<std::pair<PSTBulletinRequestPtr, uint64_t>> answered;
    // Keeps each bulletin object once, by address, with the destinations of the first answer that
    // held it. One returned for the notification list and again for the today view stays with the
    // notification list.
    auto take = [&](const std::optional<provider::PSTBulletinSet>& set, uint64_t destinations) {
        if (!set) return;
        for (const auto& r : *set)
            if (r && std::none_of(answered.begin(), answered.end(), [&](const auto& a) { return a.first == r; }))
                answered.emplace_back(r, destinations);
    };
    take(m->provider->bulletinsFilteredBy(0, 100, m->lastCleared), provider::kPSTPublisherDestinationNotificationCenter);
    auto parameters = [&](uint64_t destinations) {
        auto params = std::make_shared<provider::PSTBulletinRequestParameters>();
        params->publisherDestination = destinations;
        params->maximumCount = 100;
        params->enabledSectionIDs.insert(m->sectionID);
        for (const auto& info : m->provider->defaultSubsectionInfos())
            if (info) params->enabledSectionIDs.insert(info->subsectionID);
        return params;
    };
    // Asked with 0x4E (78, the default of a control request) but recorded under the notification
    // center alone, which decides the feed forward() picks.
    take(m->provider->bulletinsWithRequestParameters(parameters(0x4E), m->lastCleared),
         provider::kPSTPublisherDestinationNotificationCenter);
    for (uint64_t view : {provider::kPSTPublisherDestinationToday, provider::kPSTPublisherDestinationFuture})
        take(m->provider->bulletinsWithRequestParameters(parameters(view), m->lastCleared), view);

    // The host keeps copies, so a provider that later edits its own object does not alter what is
    // held or compared. The destinations are keyed by the copy's address because the added
    // bulletins are looked up by that address below.
    std::vector<PSTBulletinRequestPtr> copies;
    std::map<const PSTBulletinRequest*, uint64_t> destinationsOf;
    for (const auto& [r, destinations] : answered) {
        copies.push_back(r->copy());
        destinationsOf[copies.back().get()] = destinations;
    }
    const std::string displayName = sectionDisplayNameOf(*m->provider);
    provider::PSTHeldBulletins::AnswerChange change;
    std::vector<PSTBulletinRequestPtr> changed;
    {
        // held_ and posted_ change under one hold of the lock, so another thread cannot see a
        // bulletin that is held but not yet recorded as posted.
        std::lock_guard lock(m_);
        change = held_.replaceAnswered(p, copies);
        // No provider made this call: forward() needs a function to tell a withdrawal from a
        // modification, and with this one each bulletin in the list that went to a feed is
        // withdrawn from it.
        PSTDataProviderCall gone;
        gone.function = PSTDataProviderFunction::WithdrawBulletinsWithRecordID;
        forward(gone, change.off);
        for (const auto& r : change.added) {
            PSTDataProviderCall shown;
            shown.function = PSTDataProviderFunction::AddBulletinForDestinations;
            shown.bulletin = r;
            shown.destinations = destinationsOf[r.get()];
            forward(shown, {}, displayName);
        }
        // A bulletin answered again: the board hears of it only when what it shows changed, and
        // only on the feed it went to (one of the views only stays here).
        for (const auto& [before, after] : change.replaced) {
            auto it = posted_.find(before.get());
            // Both versions are rendered with the same identifier and section name, so a
            // difference can come only from the bulletin. Feed 0 marks one that was not sent to
            // the board.
            const bool shownChanged = it != posted_.end() && it->second.feed != 0 &&
                                      boardDictionary(*before, it->second.bulletinID, displayName) !=
                                          boardDictionary(*after, it->second.bulletinID, displayName);
            if (shownChanged) {
                PSTDataProviderCall modified;
                modified.function = PSTDataProviderFunction::ModifyBulletin;
                modified.bulletin = after;
                forward(modified, {before}, displayName);
                changed.push_back(after);
            } else if (it != posted_.end()) {
                // Nothing visible changed, but posted_ is keyed by object address and the held
                // object is now the new copy. The entry moves over with its board identifier, or a
                // later response or withdrawal would not find it. It is copied first because erase
                // invalidates the iterator.
                const Posted kept = it->second;
                posted_.erase(it);
                posted_[after.get()] = kept;
            }
        }
        rearmExpiry();
    }
    const auto& off = change.off;
    const auto& added = change.added;
    auto ids = [](const std::vector<PSTBulletinRequestPtr>& v) {
        std::vector<Value> out;
        for (const auto& r : v) out.emplace_back(r->publisherBulletinID.empty() ? r->recordID : r->publisherBulletinID);
        return Value::array(std::move(out));
    };
    Dictionary line;
    line.set("event", Value("bulletinsAnswered"));
    line.set("provider", Value(m->className));
    line.set("sectionID", Value(m->sectionID));
    // Counts distinct objects after take() removed repeats, so it can be less than the sum of the
    // four answers.
    line.set("answered", Value::integer(uint64_t(answered.size())));
    line.set("held", ids(added));
    line.set("off", ids(off));
    line.set("changed", ids(changed));
    log(std::move(line));
}

std::vector<PostrelHost::Made> PostrelHost::providers() const { return made_; }

std::vector<PSTBulletinRequestPtr> PostrelHost::heldBulletins() const {
    // The list is made under the lock, and callers walk it and perform actions after m_ is
    // released; an entry may meanwhile have left the held list.
    std::lock_guard lock(m_);
    return held_.bulletins();
}

// A provider not in made_ is asked for its class name, for which the cast is needed. Null gives an
// empty name.
std::string PostrelHost::nameOf(const provider::PSTDataProvider* p) const {
    for (const auto& m : made_)
        if (m.provider.get() == p) return m.className;
    return p ? const_cast<provider::PSTDataProvider*>(p)->className() : std::string();
}

// Entry point for what providers do. The log line is built first, the change is applied under m_,
// and the line is written after the lock is released. An invalidation then schedules a new
// request, which also has to wait for the unlock because scheduleRequest takes m_ itself.
void PostrelHost::dataProviderCall(provider::PSTDataProvider& provider, PSTDataProviderCall call) {
    Dictionary line;
    line.set("function", Value(provider::PSTDataProviderFunctionName(call.function)));
    line.set("provider", Value(nameOf(&provider)));
    line.set("sectionID", Value(call.sectionID));
    switch (call.function) {
        case PSTDataProviderFunction::AddBulletin: line.set("allDestinations", Value(call.allDestinations)); break;
        case PSTDataProviderFunction::AddBulletinForDestinations:
            line.set("destinations", Value::integer(call.destinations));
            break;
        case PSTDataProviderFunction::WithdrawBulletinsWithRecordID: line.set("recordID", Value(call.recordID)); break;
        case PSTDataProviderFunction::WithdrawBulletinWithPublisherBulletinID:
            line.set("publisherBulletinID", Value(call.publisherBulletinID));
            break;
        case PSTDataProviderFunction::SetApplicationBadge: line.set("badge", Value::integer(call.badge)); break;
        default: break;
    }
    // Rendered before apply(), so the log shows the bulletin as the provider sent it.
    if (call.bulletin) line.set("bulletin", bulletinDictionary(*call.bulletin));
    std::vector<PSTBulletinRequestPtr> off;
    const std::string displayName = call.bulletin ? sectionDisplayNameOf(provider) : std::string();
    if (!displayName.empty()) line.set("sectionDisplayName", Value(displayName));
    const bool invalidated = call.function == PSTDataProviderFunction::InvalidateBulletins;
    {
        std::lock_guard lock(m_);
        // apply() returns the bulletins the call took off or replaced. forward() must get that
        // list in the same hold of m_, because it finds the board identifiers of the old objects
        // in posted_ and queues its messages in the order of the changes.
        off = held_.apply(call);
        forward(call, off, displayName);
        rearmExpiry();
    }
    log(std::move(line));
    // The server drops what it asked for and asks again.
    if (invalidated) scheduleRequest(&provider);
}

// Under m_.
void PostrelHost::forward(const PSTDataProviderCall& call, const std::vector<PSTBulletinRequestPtr>& off,
                          const std::string& sectionDisplayName) {
    // What goes to the board is fixed here as plain dictionaries, so the sending block needs
    // neither m_ nor the bulletins, which may have changed or gone by the time it runs.
    struct Send {
        enum { Publish, Modify, Withdraw } what;
        Value dictionary;
        uint64_t feed;
    };
    std::vector<Send> sends;
    // Feed of the version being replaced, so a modification reaches the board where the old one
    // was shown. It stays 0 when no posted version is found.
    uint64_t replacedFeed = 0;
    for (const auto& r : off) {
        auto it = posted_.find(r.get());
        if (it == posted_.end()) continue;
        replacedFeed = it->second.feed;
        // A modification replaces the posted version on the board by its match identifier.
        if (call.function != PSTDataProviderFunction::ModifyBulletin && it->second.feed != 0)
            sends.push_back({Send::Withdraw, boardDictionary(*r, it->second.bulletinID), it->second.feed});
        posted_.erase(it);
    }
    // The two withdrawals post nothing, even if the call carries a bulletin.
    if (call.bulletin && call.function != PSTDataProviderFunction::WithdrawBulletinsWithRecordID &&
        call.function != PSTDataProviderFunction::WithdrawBulletinWithPublisherBulletinID) {
        uint64_t destinations = 0;
        switch (call.function) {
            case PSTDataProviderFunction::AddBulletin:
                destinations = call.allDestinations ? 0x4E : provider::kPSTPublisherDestinationNotificationCenter;
                break;
            case PSTDataProviderFunction::AddBulletinForDestinations: destinations = call.destinations; break;
            case PSTDataProviderFunction::AddBulletinToLockScreen:
                destinations = provider::kPSTPublisherDestinationLockScreen;
                break;
            default: break;
        }
        // A modification does not choose its destinations: it follows the replaced feed, or takes
        // the feed for destinations 2 if there is none. The other calls map their destinations to
        // a feed.
        uint64_t feed = call.function == PSTDataProviderFunction::ModifyBulletin
                            ? (replacedFeed ? replacedFeed : kestros::postrel::PSTFeedForPublisherDestinations(2))
                            : kestros::postrel::PSTFeedForPublisherDestinations(destinations);
        // Each posting gets a new identifier: with versions_ at 4, a bulletin "p1" becomes "p1#5".
        // A late answer from the board to an earlier version then matches nothing in respond() and
        // cannot act on the newer one.
        Posted p{versionKey(*call.bulletin) + "#" + std::to_string(++versions_), feed};
        // Without a feed or a section the board gets nothing, and feed 0 is recorded so that a
        // later withdrawal of this bulletin is not sent either.
        if (feed != 0 && !call.bulletin->sectionID.empty())
            sends.push_back({call.function == PSTDataProviderFunction::ModifyBulletin ? Send::Modify : Send::Publish,
                             boardDictionary(*call.bulletin, p.bulletinID, sectionDisplayName), feed});
        else
            p.feed = 0;
        posted_[call.bulletin.get()] = p;
    }
    // posted_ is already up to date here, so the bookkeeping is the same with forwarding turned
    // off.
    if (sends.empty() || !options_.forwardToBoard) return;
    std::weak_ptr<PostrelHost> weak = weak_from_this();
    // Queued while the caller holds m_: on a serial queue this keeps the messages in the order of
    // the changes. The sending itself runs later without m_, as it may have to open a connection.
    boardQueue_->async([weak, sends = std::move(sends)] {
        auto self = weak.lock();
        if (!self) return;
        auto board = self->board();
        // With no connection this batch is dropped; it is not queued again.
        if (!board) return;
        auto proxy = board->remoteObjectProxyWithErrorHandler<Board>([weak](const kestros::Error& e) {
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->boardMutex_);
            // Logged once for each connection: board() clears the flag when it makes a new one,
            // and several messages of a batch may fail together.
            if (!self->boardMissingLogged_)
                KESTROS_LOG(kestros::log::kNotice, "postrel host: the bulletin board does not answer ({}); bulletins stay here",
                            e.localizedDescription());
            self->boardMissingLogged_ = true;
            if (self->board_) self->board_->invalidate();
            self->board_.reset();
        });
        for (const auto& s : sends) {
            if (s.what == Send::Publish) proxy.call<&Board::publishBulletin>(s.dictionary, s.feed);
            else if (s.what == Send::Modify) proxy.call<&Board::modifyBulletin>(s.dictionary, s.feed);
            else proxy.call<&Board::withdrawBulletin>(s.dictionary, s.feed);
        }
    });
}

namespace {

// What the host exports on its board connection: the wearer's answers to what it published.
// Both come from another process: read strictly, then handled on the host's queue.
class BoardPeer final : public kestros::postrel::PSTBoardPublisherExportedInterface {
public:
    // Weak, because the host owns the connection and the connection owns this object; a strong
    // pointer would close a cycle.
    explicit BoardPeer(std::weak_ptr<PostrelHost> host) : host_(std::move(host)) {}
    void didReceiveResponse(Value dictionary) override {
        auto response = kestros::postrel::responseFromDictionary(dictionary);
        if (!response) {
            KESTROS_LOG(kestros::log::kNotice, "postrel host: refused a response from the board: {}",
                        response.error().localizedDescription());
            return;
        }
        auto host = host_.lock();
        if (!host) return;
        // The strong pointer in the block keeps the host alive until the response is handled. The
        // host's queue also puts it in order with control requests and expiry.
        host->queue()->async([host, r = std::move(*response)] { host->respond(r); });
    }
    void bulletinsTakenOff(std::vector<std::string> ids) override {
        // A list that fails the check is dropped whole, and only its length is logged.
        if (!kestros::postrel::PSTValidTakenOffBulletinIDs(ids)) {
            KESTROS_LOG(kestros::log::kNotice, "postrel host: refused a list of {} taken-off bulletins from the board", ids.size());
            return;
        }
        auto host = host_.lock();
        if (!host) return;
        host->queue()->async([host, ids = std::move(ids)] { host->takenOff(ids); });
    }

private:
    std::weak_ptr<PostrelHost> host_;
};

}  // namespace

std::shared_ptr<kestros::qpc::ObjectConnection> PostrelHost::board() {
    // Opened on first use and kept until an error, an interruption or an invalidation drops it;
    // the next batch then opens a new one.
    std::lock_guard lock(boardMutex_);
    if (board_) return board_;
    auto c = kestros::qpc::ObjectConnection::toService(kestros::postrel::kPSTBoardServiceName);
    if (!c) return nullptr;
    c->setRemoteObjectInterface(kestros::postrel::PSTBoardServiceInterface());
    std::weak_ptr<PostrelHost> weak = weak_from_this();
    c->setExportedInterface(kestros::postrel::PSTBoardPublisherInterface());
    c->setExportedObject<kestros::postrel::PSTBoardPublisherExportedInterface>(std::make_shared<BoardPeer>(weak));
    // The handlers are stored in the connection, so a strong pointer to it there would keep it
    // alive through itself.
    std::weak_ptr<kestros::qpc::ObjectConnection> weakC = c;
    auto drop = [weak, weakC] {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->boardMutex_);
        // A late handler of an old connection must not drop its successor, so the pointer is
        // cleared only if it is still the one this handler belongs to.
        if (self->board_ && self->board_ == weakC.lock()) self->board_.reset();
    };
    c->setInterruptionHandler(drop);
    c->setInvalidationHandler(drop);
    // Interfaces, exported object and handlers are in place before this, since messages can arrive
    // as soon as the connection runs.
    c->resume();
    board_ = c;
    if (boardMissingLogged_) KESTROS_LOG(kestros::log::kInfo, "postrel host: trying the bulletin board again");
    boardMissingLogged_ = false;
    return c;
}

// Under m_.
void PostrelHost::rearmExpiry() {
    // One timer serves all held bulletins, set for the earliest expiration. armedFor_ remembers
    // that date, so a change that leaves the earliest one alone does not touch the timer.
    auto earliest = held_.earliestExpiration();
    if (earliest == armedFor_) return;
    armedFor_ = earliest;
    if (!earliest) {
        // The timer is kept but parked, so the next expiration can reuse it.
        if (expiryTimer_) expiryTimer_->setTimer(kestros::dispatch::TimerSource::kNever);
        return;
    }
    if (!expiryTimer_) {
        // Fires on queue_, so expiry does not overlap a control request or a bulletin request
        // there. The weak pointer keeps the timer, which the host owns, from owning the host.
        expiryTimer_ = kestros::dispatch::TimerSource::create(queue_);
        std::weak_ptr<PostrelHost> weak = weak_from_this();
        expiryTimer_->setHandler([weak] {
            if (auto self = weak.lock()) self->expireDue();
        });
        expiryTimer_->resume();
    }
    // A date already past becomes a delay of 0: due at 500 with the time at 620 gives -120,
    // clamped to 0, and the timer is due at once. The upper end, 100 years of 365 days, holds a
    // very distant date to a bounded delay.
    const double in = std::clamp(*earliest - kestros::time::absoluteTime(), 0.0, 100.0 * 365 * 86400);
    // A wall timer, so that moving the host's clock on brings the expiry nearer; a delay on
    // monotonic time would ignore the move.
    expiryTimer_->setWallTimer(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(in)));
}

// Runs from the timer and directly from the sleep command. The due bulletins leave held_ under the
// lock; their expire actions are performed after it is released, since they are provider code that
// may call back into the host.
void PostrelHost::expireDue() {
    std::vector<std::pair<const provider::PSTDataProvider*, PSTBulletinRequestPtr>> due;
    {
        std::lock_guard lock(m_);
        due = held_.expiredAt(kestros::time::absoluteTime());
        std::vector<PSTBulletinRequestPtr> off;
        for (const auto& [p, r] : due) {
            held_.remove(r);
            off.push_back(r);
        }
        // Off the board as a withdrawal is.
        PSTDataProviderCall none;
        none.function = PSTDataProviderFunction::WithdrawBulletinsWithRecordID;
        forward(none, off);
        // Makes rearmExpiry() set the timer again. A timer that fired slightly early finds nothing
        // due and the same earliest date, and the comparison there would otherwise leave it
        // unarmed.
        armedFor_.reset();
        rearmExpiry();
    }
    for (const auto& [p, r] : due) {
        Dictionary line;
        line.set("event", Value("expired"));
        line.set("provider", Value(nameOf(p)));
        line.set("sectionID", Value(r->sectionID));
        line.set("publisherBulletinID", Value(r->publisherBulletinID));
        line.set("recordID", Value(r->recordID));
        line.set("hasExpireAction", Value(bool(r->expireAction)));
        log(std::move(line));
        if (r->expireAction) r->expireAction->perform();
    }
}

// ---- control --------------------------------------------------------------------------------------

namespace {

class ControlService final : public ControlInterface {
public:
    explicit ControlService(std::weak_ptr<PostrelHost> host) : host_(std::move(host)) {}
    void perform(Value request, std::function<void(Value)> reply) override {
        // Parsed before the move to the host's queue, so a malformed request is answered at once
        // and the queue sees only checked ones.
        auto parsed = ControlRequest::from(request);
        if (!parsed) {
            KESTROS_LOG(kestros::log::kNotice, "postrel host: refused a control request: {}",
                        parsed.error().localizedDescription());
            if (reply) reply(controlError(parsed.error().localizedDescription()));
            return;
        }
        auto host = host_.lock();
        if (!host) {
            if (reply) reply(controlError("the host is stopping"));
            return;
        }
        // The strong pointer keeps the host alive until the reply is sent. The queue also handles
        // expiry and the board's answers, so perform() does not overlap them.
        host->queue()->async([host, r = *parsed, reply = std::move(reply)] {
            Value answer = host->perform(r);
            if (reply) reply(std::move(answer));
        });
    }

private:
    std::weak_ptr<PostrelHost> host_;
};

}  // namespace

bool PostrelHost::serveControl() {
    listener_ = kestros::qpc::ObjectListener::forService(kControlServiceName);
    if (!listener_) {
        KESTROS_LOG(kestros::log::kErr, "postrel host: {} is served already", kControlServiceName);
        return false;
    }
    // Set before resume, so that no client can connect while there is nobody to check its
    // entitlement. The listener gets a weak pointer because the host owns the listener.
    listener_->setDelegate(std::weak_ptr<kestros::qpc::ListenerDelegate>(shared_from_this()));
    listener_->resume();
    return true;
}

bool PostrelHost::shouldAcceptNewConnection(kestros::qpc::ObjectListener&, const kestros::qpc::ObjectConnection::Ptr& c) {
    // Checked before anything is exported to the peer, so one without the entitlement does not
    // reach perform().
    if (!kestros::qpc::hasEntitlement(*c, kControlServiceName)) {
        KESTROS_LOG(kestros::log::kNotice, "postrel host: refused pid {}: it lacks the {} entitlement", c->processIdentifier(),
                    kControlServiceName);
        return false;
    }
    c->setExportedInterface(controlInterface());
    c->setExportedObject<ControlInterface>(std::make_shared<ControlService>(weak_from_this()));
    c->resume();
    return true;
}

// Returns the first match in made_ order, or null, also when no section is given. The pointer
// stays valid only while made_ does not grow.
PostrelHost::Made* PostrelHost::find(const std::optional<std::string>& sectionID) {
    for (auto& m : made_)
        if (sectionID && m.sectionID == *sectionID) return &m;
    return nullptr;
}

// Runs on queue_, where ControlService puts it. Each case returns its own answer; the error after
// the switch covers a value outside the enumeration.
Value PostrelHost::perform(const ControlRequest& r) {
    using Command = ControlRequest::Command;
    switch (r.command) {
        case Command::Providers: {
            std::vector<std::string> lines;
            for (const auto& m : made_)
                lines.push_back(jsonLine(Value::dictionary({{"class", Value(m.className)},
                                                            {"sectionID", Value(m.sectionID)},
                                                            {"universalSectionID", Value(m.provider->universalSectionIdentifier())}})));
            return controlAnswer(std::move(lines));
        }
        case Command::Bulletins: return bulletins(r);
        case Command::Held: {
            std::vector<std::string> lines;
            for (const auto& b : heldBulletins())
                if (!r.sectionID || b->sectionID == *r.sectionID) lines.push_back(jsonLine(bulletinDictionary(*b)));
            return controlAnswer(std::move(lines));
        }
        case Command::Tap: return tap(r);
        case Command::Clear: return clear(r);
        case Command::Message: return message(r);
        case Command::Settings: {
            Made* m = find(r.sectionID);
            if (!m) return controlError("no provider of section " + r.sectionID.value_or(""));
            return controlAnswer({jsonLine(sectionSettings(*m->provider))});
        }
        case Command::Sleep: {
            // The movable clock is optional, and a host made without one refuses to sleep.
            if (!options_.clock) return controlError("this host's clock does not move");
            if (!options_.clock->advance(r.seconds)) return controlError("the clock cannot move that far");
            Dictionary line;
            line.set("event", Value("slept"));
            line.set("seconds", Value::real(r.seconds));
            line.set("offset", Value::real(options_.clock->offsetSeconds()));
            log(std::move(line));
            // The dispatch timers look at the wall clock again when one of theirs comes due: wall
            // timers the move passed fire now.
            queue_->after(std::chrono::nanoseconds(1), [] {});
            // Called here as well as by the timer, so the bulletins the move has expired are gone
            // before the answer is sent.
            expireDue();
            // After an earlier move of 60 s, a sleep of 3600 reads "clock moved on by 3600.000 s
            // (offset 3660.000 s)", followed by the new absolute time.
            char text[160];
            std::snprintf(text, sizeof text, "clock moved on by %.3f s (offset %.3f s), now %.3f", r.seconds,
                          options_.clock->offsetSeconds(), kestros::time::absoluteTime());
            return controlAnswer({text});
        }
        case Command::Log: return tail(r.lines);
    }
    return controlError("unknown command");
}

// Asks the provider and only shows the answer: the host changes neither the held list nor the
// board for it, unlike in requestBulletins. The last cleared information is not handed over, so a
// provider that filters by it may answer with more.
Value PostrelHost::bulletins(const ControlRequest& r) {
    Made* m = find(r.sectionID);
    if (!m) return controlError("no provider of section " + r.sectionID.value_or(""));
    auto parameters = std::make_shared<provider::PSTBulletinRequestParameters>();
    parameters->publisherDestination = r.destinations;
    parameters->maximumCount = r.maximumCount;
    // Every section and subsection of the provider counts as enabled.
    parameters->enabledSectionIDs.insert(m->sectionID);
    for (const auto& info : m->provider->defaultSubsectionInfos())
        if (info) parameters->enabledSectionIDs.insert(info->subsectionID);
    // Held bulletins may name subsections that the provider's default infos do not, so theirs are
    // added too.
    for (const auto& b : heldBulletins())
        if (b->sectionID == m->sectionID) parameters->enabledSectionIDs.insert(b->subsectionIDs.begin(), b->subsectionIDs.end());
    auto answer = m->provider->bulletinsWithRequestParameters(parameters, Value());
    Dictionary line;
    line.set("event", Value("bulletinsRequested"));
    line.set("provider", Value(m->className));
    line.set("sectionID", Value(m->sectionID));
    line.set("destinations", Value::integer(r.destinations));
    line.set("maximumCount", Value::integer(r.maximumCount));
    // No answer is logged as an empty value, which keeps it apart from an answer of 0 bulletins.
    line.set("answered", answer ? Value::integer(uint64_t(answer->size())) : Value());
    log(std::move(line));
    std::vector<std::string> lines;
    if (answer)
        for (const auto& b : *answer)
            if (b) lines.push_back(jsonLine(bulletinDictionary(*b)));
    return controlAnswer(std::move(lines));
}

Value PostrelHost::tap(const ControlRequest& r) {
    PSTBulletinRequestPtr bulletin;
    // Walks the list returned by heldBulletins(), so m_ is free when the action runs below.
    for (const auto& b : heldBulletins()) {
        if (r.sectionID && b->sectionID != *r.sectionID) continue;
        if (r.latest) {
            bulletin = b;  // the last one held wins
        } else if ((r.publisherBulletinID && b->publisherBulletinID == *r.publisherBulletinID) ||
                   (r.recordID && b->recordID == *r.recordID)) {
            bulletin = b;
            break;
        }
    }
    // Used only in the error messages: "of " and the section for a latest tap, otherwise the
    // identifier given.
    const std::string which =
        r.latest ? "of " + r.sectionID.value_or("") : r.publisherBulletinID.value_or(r.recordID.value_or(""));
    if (!bulletin) return controlError("no bulletin " + which + " is held");
    auto action = bulletin->actionWithIdentifier(r.actionIdentifier);
    if (!action) return controlError("bulletin " + which + " has no action " + r.actionIdentifier);
    Dictionary line;
    line.set("event", Value("tapped"));
    line.set("sectionID", Value(bulletin->sectionID));
    line.set("publisherBulletinID", Value(bulletin->publisherBulletinID));
    line.set("recordID", Value(bulletin->recordID));
    line.set("actionIdentifier", Value(r.actionIdentifier));
    line.set("hasCallblock", Value(action->hasCallblock()));
    // Logged before the action runs, so the lines of calls the provider makes during it follow the
    // tap that caused them.
    log(std::move(line));
    action->perform();
    return controlAnswer({"tapped " + r.actionIdentifier + " of " + bulletin->publisherBulletinID});
}

Value PostrelHost::clear(const ControlRequest& r) {
    Made* m = find(r.sectionID);
    if (!m) return controlError("no provider of section " + r.sectionID.value_or(""));
    provider::PSTBulletinSet cleared;
    {
        std::lock_guard lock(m_);
        for (const auto& b : held_.bulletins(m->provider.get())) {
            // Named records go even when they are not clearable; without a list only the clearable
            // ones go. With A clearable and B not, no list clears A, a list of B clears B, and an
            // empty list clears nothing and ends in the error below.
            const bool named = r.recordIDs ? std::find(r.recordIDs->begin(), r.recordIDs->end(), b->recordID) != r.recordIDs->end()
                                           : b->clearable;
            if (named) cleared.push_back(b);
        }
        // Off the list first, as the wearer's clearing takes them; then the provider hears of it.
        for (const auto& b : cleared) held_.remove(b);
        // A withdrawal made up by the host, as in requestBulletins, so that the board drops these
        // bulletins too.
        PSTDataProviderCall gone;
        gone.function = PSTDataProviderFunction::WithdrawBulletinsWithRecordID;
        forward(gone, cleared);
        rearmExpiry();
    }
    if (cleared.empty()) return controlError("nothing of " + m->sectionID + " to clear");
    handCleared(*m, cleared, "control");
    return controlAnswer({"cleared " + std::to_string(cleared.size()) + " bulletin(s) of " + m->sectionID});
}

// Lets the provider combine the cleared bulletins with its previous cleared information. The
// result is kept and passed to the next requestBulletins, where the provider can use it to leave
// them out. Called without m_, as the provider may call back into the host.
void PostrelHost::handCleared(Made& m, const provider::PSTBulletinSet& cleared, const char* by) {
    m.lastCleared = m.provider->clearedInfoForBulletins(cleared, m.lastCleared);
    std::vector<Value> ids;
    for (const auto& b : cleared) ids.emplace_back(b->recordID);
    Dictionary line;
    line.set("event", Value("cleared"));
    line.set("by", Value(by));
    line.set("provider", Value(m.className));
    line.set("sectionID", Value(m.sectionID));
    line.set("recordIDs", Value::array(std::move(ids)));
    line.set("clearedInfo", forLog(m.lastCleared));
    log(std::move(line));
}

void PostrelHost::respond(const kestros::postrel::PSTResponse& response) {
    PSTBulletinRequestPtr bulletin;
    {
        std::lock_guard lock(m_);
        // Finds the held bulletin whose current posting has this identifier. A response to a
        // version since replaced or withdrawn carries an older identifier and is dropped below.
        for (const auto& b : held_.bulletins()) {
            auto it = posted_.find(b.get());
            if (it != posted_.end() && it->second.bulletinID == response.bulletinID) {
                bulletin = b;
                break;
            }
        }
    }
    if (!bulletin) {
        KESTROS_LOG(kestros::log::kNotice, "postrel host: the board's response to {} finds no held bulletin; dropped",
                    response.bulletinID);
        return;
    }
    // An action the shell names; else the one of the kind it answered.
    provider::PSTActionPtr action;
    // A named action does not fall back to the kind: an identifier the bulletin lacks leaves the
    // action null, which is logged and performs nothing.
    if (!response.actionID.empty()) action = bulletin->actionWithIdentifier(response.actionID);
    else if (response.actionType == kestros::postrel::kPSTBulletinActionTypeDefault) action = bulletin->defaultAction;
    else if (response.actionType == kestros::postrel::kPSTBulletinActionTypeAcknowledge) action = bulletin->acknowledgeAction;
    else if (response.actionType == kestros::postrel::kPSTBulletinActionTypeDismiss) action = bulletin->dismissAction;
    Dictionary line;
    line.set("event", Value("responded"));
    line.set("sectionID", Value(bulletin->sectionID));
    line.set("publisherBulletinID", Value(bulletin->publisherBulletinID));
    line.set("recordID", Value(bulletin->recordID));
    line.set("actionIdentifier", Value(response.actionID));
    line.set("actionType", Value::integer(response.actionType));
    line.set("activated", Value(response.activated));
    line.set("hasAction", Value(bool(action)));
    // Logged before the missing action is tested, so responses that do nothing are on record too,
    // with hasAction false.
    log(std::move(line));
    if (!action) {
        KESTROS_LOG(kestros::log::kNotice, "postrel host: bulletin {} has no action for the board's response (type {})",
                    response.bulletinID, response.actionType);
        return;
    }
    action->perform();
}

void PostrelHost::takenOff(const std::vector<std::string>& bulletinIDs) {
    const std::set<std::string> ids(bulletinIDs.begin(), bulletinIDs.end());
    // Collected first and handed to the providers once m_ is released, since handCleared calls
    // their code.
    std::vector<std::pair<Made*, provider::PSTBulletinSet>> cleared;
    {
        std::lock_guard lock(m_);
        for (auto& m : made_) {
            provider::PSTBulletinSet mine;
            for (const auto& b : held_.bulletins(m.provider.get())) {
                auto it = posted_.find(b.get());
                // An identifier that matches no current posting is passed over, so news of an old
                // version's removal does not take off the newer one.
                if (it == posted_.end() || !ids.count(it->second.bulletinID)) continue;
                // Off the board already: nothing to withdraw there.
                posted_.erase(it);
                held_.remove(b);
                mine.push_back(b);
            }
            if (!mine.empty()) cleared.emplace_back(&m, std::move(mine));
        }
        rearmExpiry();
    }
    // Can happen when the bulletins expired or were withdrawn here while the board's message was
    // on its way.
    if (cleared.empty())
        KESTROS_LOG(kestros::log::kInfo, "postrel host: the board took off {} bulletin(s) no longer held", ids.size());
    for (auto& [m, set] : cleared) handCleared(*m, set, "board");
}

Value PostrelHost::message(const ControlRequest& r) {
    Made* m = find(r.sectionID);
    if (!m) return controlError("no provider of section " + r.sectionID.value_or(""));
    // The message's user information may be personal: only its name is logged.
    Dictionary line;
    line.set("event", Value("message"));
    line.set("provider", Value(m->className));
    line.set("sectionID", Value(m->sectionID));
    line.set("name", Value(r.name));
    log(std::move(line));
    // A request without user information hands over an empty dictionary, so the provider gets a
    // dictionary either way.
    m->provider->receiveMessageWithName(r.name, r.userInfo.isDictionary() ? r.userInfo : Value::dictionary({}));
    return controlAnswer({"delivered " + r.name + " to " + m->sectionID});
}

// Keeps a sliding window of the last lines while reading the whole file: asked for 2 of a, b and
// c, it drops a when c arrives. For 0 each line is dropped as it comes, and a file that cannot be
// opened gives an empty answer.
Value PostrelHost::tail(size_t lines) {
    std::ifstream in(kestros::root::path(options_.callLog));
    std::deque<std::string> last;
    std::string l;
    while (std::getline(in, l)) {
        last.push_back(std::move(l));
        if (last.size() > lines) last.pop_front();
    }
    return controlAnswer(std::vector<std::string>(last.begin(), last.end()));
}

}  // namespace postrelhost
