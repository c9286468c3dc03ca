/*
 * Resolves a pair of IDs, one for a contact record and one for a postal address on it, into text,
 * a dictionary, a label, names and a geocoded map item. Most getters go through _record(), which
 * reads the contact again on each call, so answers follow the store. Store handles and the two
 * me-card addresses are kept per thread, while the me-card flags and the geocode cache are shared
 * under one mutex. An address that observes a store hears of changes on the main queue, where the
 * me-card state is dropped and _checkValid() clears the record ID if the address no longer
 * matches.
 */
#include "PeltoMaps/Contacts/AddressBookAddress.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <unordered_map>

#include "PeltoMaps/Foundation/MapsNotifications.h"
#include "PeltoMaps/Foundation/MapsSharedExtras.h"
#include "PeltoMaps/Foundation/MapsTimeZone.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/maps/MapService.h"

namespace peltomaps {

using kestros::contacts::Contact;
using kestros::contacts::ContactStore;
using kestros::plist::Value;

namespace {

// What each thread keeps for contact addresses, so that a store handle is only used on the
// thread that made it.
struct ThreadValues {
    // Takes precedence over addressBook in safeAddressBookRef() for as long as it is set.
    AddressBookRef migratorAddressBook;  // "Maps-DataMigrator-AddressBook"
    AddressBookRef addressBook;          // "MapsThreadsafeAddressBook"
    bool canBeRefreshed = false;         // "MapsThreadsafeAddressBookCanBeRefreshed"
    AddressBookAddressPtr meCard;        // "MapsThreadsafeMeCard": the home address
    AddressBookAddressPtr meCardWork;    // "MapsThreadsafeMeCardWork"
};

ThreadValues& threadValues() {
    thread_local ThreadValues values;
    return values;
}

struct ValueHash {
    size_t operator()(const Value& v) const { return v.hash(); }
};

// The process-wide me-card flags and geocode cache. Geocode answers come back on the main queue
// while other threads may read the flags, so both are locked.
struct Shared {
    std::mutex mutex;
    // Says that a collection has run, not that it found anything: it is also set when there is no
    // store or no me card, so that later questions don't search again.
    bool meCardCollected = false;
    bool meCardExists = false;
    bool meCardHasHome = false;
    bool meCardHasWork = false;
    // Keyed by the normalized address dictionary, or by the address text when there is no
    // dictionary. Only successful answers are stored.
    std::unordered_map<Value, kestros::maps::MapItemPtr, ValueHash> geocodedMapItemsByAddress;
    // A default-made token means that no observer is registered yet.
    kestros::notify::ObserverToken memoryWarning;
};

Shared& shared() {
    // The static initializer runs once even when several threads arrive together. The object is
    // never deleted, so code that runs late in process exit can still lock its mutex.
    static auto* made = [] {
        auto* s = new Shared;
        kestros::registerSingletonReset([s] {
            {
                std::lock_guard l(s->mutex);
                s->meCardCollected = s->meCardExists = s->meCardHasHome = s->meCardHasWork = false;
                s->geocodedMapItemsByAddress.clear();
                // With the token empty, the next address constructed registers for memory warnings
                // again.
                s->memoryWarning = {};
            }
            // The test thread's own values go with the rest of the process state.
            threadValues() = {};
        });
        return s;
    }();
    return *made;
}

// The class starts listening for memory warnings when it is first used.
void registerForMemoryWarnings() {
    auto& s = shared();
    {
        std::lock_guard l(s.mutex);
        // The lock is let go before addObserver, so two threads can both get past this test. The
        // second check below settles which token is kept.
        if (s.memoryWarning != kestros::notify::ObserverToken()) return;
    }
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kMapsDidReceiveMemoryWarningNotification, nullptr,
        [](const kestros::notify::Notification&) { AddressBookAddress::didReceiveMemoryWarning(); });
    std::lock_guard l(s.mutex);
    // The first thread to get here stores its token; a later one finds it set and removes its own
    // observer, leaving one registered.
    if (s.memoryWarning == kestros::notify::ObserverToken()) s.memoryWarning = token;
    else kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

// The returned pointer points into record, so it must not outlive that contact. Null means that no
// address has this identifier; with duplicates the first one wins.
const kestros::contacts::ContactPostalAddress* entryWithIdentifier(const Contact& record, int32_t identifier) {
    for (const auto& entry : record.postalAddresses) {
        if (entry.identifier == identifier) return &entry;
    }
    return nullptr;
}

// The entry's dictionary with its country code dropped when empty and lower-cased when it has
// capitals.
std::optional<Value> normalizedDictionary(const Contact& record, int32_t identifier) {
    const auto* entry = entryWithIdentifier(record, identifier);
    // An entry that is missing, or whose address is not a dictionary, gives nullopt, which callers
    // treat as having no address at all.
    if (!entry || !entry->address.isDictionary()) return std::nullopt;
    const Value* code = entry->address.get("CountryCode");
    if (!code) return entry->address;
    const std::string text = code->stringValue();
    std::string lower = text;
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // A code that is already lower case needs no rebuilding. "FI" becomes "fi" below, "fi" returns
    // here, and an empty code goes on so that its key is left out. One spelling per country also
    // lets equal addresses share a geocode cache key.
    if (!text.empty() && lower == text) return entry->address;
    std::vector<kestros::plist::Entry> entries;
    for (const auto& [key, value] : entry->address.entries()) {
        if (key != "CountryCode") entries.push_back({key, value});
        else if (!text.empty()) entries.push_back({key, Value(lower)});
    }
    return Value::dictionary(std::move(entries));
}

std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// ---- the thread's store ---------------------------------------------------------------------

AddressBookRef AddressBookAddress::safeAddressBookRef() {
    (void)shared();
    auto& values = threadValues();
    // The order matters: a migrator handle wins, then the handle this thread already opened, and
    // only then is authorization looked at. A handle that is already kept is returned without
    // asking for the status again.
    if (values.migratorAddressBook) return values.migratorAddressBook;
    if (values.addressBook) return values.addressBook;
    const auto status = ContactStore::authorizationStatus();
    // Only these two statuses refuse; any other goes on to open the store. The refusal is not
    // remembered, so a later call asks again and can succeed once access has been granted.
    if (status == kestros::contacts::ContactAuthorizationStatus::Restricted ||
        status == kestros::contacts::ContactAuthorizationStatus::Denied)
        return nullptr;
    values.addressBook = ContactStore::open();
    values.canBeRefreshed = true;
    return values.addressBook;
}

// More than a query: when access isn't refused, it opens and keeps this thread's store handle.
bool AddressBookAddress::addressBookAllowed() { return safeAddressBookRef() != nullptr; }

bool AddressBookAddress::safeAddressBookCanBeRefreshed() { return threadValues().canBeRefreshed; }

void AddressBookAddress::setSafeAddressBookCanBeRefreshed(bool canBeRefreshed) {
    threadValues().canBeRefreshed = canBeRefreshed;
}

// Affects the calling thread alone. Passing null makes safeAddressBookRef() fall back to the
// ordinary handle.
void AddressBookAddress::setDataMigratorAddressBook(AddressBookRef store) {
    (void)shared();
    threadValues().migratorAddressBook = std::move(store);
}

void AddressBookAddress::_resetSharedAddressBookNeedsRefresh() { setSafeAddressBookCanBeRefreshed(true); }

void AddressBookAddress::refreshAddressBookIfNeeded(const AddressBookRef& store) {
    auto& values = threadValues();
    if (values.canBeRefreshed) {
        // A handle reads the store as it is now, so there is nothing older to throw away; the flag
        // still lets one refresh through per turn of the main queue.
        values.canBeRefreshed = false;
        kestros::dispatch::Queue::main()->async([] { _resetSharedAddressBookNeedsRefresh(); });
    }
    // These resets stand outside the flag test, so they run on each call. The two addresses belong
    // to the calling thread, while the flags below are seen by all threads.
    values.meCard.reset();
    values.meCardWork.reset();
    auto& s = shared();
    std::lock_guard l(s.mutex);
    s.meCardCollected = s.meCardHasHome = s.meCardHasWork = false;
    // A removed me card must not keep answering that one exists: the next question collects
    // again.
    s.meCardExists = false;
}

// ---- the me card ------------------------------------------------------------------------------

void AddressBookAddress::collectAddress() {
    auto& s = shared();
    auto& values = threadValues();
    // No store and no me card are handled alike: the search is skipped, but the collection still
    // counts as done.
    const AddressBookRef store = safeAddressBookRef();
    const std::optional<Contact> me = store ? store->meCard() : std::nullopt;
    if (me) {
        {
            std::lock_guard l(s.mutex);
            s.meCardExists = true;
        }
        // Addresses may sit on any contact linked to the me card, so each is searched, and the
        // address made keeps the record ID of the contact that holds the entry. If several carry
        // the same label, the last one met is kept.
        for (const Contact& person : store->linkedContacts(*me)) {
            for (const auto& entry : person.postalAddresses) {
                if (!entry.label) continue;
                const bool home = *entry.label == kestros::contacts::kContactHomeLabel;
                const bool work = *entry.label == kestros::contacts::kContactWorkLabel;
                if (!home && !work) continue;
                // Must be made before the lock is taken. The constructor calls
                // registerForMemoryWarnings(), which locks the same mutex, and std::mutex can't be
                // locked twice by one thread.
                AddressBookAddressPtr address = createWithRecordID(person.recordID, entry.identifier);
                std::lock_guard l(s.mutex);
                if (home) {
                    values.meCard = address;
                    s.meCardHasHome = address != nullptr;
                } else {
                    values.meCardWork = address;
                    s.meCardHasWork = address != nullptr;
                }
            }
        }
    }
    std::lock_guard l(s.mutex);
    s.meCardCollected = true;
}

AddressBookAddressPtr AddressBookAddress::meCardHomeAddress() {
    auto& s = shared();
    bool collect;
    {
        std::lock_guard l(s.mutex);
        // The flags are shared but the address is per thread. If another thread has collected and
        // found a home address, this thread has none of its own yet and must collect too. If that
        // collection found none, meCardHasHome is false and null is returned without another
        // search.
        collect = !threadValues().meCard && (!s.meCardCollected || s.meCardHasHome);
    }
    if (collect) collectAddress();
    return threadValues().meCard;
}

AddressBookAddressPtr AddressBookAddress::meCardWorkAddress() {
    auto& s = shared();
    bool collect;
    {
        std::lock_guard l(s.mutex);
        // Same rule as for the home address, with the work flag: collect when nobody has yet, or
        // when a work address is known but this thread lacks its own.
        collect = !threadValues().meCardWork && (!s.meCardCollected || s.meCardHasWork);
    }
    if (collect) collectAddress();
    return threadValues().meCardWork;
}

bool AddressBookAddress::meCardExists() {
    auto& s = shared();
    bool collected;
    {
        std::lock_guard l(s.mutex);
        collected = s.meCardCollected;
    }
    // collectAddress() takes the mutex itself, so it is called with the lock released, and the
    // lock is taken again to read the result.
    if (!collected) collectAddress();
    std::lock_guard l(s.mutex);
    return s.meCardExists;
}

bool AddressBookAddress::addressBookSetMe(const Contact& record) {
    const AddressBookRef store = safeAddressBookRef();
    // A contact the store doesn't know can't become the me card; nothing is changed and false is
    // returned.
    if (!store || !store->contactWithIdentifier(record.identifier)) return false;
    // The store keeps the change at once: there is no separate save that could fail.
    store->setMeCardIdentifier(record.identifier);
    // Collects straight away, without waiting for a change notification or for the next question.
    collectAddress();
    return true;
}

// Answers only when the choice is unambiguous. Addresses are counted across all linked contacts,
// so one on each of two linked contacts makes two and gives null, as does having none. Without a
// store, only the entries on the record passed in are counted.
AddressBookAddressPtr AddressBookAddress::singleAddressForPerson(const Contact& record) {
    const AddressBookRef store = safeAddressBookRef();
    std::vector<int32_t> identifiers;
    if (store) {
        for (const Contact& person : store->linkedContacts(record)) {
            for (const auto& entry : person.postalAddresses) identifiers.push_back(entry.identifier);
        }
    } else {
        for (const auto& entry : record.postalAddresses) identifiers.push_back(entry.identifier);
    }
    if (identifiers.size() != 1) return nullptr;
    return createWithRecordID(record.recordID, identifiers.front());
}

AddressBookAddressPtr AddressBookAddress::singleAddressForContact(const Contact& contact) {
    const AddressBookRef store = safeAddressBookRef();
    if (!store) return nullptr;
    // Reads the contact again by identifier, so the count rests on what the store holds now and
    // not on the copy passed in.
    const std::optional<Contact> record = store->contactWithIdentifier(contact.identifier);
    if (!record) return nullptr;
    return singleAddressForPerson(*record);
}

// Null means not cached. The item is returned as a shared pointer, so it stays alive if a memory
// warning empties the cache afterwards.
kestros::maps::MapItemPtr AddressBookAddress::_geocodedMapItemForKey(const Value& key) {
    auto& s = shared();
    std::lock_guard l(s.mutex);
    auto it = s.geocodedMapItemsByAddress.find(key);
    return it == s.geocodedMapItemsByAddress.end() ? nullptr : it->second;
}

// Empties the shared cache only; an address that has already been geocoded keeps its own item.
void AddressBookAddress::didReceiveMemoryWarning() {
    auto& s = shared();
    std::lock_guard l(s.mutex);
    s.geocodedMapItemsByAddress.clear();
}

// ---- construction -----------------------------------------------------------------------------

AddressBookAddress::AddressBookAddress() : timestamp_(currentAbsoluteTime()) { registerForMemoryWarnings(); }

// A blank address whose two IDs are both invalid, which copy() then fills in.
AddressBookAddressPtr AddressBookAddress::create() { return createWithRecordID(kInvalidAddressBookID, kInvalidAddressBookID); }

AddressBookAddressPtr AddressBookAddress::createWithRecordID(int32_t recordID, int32_t addressID, AddressBookRef addressBook) {
    auto made = std::make_shared<AddressBookAddress>();
    made->setRecordID(recordID);
    made->setAddressID(addressID);
    // observe() calls shared_from_this(), which works only once a shared_ptr owns the object. That
    // is why it is done here and not in the constructor.
    if (addressBook) made->observe(std::move(addressBook));
    return made;
}

AddressBookAddressPtr AddressBookAddress::createWithData(std::span<const uint8_t> data) {
    auto made = std::make_shared<AddressBookAddress>();
    kestros::pb::Reader reader(data);
    // Data that can't be read gives null rather than a half-filled address.
    if (!made->readFrom(reader)) return nullptr;
    // Without a store the address is still returned; it just isn't told of changes.
    if (AddressBookRef store = safeAddressBookRef()) made->observe(std::move(store));
    return made;
}

AddressBookAddressPtr AddressBookAddress::_createWithUncommittedRecord(Contact record, int32_t addressID,
                                                                      AddressBookRef addressBook) {
    // The record ID is read here, before the next statement moves the record away. From then on
    // _record() answers with this held contact and doesn't ask a store.
    AddressBookAddressPtr made = createWithRecordID(record.recordID, addressID, std::move(addressBook));
    made->uncommittedRecord_ = std::move(record);
    return made;
}

AddressBookAddress::~AddressBookAddress() { stopObserving(); }

void AddressBookAddress::observe(AddressBookRef store) {
    // Drops any earlier registration first, so an address has at most one observer.
    stopObserving();
    addressBook_ = std::move(store);
    // The store announces changes on the thread that made them; the address handles them on the
    // main queue, where the app's addresses live.
    std::weak_ptr<AddressBookAddress> weak = std::static_pointer_cast<AddressBookAddress>(shared_from_this());
    changeObservation_ = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kestros::contacts::kContactStoreDidChangeNotification, nullptr, kestros::dispatch::Queue::main(),
        [weak](const kestros::notify::Notification& information) {
            auto self = weak.lock();
            if (!self || !self->addressBook_) return;
            AddressBookDatabaseChanged(self->addressBook_, &information, *self);
        });
}

void AddressBookAddress::stopObserving() {
    if (changeObservation_ != kestros::notify::ObserverToken())
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(changeObservation_);
    // Clearing the token makes a second call do nothing, which matters because _checkValid(),
    // observe() and the destructor can all end up here.
    changeObservation_ = {};
}

std::shared_ptr<PersistentAddressBookAddress> AddressBookAddress::copy() const {
    AddressBookAddressPtr made = create();
    copyTo(*made);
    return made;
}

// XOR ignores order: IDs 12 and 5 give 9, and so do 5 and 12. Such collisions are allowed for a
// hash.
std::size_t AddressBookAddress::hash() const { return std::size_t(uint32_t(recordID() ^ addressID())); }

// ---- the reference ----------------------------------------------------------------------------

AddressBookRef AddressBookAddress::storeForLookup() const { return addressBook_ ? addressBook_ : safeAddressBookRef(); }

// An uncommitted record comes first, as the store may not hold it. Otherwise nullopt stands both
// for no store and for a record that can't be found.
std::optional<Contact> AddressBookAddress::_record() const {
    if (uncommittedRecord_) return uncommittedRecord_;
    const AddressBookRef store = storeForLookup();
    if (!store) return std::nullopt;
    return store->contactWithRecordID(recordID());
}

void AddressBookAddress::_checkValid() {
    // Read before anything is changed, since the lookup depends on the record ID that may be
    // cleared below.
    const std::optional<std::string> current = singleLineAddressWithHomeCountry();
    const bool resolves = _record().has_value();
    // The first check has nothing to compare with, so a record that resolves is accepted and its
    // text becomes the baseline. If that text was "1 Main St" and a later check reads "2 Main St",
    // the address is taken for a different one: observing stops and the record ID becomes invalid.
    // This method never puts the ID back.
    if (!(resolves && (!lastValidatedAddress_ || current == lastValidatedAddress_))) {
        stopObserving();
        setRecordID(kInvalidAddressBookID);
    }
    lastValidatedAddress_ = current;
}

// Not a plain query: it runs the check, which can clear the record ID and moves the baseline text
// on.
bool AddressBookAddress::isValid() {
    _checkValid();
    return recordID() != kInvalidAddressBookID;
}

std::optional<std::string> AddressBookAddress::singleLineAddress() const {
    const auto record = _record();
    if (!record) return std::nullopt;
    return AddressForABRecordAndIdentifier(*record, addressID(), false);
}

std::optional<std::string> AddressBookAddress::singleLineAddressWithHomeCountry() const {
    const auto record = _record();
    if (!record) return std::nullopt;
    auto text = AddressForABRecordAndIdentifier(*record, addressID(), true);
    // Falls back to the form without the country when the longer one is missing or empty.
    if (!text || text->empty()) return singleLineAddress();
    return text;
}

std::optional<Value> AddressBookAddress::addressDictionary() const {
    const auto record = _record();
    if (!record) return std::nullopt;
    return normalizedDictionary(*record, addressID());
}

bool AddressBookAddress::hasStreetAddress() const {
    const auto dictionary = addressDictionary();
    // A missing dictionary, a missing street and an empty street all count as having no street
    // address.
    return dictionary && !dictionary->getString("Street").value_or(std::string()).empty();
}

int32_t AddressBookAddress::addressType() const {
    const auto record = _record();
    if (!record) return kAddressTypeOther;
    const auto* entry = entryWithIdentifier(*record, addressID());
    // An entry that is gone or has no label is reported as other, the same as a custom label.
    if (!entry || !entry->label) return kAddressTypeOther;
    if (*entry->label == kestros::contacts::kContactHomeLabel) return kAddressTypeHome;
    if (*entry->label == kestros::contacts::kContactWorkLabel) return kAddressTypeWork;
    return kAddressTypeOther;
}

bool AddressBookAddress::isMeCard() const {
    const AddressBookRef store = storeForLookup();
    if (!store) return false;
    // Asks the store on each call instead of using the shared flags, so a newly chosen me card is
    // seen without a collection.
    const auto me = store->meCard();
    return me && me->recordID == recordID();
}

std::optional<std::string> AddressBookAddress::compositeName() {
    // The check comes before the lookup because it can clear the record ID that _record() uses.
    if (!isValid()) return std::nullopt;
    const auto record = _record();
    if (!record) return std::nullopt;
    // The full name is used as it stands; the parts are joined only when it is empty. A given and
    // a family name with no middle name get one space between them, as empty parts are skipped
    // along with their separator.
    if (!record->fullName.empty()) return record->fullName;
    std::string name;
    for (const std::string* part : {&record->givenName, &record->middleName, &record->familyName}) {
        if (part->empty()) continue;
        if (!name.empty()) name += ' ';
        name += *part;
    }
    return nonEmpty(std::move(name));
}

std::optional<std::string> AddressBookAddress::phoneticName() {
    if (!isValid()) return std::nullopt;
    const auto record = _record();
    if (!record) return std::nullopt;
    std::string name = record->phoneticGivenName;
    // The space is added only when both parts exist, so a lone family name doesn't start with one.
    if (!name.empty() && !record->phoneticFamilyName.empty()) name += ' ';
    name += record->phoneticFamilyName;
    return nonEmpty(std::move(name));
}

std::optional<std::vector<kestros::strings::Range>> AddressBookAddress::compositeNameMatchesForSearchString(
    std::string_view search) {
    const auto name = compositeName();
    if (!name) return std::nullopt;
    return MapsSharedExtras::_maps_prefixMatchesForSearchString(*name, search);
}

// ---- forward geocoding ------------------------------------------------------------------------

void AddressBookAddress::forwardGeocodeAddress(GeocodeCompletion completion) {
    const std::optional<Value> dictionary = addressDictionary();
    const std::optional<std::string> text = singleLineAddress();
    kestros::maps::MapItemPtr cached;
    // The dictionary is tried first because it is the key an answer is stored under whenever there
    // is one.
    if (dictionary) cached = _geocodedMapItemForKey(*dictionary);
    if (!cached && text) cached = _geocodedMapItemForKey(Value(*text));
    if (cached) {
        geocodedMapItem_ = cached;
        geocodingError_.reset();
        if (completion) {
            // Even a cached answer is delivered through the main queue, so the completion gets the
            // same thread as after a request. The item is captured now, so a later geocode can't
            // change what is handed over.
            kestros::dispatch::Queue::main()->async(
                [completion = std::move(completion), item = geocodedMapItem_] { completion(item, std::nullopt); });
        }
        return;
    }
    // The key is fixed before the request goes out. If the contact changes meanwhile, the answer
    // is still filed under the address that was asked about.
    const Value key = dictionary ? *dictionary : Value(text.value_or(std::string()));
    auto& service = kestros::maps::MapService::sharedService();
    kestros::maps::Traits traits = service.defaultTraits();
    for (int32_t transport : {0, 2, 1}) traits.addTransportType(transport);
    const kestros::maps::MapItemsTicketPtr ticket =
        dictionary ? service.ticketForForwardGeocodeAddress(kestros::maps::GeoAddress::fromAddressDictionary(*dictionary), traits)
                   : service.ticketForForwardGeocodeString(text.value_or(std::string()), traits);
    std::weak_ptr<AddressBookAddress> weak = std::static_pointer_cast<AddressBookAddress>(shared_from_this());
    auto answer = [weak, key, completion = std::move(completion)](
                      std::optional<std::vector<kestros::maps::MapItemPtr>> refined,
                      std::optional<std::vector<kestros::maps::MapItemPtr>> plain, std::optional<kestros::Error> error) {
        kestros::maps::MapItemPtr first;
        // The first refined item is preferred, and the plain results serve only when there are no
        // refined ones.
        if (refined && !refined->empty()) first = refined->front();
        else if (plain && !plain->empty()) first = plain->front();
        // A failure isn't cached, so the next call for the same address asks the service again.
        if (first) {
            auto& s = shared();
            std::lock_guard l(s.mutex);
            s.geocodedMapItemsByAddress[key] = first;
        }
        // Both fields are overwritten together, so a failed answer also clears an item left from
        // an earlier geocode.
        if (auto self = weak.lock()) {
            self->geocodingError_ = error;
            self->geocodedMapItem_ = first;
        }
        // The caller waits for its answer even when the address itself has gone.
        if (completion) completion(first, error);
    };
    ticket->submitWithRefinedHandler(
        [answer = std::move(answer)](auto refined, auto plain, auto error) mutable {
            // The answer writes to the address's fields and calls the completion, so it must run
            // on the main thread. If already there it runs at once; otherwise the results are
            // copied into a block for the main queue.
            if (kestros::dispatch::mainqueue::isMainThread()) {
                answer(std::move(refined), std::move(plain), std::move(error));
                return;
            }
            kestros::dispatch::Queue::main()->async([answer, refined, plain, error]() mutable {
                answer(std::move(refined), std::move(plain), std::move(error));
            });
        });
}

// ---- C functions --------------------------------------------------------------------------------

std::optional<std::string> AddressForABRecordAndIdentifier(const Contact& record, int32_t identifier, bool withCountry) {
    const std::optional<Value> dictionary = normalizedDictionary(record, identifier);
    // Nullopt means there is no such address on the record, which differs from an address whose
    // text comes out empty.
    if (!dictionary) return std::nullopt;
    return kestros::maps::GeoAddress::fromAddressDictionary(*dictionary).singleLineAddress(withCountry);
}

// Called from the observer set up in observe(), on the main queue. The me-card state is dropped
// first, then the address checks itself, which may end its own observation.
void AddressBookDatabaseChanged(const AddressBookRef& store, const kestros::notify::Notification*,
                                AddressBookAddress& context) {
    AddressBookAddress::refreshAddressBookIfNeeded(store);
    context._checkValid();
}

}  // namespace peltomaps
