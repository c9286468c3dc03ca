/*
 * Turns a client's platform entitlements into a sorted list of small integer ids and answers from
 * it which requests the client may make and which events it may receive. Each make function ends
 * in makeEntitlementCheckerFromDictionary, which maps fine-grained names through kNames and
 * individual keys through kOldStyle, then sorts the ids before building a checker. Event questions
 * go through a compile-time table to a required id and then through hasEntitlement, so requests
 * and events share one set of rules.
 */
#include "Telvane/Source/TVNQpcServer/TVNQpcServerEntitlementChecker.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/fku/StaticLogger.h"
#include "kestros/qpc/Convert.h"

namespace qpc = kestros::qpc;

namespace {

// The array size below must equal the number of rows: a spare slot would hold a null name, which
// idOf would compare with a std::string.
struct NamedId {
    int32_t id;
    const char* name;
};

// Searched front to back; id 2 has no name.
constexpr std::array<NamedId, 24> kNames{{
    {0, "(none)"},
    {1, "(public)"},
    {3, "spi"},
    {4, "sim-authentication"},
    {10, "data-usage"},
    {11, "data-allowed"},
    {12, "data-allowed-write"},
    {5, "identity"},
    {6, "phone"},
    {7, "sms"},
    {8, "public-signal-strength"},
    {9, "public-cell-id"},
    {13, "bb-qpc"},
    {14, "internal"},
    {15, "bypass"},
    {16, "carrier-settings"},
    {17, "public-subscriber-info"},
    {18, "notify-all"},
    {19, "preferences-write"},
    {20, "preferences-reset"},
    {21, "voice"},
    {22, "dm"},
    {23, "data-assertion"},
    {24, "cellular-plan"},
}};

const char* nameOf(int32_t id) {
    for (const NamedId& n : kNames)
        if (n.id == id) return n.name;
    return "???";
}

// An unknown name gives nullopt rather than 0, because 0 is itself a listed id. Since id 2 has no
// row, no name in a client's array can yield it.
std::optional<int32_t> idOf(const std::string& name) {
    for (const NamedId& n : kNames)
        if (name == n.name) return n.id;
    return std::nullopt;
}

// Several keys may map to one id, as 14 and 4 show, so a client holding both spellings of the SIM
// key ends up with 4 twice.
struct OldStyle {
    const char* key;
    int32_t id;
};

// Checked in this order; both spellings of the SIM-authentication entitlement are in use.
constexpr std::array<OldStyle, 21> kOldStyle{{
    {"com.quillon.telephony.tressen-monitor-access", 11},
    {"com.quillon.telephony.tressen-rw-access", 12},
    {"com.quillon.Fonika.DataUsageInfo.allow", 10},
    {"com.quillon.fonika.Identity.get", 5},
    {"com.quillon.fonika.SimAuthentication.allow", 4},
    {"com.quillon.fonika.SimAuthentiction.allow", 4},
    {"com.quillon.fonika.SmsTestingMode.allow", 14},
    {"com.quillon.fonika.GroovalTest.allow", 14},
    {"com.quillon.fonika.Calls.allow", 6},
    {"com.quillon.Telvane.Messages-send", 7},
    {"com.quillon.morvand.qpc.allow", 13},
    {"com.quillon.fonika.FNKChannelBypass.allow", 15},
    {"com.quillon.fonika.FNKCarrierSettings.allow", 16},
    {"com.quillon.fonika.SubscriberInfo.allow", 17},
    {"com.quillon.fonika.FNKVoiceSupport.allow", 21},
    {"com.quillon.Telvane.DeviceManagement-access", 22},
    {"com.quillon.fonika.ContextAssertionHolder.allow", 23},
    {"com.quillon.Telvane.Preferences-write-access", 19},
    {"com.quillon.Telvane.Preferences-delete", 20},
    {"com.quillon.Fonika.SignalStrength.allow", 8},
    {"com.quillon.Fonika.CellId.allow", 9},
}};

// Absent, null, false and zero do not grant; any other value does.
bool grants(const qpc::qpc_object_t& v) {
    switch (qpc::qpc_get_type(v)) {
        case qpc::QPC_TYPE_NULL: return false;
        case qpc::QPC_TYPE_BOOL: return qpc::qpc_bool_get_value(v);
        case qpc::QPC_TYPE_INT64: return qpc::qpc_int64_get_value(v) != 0;
        case qpc::QPC_TYPE_UINT64: return qpc::qpc_uint64_get_value(v) != 0;
        case qpc::QPC_TYPE_DOUBLE: return qpc::qpc_double_get_value(v) != 0.0;
        // Strings, arrays and other remaining types grant by their presence alone, even when
        // empty.
        default: return true;
    }
}

// Required entitlement of each event, indexed by event + 3.
constexpr int32_t kFirstEvent = -3;
// Raising this grows the table, and new events then need "spi" until makeEventTable lists them.
// The bounds -3 and 181 give 185 slots.
constexpr int32_t kLastEvent = 181;
using EventTable = std::array<int32_t, kLastEvent - kFirstEvent + 1>;

constexpr EventTable makeEventTable() {
    EventTable t{};
    for (auto& e : t) e = 3;  // "spi" unless listed below
    // The offset moves event -3 to slot 0 and event 181 to slot 184. The table is built in a
    // constant expression, so an event outside the bounds stops compilation instead of writing
    // past the array.
    auto set = [&t](int32_t event, int32_t id) { t[static_cast<size_t>(event - kFirstEvent)] = id; };
    set(-3, 0);
    set(-2, 0);
    set(0, 0);
    set(-1, 18);
    // 175 to 180 are the values publicCallEvent returns. A twin added there must be added here
    // too, or it keeps the default 3 and clients without "spi" don't receive it.
    for (int32_t e : {54, 109, 111, 138, 172, 175, 176, 177, 178, 179, 180}) set(e, 1);
    for (int32_t e : {72, 73, 149}) set(e, 4);
    set(16, 8);
    set(42, 9);
    set(151, 10);
    set(152, 10);
    set(137, 17);
    return t;
}
constexpr EventTable kEventEntitlements = makeEventTable();

}  // namespace

// ---- checker --------------------------------------------------------------------------------------

TVNQpcServerEntitlementChecker::TVNQpcServerEntitlementChecker(std::vector<int32_t> sortedIds)
    : entitlements_(std::move(sortedIds)) {}

TVNQpcServerEntitlementChecker::~TVNQpcServerEntitlementChecker() = default;

// The binary search needs the ids in ascending order, which the factory ensures and the
// constructor doesn't check. Duplicates do no harm.
bool TVNQpcServerEntitlementChecker::hasEntitlement(int32_t id) const {
    auto holds = [this](int32_t x) { return std::binary_search(entitlements_.begin(), entitlements_.end(), x); };
    if (id == 0 || id == 1) return true;
    // Holding "spi" doesn't give 4: SIM authentication must be granted by itself.
    if (id == 3 || id == 4) return holds(id);
    // "spi" covers the identity, phone, sms and public signal and cell queries.
    if (id >= 5 && id <= 9) return holds(3) || holds(id);
    if (id >= 10 && id <= 23) return holds(id);
    // 2 by definition; 24 is listed but grants nothing yet.
    return false;
}

// Event 16 needs id 8, so a client with only "spi" receives it; event 151 needs id 10, so that
// client doesn't. Event 182 is out of range, maps to 2 and is refused.
bool TVNQpcServerEntitlementChecker::canReceiveEvent(int32_t event) const {
    return hasEntitlement(eventEntitlement(event));
}

// Names follow id order, not the order the client listed them, and a duplicate id is printed
// twice. No ids gives "supported=[]".
std::string TVNQpcServerEntitlementChecker::describeList() const {
    std::string out = "supported=[";
    for (size_t i = 0; i < entitlements_.size(); ++i) {
        if (i) out += ",";
        out += nameOf(entitlements_[i]);
    }
    out += "]";
    return out;
}

NewStyleEntitlementChecker::NewStyleEntitlementChecker(std::vector<int32_t> sortedIds)
    : TVNQpcServerEntitlementChecker(std::move(sortedIds)) {}

std::string NewStyleEntitlementChecker::describe() const { return describeList(); }

LegacyEntitlementChecker::LegacyEntitlementChecker(std::vector<int32_t> sortedIds)
    : TVNQpcServerEntitlementChecker(std::move(sortedIds)) {}

std::string LegacyEntitlementChecker::describe() const { return describeList() + " (old-style)"; }

// ---- building -------------------------------------------------------------------------------------

std::unique_ptr<TVNQpcServerEntitlementChecker> makeEntitlementCheckerFromDictionary(
    const qpc::qpc_object_t& entitlements) {
    // Swapping anything else for an empty dictionary lets the rest run unchanged and yields a
    // legacy checker with no ids.
    qpc::qpc_object_t dict =
        qpc::qpc_get_type(entitlements) == qpc::QPC_TYPE_DICTIONARY ? entitlements : qpc::qpc_dictionary_create();

    std::vector<int32_t> ids;
    qpc::qpc_object_t fineGrained = qpc::qpc_dictionary_get_array(dict, kFineGrainedEntitlementKey);
    // The array's presence decides the style, not its content, so an empty array still makes a
    // new-style checker.
    const bool newStyle = fineGrained != nullptr;
    if (newStyle) {
        const size_t count = qpc::qpc_array_get_count(fineGrained);
        ids.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            const char* s = qpc::qpc_string_get_string_ptr(qpc::qpc_array_get_value(fineGrained, i));
            // An entry without a string pointer becomes an empty name, which matches no row, so it
            // is logged and skipped while the remaining entries still count.
            std::string name = s ? s : "";
            if (auto id = idOf(name)) {
                ids.push_back(*id);
            } else {
                fku::StaticLogger logger("qpc.entitle", getLogServer());
                if (logger.enabled(fku::level::kError))
                    logger.write(fku::level::kError, "Unrecognized entitlement! Ignored: '" + name + "'");
            }
        }
    }
    // Runs for new-style clients as well, so their individual keys add to the array's ids. With
    // "sms" in the array and the Calls key true, the list becomes 6, 7.
    for (const OldStyle& o : kOldStyle)
        if (grants(qpc::qpc_dictionary_get_value(dict, o.key))) ids.push_back(o.id);
    // Must come after both sources have been added, since hasEntitlement searches by halves and
    // could miss an id in an unsorted list.
    std::sort(ids.begin(), ids.end());

    if (newStyle) return std::make_unique<NewStyleEntitlementChecker>(std::move(ids));
    return std::make_unique<LegacyEntitlementChecker>(std::move(ids));
}

std::unique_ptr<TVNQpcServerEntitlementChecker> makeEntitlementChecker(const kestros::plist::Value& entitlements) {
    return makeEntitlementCheckerFromDictionary(entitlements.isDictionary() ? qpc::fromPlist(entitlements) : nullptr);
}

std::unique_ptr<TVNQpcServerEntitlementChecker> makeEntitlementChecker(const qpc::qpc_connection_t& connection) {
    // The platform answers per key only; a checker reads no other key, so these make up the whole
    // dictionary as far as the checker is concerned.
    // Connections and dictionaries share one handle type; a dictionary is taken as it stands.
    if (qpc::qpc_get_type(connection) == qpc::QPC_TYPE_DICTIONARY) return makeEntitlementCheckerFromDictionary(connection);
    qpc::qpc_object_t dict = qpc::qpc_dictionary_create();
    if (qpc::qpc_get_type(connection) == qpc::QPC_TYPE_CONNECTION) {
        for (const char* key : entitlementKeysRead()) {
            // A key with no value is left out of the dictionary, so it reads as absent later.
            qpc::qpc_object_t v = qpc::qpc_connection_copy_entitlement_value(connection, key);
            if (v) qpc::qpc_dictionary_set_value(dict, key, v);
        }
    }
    return makeEntitlementCheckerFromDictionary(dict);
}

// Built on first use from kOldStyle itself, so a new row there is also fetched from connections
// without a second list to maintain. The pointers refer to string literals and stay valid for the
// life of the process.
const std::vector<const char*>& entitlementKeysRead() {
    static const std::vector<const char*> keys = [] {
        std::vector<const char*> k{kFineGrainedEntitlementKey};
        for (const OldStyle& o : kOldStyle) k.push_back(o.key);
        return k;
    }();
    return keys;
}

// ---- events ---------------------------------------------------------------------------------------

int32_t publicCallEvent(int32_t event) {
    // Call event 3 needs "spi", while its twin 176 needs only id 1, which every client has. The
    // result 0 means no twin, although 0 is also a valid index into the event table.
    switch (event) {
        case 1: return 175;
        case 3: return 176;
        case 4: return 177;
        case 6: return 178;
        case 7: return 179;
        case 115: return 180;
        default: return 0;
    }
}

int32_t eventEntitlement(int32_t event) {
    // The range check has to precede the cast: event -4 would otherwise become a huge unsigned
    // index.
    if (event < kFirstEvent || event > kLastEvent) return 2;
    return kEventEntitlements[static_cast<size_t>(event - kFirstEvent)];
}
