/*
 * Turns the dictionaries callers pass into typed requests and runs them on the SQLite store. add,
 * copyMatching, update and deleteItems first go through parse(), so malformed input is refused
 * before the store is used. The work then runs inside Store::withStore, with writes between
 * begin() and commit() and a rollback() when a step fails. The store seals and opens the secrets,
 * while accessibleNow() decides here whether the lock state lets an item be added, read or
 * changed.
 */
#include "kestros/keychain/Keychain.h"

#include <fmt/format.h>

#include <set>

#include "Store.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"

namespace kestros::keychain {

using detail::Bytes;
using detail::Filter;
using detail::ItemRow;
using detail::Store;

namespace {

// Picks which keys parse() accepts: return and limit keys only for Query, "v_Data" for everything
// but Query, and no class for Changes.
enum class Use { Attributes, Query, Changes };

// What one dictionary says, checked for keys and types.
struct Parsed {
    // Unset means the key was absent, which is different from an empty string: a filter on ""
    // matches only items with an empty field, an unset one matches any.
    std::optional<std::string> cls, service, account, accessGroup, label, accessible;
    std::optional<Bytes> generic, data;
    bool returnData = false, returnAttributes = false;
    size_t limit = 1;  // 0: all
};

bool isAccessibility(const std::string& v) {
    static const std::set<std::string> kValues = {
        kAccessibleWhenUnlocked, kAccessibleAfterFirstUnlock, kAccessibleAlways,
        kAccessibleWhenUnlockedThisDeviceOnly, kAccessibleAfterFirstUnlockThisDeviceOnly,
        kAccessibleAlwaysThisDeviceOnly, kAccessibleWhenPasscodeSetThisDeviceOnly};
    return kValues.count(v) != 0;
}

std::optional<std::string> stringOf(const plist::Value& v) {
    if (!v.isString()) return std::nullopt;
    return v.stringValue();
}

std::optional<Bytes> bytesOf(const plist::Value& v) {
    if (v.isData()) return v.dataValue();
    if (v.isString()) return Bytes(v.stringValue().begin(), v.stringValue().end());
    return std::nullopt;
}

// Fills out as it walks the entries, so after an error out may be half filled and must be dropped.
// An unset class is an error except for Changes.
OSStatus parse(const plist::Value& dict, Use use, Parsed* out) {
    if (!dict.isDictionary()) return errSecParam;
    for (const auto& [key, value] : dict.entries()) {
        std::optional<std::string>* text = nullptr;
        if (key == kClass) text = &out->cls;
        else if (key == kService) text = &out->service;
        else if (key == kAccount) text = &out->account;
        else if (key == kAccessGroup) text = &out->accessGroup;
        else if (key == kLabel) text = &out->label;
        else if (key == kAccessible) text = &out->accessible;
        if (text) {
            *text = stringOf(value);
            if (!*text) return errSecParam;
            continue;
        }
        if (key == kGeneric) {
            out->generic = bytesOf(value);
            if (!out->generic) return errSecParam;
        } else if (key == kValueData && use != Use::Query) {
            out->data = bytesOf(value);
            if (!out->data || out->data->size() > kMaxDataBytes) return errSecParam;
        } else if (key == kReturnData && use == Use::Query) {
            out->returnData = value.truthValue();
        } else if (key == kReturnAttributes && use == Use::Query) {
            out->returnAttributes = value.truthValue();
        } else if (key == kMatchLimit && use == Use::Query) {
            // Zero means no limit inside Parsed, so a caller's number 0 must not get through; a
            // negative one would become a huge size in the cast.
            if (value.isString() && value.stringValue() == kMatchLimitOne) out->limit = 1;
            else if (value.isString() && value.stringValue() == kMatchLimitAll) out->limit = 0;
            else if (value.isNumber() && value.asInt64() > 0) out->limit = static_cast<size_t>(value.asInt64());
            else return errSecParam;
        } else {
            // Also reached by known keys in the wrong place, such as "v_Data" in a query, "r_Data"
            // in an update, or the creation and modification dates anywhere.
            return errSecParam;
        }
    }
    if (out->accessible && !isAccessibility(*out->accessible)) return errSecParam;
    if (use == Use::Changes) {
        if (out->cls) return errSecParam;  // an item does not change class
        return errSecSuccess;
    }
    if (!out->cls) return errSecParam;
    if (*out->cls != kClassGenericPassword) return errSecParam;
    return errSecSuccess;
}

Filter filterOf(const Parsed& p) {
    Filter f;
    f.cls = *p.cls;
    f.service = p.service;
    f.account = p.account;
    f.accessGroup = p.accessGroup;
    f.label = p.label;
    f.accessible = p.accessible;
    f.generic = p.generic;
    return f;
}

// Whether the lock state lets an item of this accessibility be used now.
bool accessibleNow(const std::string& accessible) {
    if (accessible == kAccessibleAlways || accessible == kAccessibleAlwaysThisDeviceOnly) return true;
    if (accessible == kAccessibleAfterFirstUnlock || accessible == kAccessibleAfterFirstUnlockThisDeviceOnly)
        return keybag::unlockedSinceBoot();
    if (accessible == kAccessibleWhenPasscodeSetThisDeviceOnly)
        return security::keybag::isPasscodeSet() && !keybag::isLocked();
    // Both "when unlocked" values end here, and so would a stored string that matches none of the
    // above, which then gets the strict rule.
    return !keybag::isLocked();
}

// With attributes false the result is the bare data, or a null value when there is none. The
// numeric row id never appears in the dictionary.
plist::Value resultOf(const ItemRow& row, const Bytes* data, bool attributes) {
    if (!attributes) return data ? plist::Value::data(*data) : plist::Value();
    std::vector<plist::Entry> entries = {
        {kClass, row.cls},
        {kService, row.service},
        {kAccount, row.account},
        {kAccessGroup, row.accessGroup},
        {kAccessible, row.accessible},
        {kCreationDate, plist::Value::date(row.created)},
        {kModificationDate, plist::Value::date(row.modified)},
    };
    if (row.generic) entries.emplace_back(kGeneric, plist::Value::data(*row.generic));
    if (row.label) entries.emplace_back(kLabel, *row.label);
    if (data) entries.emplace_back(kValueData, plist::Value::data(*data));
    return plist::Value::dictionary(std::move(entries));
}

}  // namespace

OSStatus add(const plist::Value& attributes) {
    Parsed p;
    if (OSStatus s = parse(attributes, Use::Attributes, &p); s != errSecSuccess) return s;
    ItemRow row;
    row.cls = *p.cls;
    // Missing identity fields become empty strings, never NULL: SQLite treats NULLs as distinct in
    // a UNIQUE constraint, so two items without an account would not collide. An absent account
    // and "" are thus the same identity.
    row.service = p.service.value_or("");
    row.account = p.account.value_or("");
    row.accessGroup = p.accessGroup.value_or("");
    row.generic = p.generic;
    row.label = p.label;
    row.accessible = p.accessible.value_or(kAccessibleWhenUnlocked);
    if (!accessibleNow(row.accessible)) return errSecInteractionNotAllowed;
    row.created = row.modified = time::absoluteTime();
    return Store::withStore([&](Store& store) {
        // Sealed before begin(), so the write lock is not held during encryption. An item without
        // "v_Data" gets an empty secret, sealed like any other.
        auto sealed = store.seal(row, p.data.value_or(Bytes{}));
        if (!sealed.ok()) return security::statusOf(sealed.error());
        row.sealed = std::move(sealed).value();
        if (OSStatus s = store.begin(); s != errSecSuccess) return s;
        OSStatus s = store.insert(row);
        if (s != errSecSuccess) {
            store.rollback();
            return s;
        }
        return store.commit();
    });
}

OSStatus copyMatching(const plist::Value& query, plist::Value* result) {
    Parsed p;
    if (OSStatus s = parse(query, Use::Query, &p); s != errSecSuccess) return s;
    if (result) *result = plist::Value();
    return Store::withStore([&](Store& store) -> OSStatus {
        // Read without a limit when the lock state may hide some rows, so a hidden first row does
        // not mask a readable second one.
        auto rows = store.select(filterOf(p), 0);
        if (!rows.ok()) return security::statusOf(rows.error());
        if (rows->empty()) return errSecItemNotFound;
        std::vector<plist::Value> results;
        bool refused = false;
        for (const ItemRow& row : *rows) {
            // Counts results rather than rows read: with a limit of 2 and the first of three rows
            // hidden, the second and third are returned. A limit of 0 never stops the loop.
            if (p.limit && results.size() >= p.limit) break;
            if (!accessibleNow(row.accessible)) {
                refused = true;
                continue;
            }
            std::optional<Bytes> data;
            if (p.returnData) {
                auto opened = store.open(row);
                if (!opened.ok()) {
                    // A row that fails authentication was altered on disk; report, never guess.
                    log::message(log::kErr, "keychain item {} cannot be decrypted", row.id);
                    // One unreadable row fails the whole call, and result stays null even if
                    // earlier rows opened.
                    return errSecDecode;
                }
                data = std::move(opened).value();
            }
            results.push_back(resultOf(row, data ? &*data : nullptr, p.returnAttributes));
        }
        if (results.empty()) return refused ? errSecInteractionNotAllowed : errSecItemNotFound;
        // The array form depends on the limit, not on the number of matches: a limit of 5 with one
        // match still gives an array of one element.
        if (!result || (!p.returnData && !p.returnAttributes)) return errSecSuccess;
        *result = p.limit == 1 ? std::move(results.front()) : plist::Value::array(std::move(results));
        return errSecSuccess;
    });
}

OSStatus update(const plist::Value& query, const plist::Value& changes) {
    Parsed q, c;
    // Return and limit keys mean nothing for an update; take them as a caller mistake.
    if (OSStatus s = parse(query, Use::Attributes, &q); s != errSecSuccess) return s;
    if (q.data) return errSecParam;
    if (OSStatus s = parse(changes, Use::Changes, &c); s != errSecSuccess) return s;
    return Store::withStore([&](Store& store) -> OSStatus {
        // The transaction starts before the select, so no other process can change or remove the
        // matched rows before they are written back.
        if (OSStatus s = store.begin(); s != errSecSuccess) return s;
        auto fail = [&](OSStatus s) {
            store.rollback();
            return s;
        };
        auto rows = store.select(filterOf(q), 0);
        if (!rows.ok()) return fail(security::statusOf(rows.error()));
        if (rows->empty()) return fail(errSecItemNotFound);
        double now = time::absoluteTime();
        for (ItemRow& row : *rows) {
            if (!accessibleNow(row.accessible)) return fail(errSecInteractionNotAllowed);
            // The old secret has to be opened before the fields below change, because open()
            // derives its associated data from the row and would fail on the new identity. With
            // new data the old ciphertext is not read at all.
            auto data = c.data ? Result<Bytes>(*c.data) : store.open(row);
            if (!data.ok()) return fail(errSecDecode);
            if (c.service) row.service = *c.service;
            if (c.account) row.account = *c.account;
            if (c.accessGroup) row.accessGroup = *c.accessGroup;
            if (c.generic) row.generic = c.generic;
            if (c.label) row.label = c.label;
            if (c.accessible) row.accessible = *c.accessible;
            // Checked again with the new accessibility: while locked, moving an "always" item to
            // "when unlocked" is refused although the item itself was usable.
            if (!accessibleNow(row.accessible)) return fail(errSecInteractionNotAllowed);
            row.modified = now;
            // Resealed every time: the identity is bound into the ciphertext.
            auto sealed = store.seal(row, *data);
            if (!sealed.ok()) return fail(security::statusOf(sealed.error()));
            row.sealed = std::move(sealed).value();
            // Rows are written one by one. If accounts "a" and "b" of the same service and group
            // both become "c", the first write succeeds, the second hits the UNIQUE constraint,
            // and the rollback in fail() restores the first.
            if (OSStatus s = store.replace(row); s != errSecSuccess) return fail(s);
        }
        return store.commit();
    });
}

// Asks nothing of the lock state and opens no secret, so items that cannot be decrypted can still
// be deleted.
OSStatus deleteItems(const plist::Value& query) {
    Parsed p;
    if (OSStatus s = parse(query, Use::Attributes, &p); s != errSecSuccess) return s;
    if (p.data) return errSecParam;
    return Store::withStore([&](Store& store) -> OSStatus {
        if (OSStatus s = store.begin(); s != errSecSuccess) return s;
        auto removed = store.remove(filterOf(p));
        if (!removed.ok()) {
            store.rollback();
            return security::statusOf(removed.error());
        }
        if (*removed == 0) {
            store.rollback();
            return errSecItemNotFound;
        }
        return store.commit();
    });
}

void closeForTests() { Store::resetForTests(); }

std::string describe(const plist::Value& item) {
    if (!item.isDictionary()) return "<not a dictionary>";
    std::string out = "{";
    for (const auto& [key, value] : item.entries()) {
        if (out.size() > 1) out += ", ";
        out += key + "=";
        // Must be tested before the type checks, or a secret given as a string would be printed.
        if (key == kValueData) out += "<hidden>";
        else if (key == kGeneric) out += fmt::format("<{} bytes>", bytesOf(value).value_or(Bytes{}).size());
        else if (value.isString()) out += "\"" + value.stringValue() + "\"";
        else if (value.isBool()) out += value.boolValue() ? "true" : "false";
        else if (value.isNumber()) out += std::to_string(value.asInt64());
        else if (value.isDate()) out += fmt::format("{:.3f}", value.dateValue());
        else out += fmt::format("<{}>", plist::typeName(value.type()));
    }
    return out + "}";
}

}  // namespace kestros::keychain
