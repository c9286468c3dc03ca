// The wearer's contacts as the daemon reaches them: the me card and sources for the
// assistant-data record, person lookups with their handles by label, and the speech profile's
// word lists gathered through a full sync.
#include <gtest/gtest.h>

#include "kestros/contacts/ContactStore.h"
#include "kestros/testing/DeviceTest.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Domains/VLDAddressBookManager.h"
#include "velorad/Domains/VLDSpeechProfile.h"
#include "velorad/Domains/VLDSyncChunkInfo.h"
#include "kestros/dispatch/Queue.h"
#include "velorad/Speech/VLDAddressBook.h"

namespace {

namespace contacts = kestros::contacts;
namespace vco = kestros::vco;
namespace af = kestros::af;
using kestros::plist::Value;

// Checks contacts on their way from the contact store and from sync services to the daemon's
// users. The first tests put one known contact in the store and look it up through the address
// book and the address book manager, whose delegate hears of changes. The speech profile tests use
// no stored contact: a scripted service hands out prepared chunks, and the profile has to ask for
// each next chunk, turn the objects into words and file them by template. Results arrive through
// callbacks, so the tests call drain() before they read them.
class AddressBookTest : public kestros::testing::DeviceTest {
protected:
    // The base set-up runs first, then the contact is added for each test of this fixture. Its
    // four numbers are picked for the label lookups: two share "mobile", one is "work" and one has
    // no label, so a lookup by label reaches at most three of them while the me card carries all
    // four.
    void SetUp() override {
        DeviceTest::SetUp();
        contacts::ContactStore::open()->addContact({.identifier = "x-contact://7",
                                                    .fullName = "Oda Vell",
                                                    .emailAddresses = {{"home", "oda@home.example"}},
                                                    .phoneNumbers = {{"mobile", "+41 79 000 11 22"},
                                                                     {"mobile", "+41 79 000 11 23"},
                                                                     {"work", "+41 44 000 00 00"},
                                                                     {std::nullopt, "+41 00"}},
                                                    .givenName = "Oda",
                                                    .familyName = "Vell",
                                                    .internalUUID = "UUID-7"});
    }
};

// Keeps every update instead of the last one, so a test can check how many notices came as well as
// what they held.
struct Delegate : VLDAddressBookManagerDelegate {
    std::vector<std::pair<VLDMeCards, VLDContactSources>> updates;
    void addressBookManagerDidUpdateData(VLDAddressBookManager&, const VLDMeCards& m, const VLDContactSources& s) override {
        updates.emplace_back(m, s);
    }
};

TEST_F(AddressBookTest, APersonIsFoundByInternalIdentifierElseByItsIdentifier) {
    VLDAddressBook book;
    struct Case {
        const char* name;
        std::optional<std::string> guid, identifier;
        bool found;
    };
    // The rows fix the order of the lookup. In the second one "UUID-0" matches no contact, so the
    // record can only come from the identifier; the empty strings must behave like absent values
    // and not match some contact by accident.
    for (const auto& c : std::vector<Case>{{"guid", "UUID-7", std::nullopt, true},
                                          {"stale guid, identifier", "UUID-0", "x-contact://7", true},
                                          {"identifier only", std::nullopt, "x-contact://7", true},
                                          {"neither", std::nullopt, std::nullopt, false},
                                          {"empty identifier", std::string(""), std::string(""), false},
                                          {"unknown", "UUID-0", "x-contact://0", false}}) {
        auto person = vco::VCOPerson::create();
        person->setInternalGUID(c.guid);
        person->setIdentifier(c.identifier);
        auto record = book.addressBookRecordForAcePerson(*person);
        EXPECT_EQ(record != nullptr, c.found) << c.name;
        if (record) {
            EXPECT_EQ(record->contact().identifier, "x-contact://7") << c.name;
        }
    }
}

TEST_F(AddressBookTest, HandlesAreListedByTypeAndLabel) {
    VLDAddressBook book;
    auto person = vco::VCOPerson::create();
    person->setIdentifier(std::string("x-contact://7"));
    auto record = book.addressBookRecordForAcePerson(*person);
    ASSERT_TRUE(record);
    // The first argument picks the kind of handle: 1 reads the phone numbers and 0 the email
    // addresses.
    EXPECT_EQ(record->personContactHandlesOfType(1, {"mobile"}).size(), 2u) << "two numbers under one label";
    // The labels add up: two "mobile" numbers and one "work" number make three. The number without
    // a label matches neither.
    EXPECT_EQ(record->personContactHandlesOfType(1, {"mobile", "work"}).size(), 3u);
    EXPECT_TRUE(record->personContactHandlesOfType(1, {"fax"}).empty());
    EXPECT_EQ(record->personContactHandlesOfType(0, {"home"}).size(), 1u);
    EXPECT_TRUE(record->personContactHandlesOfType(5, {"home"}).empty()) << "no property for other types";
}

TEST_F(AddressBookTest, TheMeCardAndSourcesReachTheDelegateOnEveryChange) {
    auto delegate = std::make_shared<Delegate>();
    auto manager = VLDAddressBookManager::initWithDelegate(delegate);
    std::optional<std::pair<VLDMeCards, VLDContactSources>> got;
    // The callback writes to a local by reference, so drain() has to finish the queued work before
    // the result is read and before the local goes away.
    manager->getMeCardsAndSources([&](VLDMeCards m, VLDContactSources s) { got.emplace(m, s); });
    drain();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->first) << "no me card chosen";
    EXPECT_TRUE(got->second.empty());

    auto store = contacts::ContactStore::open();
    // The me card and the sources are set in two steps, and each step counts as a change of its
    // own. That gives the two updates expected below; the earlier direct request added none.
    store->setMeCardIdentifier(std::string("x-contact://7"));
    store->setSources({{"src-1", "On this device", 0}});
    drain();
    ASSERT_EQ(delegate->updates.size(), 2u);
    // The last update must carry the full picture, with the me card from the first step and the
    // source from the second.
    const auto& [meCards, sources] = delegate->updates.back();
    ASSERT_TRUE(meCards);
    ASSERT_EQ(meCards->size(), 1u);
    EXPECT_EQ((*meCards)[0]->firstName(), "Oda");
    EXPECT_EQ((*meCards)[0]->phones().size(), 4u);
    EXPECT_FALSE((*meCards)[0]->internalGUID()) << "the store's own identifier stays on the device";
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0]->name(), "On this device");
}

// ---- speech profile ------------------------------------------------------------------------------

// Sends its chunks one by one, each after the previous continue step.
class ChunkedService : public VLDService {
public:
    // The chunks are fixed at construction and the position in them is not reset, so one instance
    // serves one sync run. A second run would get only the end mark.
    explicit ChunkedService(std::vector<std::vector<Value>> chunks) : chunks_(std::move(chunks)) {}
    std::string identifier() const override { return "chunked"; }
    // Records the request so the test can check its key and anchor, and keeps the handler because
    // later chunks and the end mark go through the same one.
    void beginSyncForInfo(const af::AFSyncInfo& info, SyncChunkHandler handler) override {
        requests.push_back(info);
        handler_ = std::move(handler);
        next(true);
    }
    std::vector<af::AFSyncInfo> requests;

private:
    // Sends one chunk per call and hands over a continue step that leads back here. A null chunk
    // marks the end, either because the receiver declined or because nothing is left, so two
    // chunks make three handler calls. The step holds a bare pointer to this service, which must
    // therefore outlive the run; the test keeps it in a shared pointer.
    void next(bool keepGoing) {
        if (!keepGoing || sent_ == chunks_.size()) {
            handler_(nullptr, nullptr, std::nullopt);
            return;
        }
        auto chunk = std::make_shared<VLDSyncChunkInfo>();
        // The position moves on before the handler is called, since the handler may continue at
        // once and re-enter next(). Moved afterwards, the same chunk would be sent again.
        chunk->toAdd = chunks_[sent_++];
        handler_(chunk, [this](bool k) { next(k); }, std::nullopt);
    }
    std::vector<std::vector<Value>> chunks_;
    size_t sent_ = 0;
    SyncChunkHandler handler_;
};

// Builds the dictionary form of a contact as a sync chunk carries it, with class and group outside
// and the fields nested under "properties".
Value person(std::vector<kestros::plist::Entry> props) {
    return Value::dictionary({{"class", Value("Person")}, {"group", Value(vco::VCOContactGroupIdentifier)},
                              {"properties", Value::dictionary(std::move(props))}});
}
Value app(std::vector<kestros::plist::Entry> props) {
    return Value::dictionary({{"class", Value("AppInfo")}, {"group", Value(vco::VCOAppsGroupIdentifier)},
                              {"properties", Value::dictionary(std::move(props))}});
}

class SpeechProfileTest : public kestros::testing::DeviceTest {};

TEST_F(SpeechProfileTest, EveryKeysServiceIsSyncedFromTheStartAndItsWordsFiled) {
    // Five entries in two chunks, of which three are people. The plain string and the alarm object
    // must be passed over without ending the sync, which leaves three word dictionaries.
    auto people = std::make_shared<ChunkedService>(std::vector<std::vector<Value>>{
        {person({{"firstName", Value("Oda")}}), person({{"firstName", Value("Ben")}, {"lastName", Value("Rask")},
                                                        {"middleName", Value("T")}, {"nickName", Value("Benny")}})},
        {person({{"lastName", Value("Aune")}}), Value("not an object"),
         Value::dictionary({{"class", Value("Alarm")}, {"group", Value("com.quillon.ace.alarm")}})}});
    // The localized name is filed under "de" only, while the profile is asked for "de_CH", so
    // "Wetter" can only be found by falling back to the language.
    auto apps = std::make_shared<ChunkedService>(std::vector<std::vector<Value>>{
        {app({{"displayName", Value("Weather")}, {"displayNames", Value::dictionary({{"de", Value("Wetter")}})}})}});
    std::optional<VLDSpeechProfile::UserData> result;
    bool onQueue = false;
    VLDSpeechProfile::userDataForAnchorKeys(
        {"com.quillon.contact.people", "no.such.key", "com.quillon.velora.applications"},
        [&](const std::string& key) -> std::shared_ptr<VLDService> {
            if (key == "com.quillon.contact.people") return people;
            if (key == "com.quillon.velora.applications") return apps;
            return nullptr;
        },
        "de_CH", [&](VLDSpeechProfile::UserData d) {
            // The queue is read inside the callback because this is the only place where it tells
            // on which queue the completion ran.
            auto q = kestros::dispatch::Queue::current();
            onQueue = q && q->label() == "SpeechProfileSync";
            result = std::move(d);
        });
    drain();
    ASSERT_TRUE(result) << "a key without a service holds nothing up";
    EXPECT_TRUE(onQueue);
    // One request covers both chunks of the service. The missing anchor below is what makes it a
    // sync from the start.
    ASSERT_EQ(people->requests.size(), 1u);
    EXPECT_EQ(people->requests[0].key, "com.quillon.contact.people");
    EXPECT_FALSE(people->requests[0].anchor);
    const auto& contactsWords = (*result)[kVLDSpeechContactTemplate];
    ASSERT_EQ(contactsWords.size(), 3u);
    EXPECT_EQ(contactsWords[0], (VLDSpeechProfile::WordDictionary{{"\\contact-first", "Oda"}})) << "only what is there";
    EXPECT_EQ(contactsWords[1].at("\\contact-nickname"), "Benny");
    // First, last, middle and nickname give one word each.
    EXPECT_EQ(contactsWords[1].size(), 4u);
    EXPECT_EQ((*result)[kVLDSpeechAppTemplate], (std::vector<VLDSpeechProfile::WordDictionary>{{{"\\app-first", "Wetter"}}}));
}

TEST_F(SpeechProfileTest, NoKeysCompleteAtOnceWithNothing) {
    std::optional<VLDSpeechProfile::UserData> result;
    bool onQueue = false;
    // The lookup passed here is a default-made one with nothing behind it, so an empty key list
    // must complete without using it.
    VLDSpeechProfile::userDataForAnchorKeys({}, VLDSpeechProfile::ServiceForKey{}, "en_US",
                                            [&](VLDSpeechProfile::UserData d) {
                                                auto q = kestros::dispatch::Queue::current();
                                                onQueue = q && q->label() == "SpeechProfileSync";
                                                result = std::move(d);
                                            });
    drain();
    // The result has to be present and empty: completion is still called, on the same queue as in
    // a run with keys.
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->empty());
    EXPECT_TRUE(onQueue);
}

TEST_F(SpeechProfileTest, AnAppsNameIsTakenForTheLocaleItsLanguageOrPlainly) {
    auto made = vco::VCOAppInfo::initWithDictionary(
        app({{"displayName", Value("Notes")}, {"displayNames", Value::dictionary({{"fr", Value("Notes FR")}, {"it_CH", Value("Note")}})}}));
    ASSERT_TRUE(made);
    struct Case {
        const char* locale;
        const char* expected;
    };
    // The exact locale is tried first, then the language, then the plain name. "it_CH" matches
    // directly and "fr_CA" falls back to "fr". "fr_CA_x" does not reach "fr" and gets "Notes", as
    // do an empty locale and one with no matching entry.
    for (const auto& c : std::vector<Case>{{"fr_CA", "Notes FR"}, {"fr", "Notes FR"}, {"it_CH", "Note"},
                                          {"fr_CA_x", "Notes"}, {"", "Notes"}, {"de_DE", "Notes"}}) {
        auto words = VLDSpeechUserData(**made, c.locale);
        ASSERT_TRUE(words) << c.locale;
        EXPECT_EQ(words->at("\\app-first"), c.expected) << c.locale;
    }
    EXPECT_FALSE(VLDSpeechTemplateName(*vco::VCOPhone::create())) << "other classes give no words";
}

}  // namespace
