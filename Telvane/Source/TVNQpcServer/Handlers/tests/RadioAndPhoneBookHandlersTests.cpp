/*
 * Sends radio and phone-book requests through the subscriber test fixture and checks both ends:
 * what reaches a fake model and which keys the reply holds. A request is a dictionary whose keys
 * carry the arguments, and the list passed with it, such as spi or identity, decides whether the
 * handler accepts it. The radio tests install a recording module, while the phone-book tests must
 * first set a mask bit and install a fake book. An empty reply, a reply holding false or zero, and
 * an error reply are three different outcomes here, so key counts matter as much as values.
 */
#include <gtest/gtest.h>

#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "Telvane/Source/TVNQpcServer/Handlers/PhoneBookHandlers.h"
#include "Telvane/Source/TVNQpcServer/Handlers/RadioHandlers.h"
#include "Telvane/Source/TVNQpcServer/Handlers/tests/SubscriberTestSupport.h"

namespace {

using namespace subscriber_test;

// This is bit 10 of the radio model mask. withPhoneBook adds it to kNoBasebandMask; while it is
// unset, the entry count is answered as 0 and an entry request gets an empty reply.
constexpr uint32_t kPhoneBookGate = 1024;

// Stands in for the device's radio module and writes each dump, read and write down as one line of
// text, so a test can compare whole call lists. The overrides that return null or empty values
// exist only to make the class concrete.
class RecordingRadioModule : public QRMRadioModule {
public:
    void start(int, const std::string&, const std::string&) override {}
    std::shared_ptr<DataServiceInterface> getDataService() override { return nullptr; }
    std::string getOsVersion() override { return {}; }
    std::string getFirmwareVersion() override { return {}; }
    // A line reads reason|terminate|delay|flags, with the bool printed as 0 or 1. A null reason is
    // recorded as "(null)", which keeps it distinct from an empty one.
    void requestDumpState(const char* reason, bool terminate, int delay, int flags) override {
        dumps.push_back(std::string(reason ? reason : "(null)") + "|" + std::to_string(terminate) + "|" +
                        std::to_string(delay) + "|" + std::to_string(flags));
    }
    // The read is recorded before the outcome is chosen, so failed reads show up in gets too.
    // QRMLog/KeepScratchLogs is the one pair that succeeds; for others value is left untouched.
    bool getTraceProperty(const std::string& trace, const std::string& key, std::string& value) override {
        gets.push_back(trace + "/" + key);
        if (trace == "QRMLog" && key == "KeepScratchLogs") {
            value = "true";
            return true;
        }
        return false;
    }
    // Accepts whatever property is named as long as the trace is QRMLog. A refused write is still
    // recorded, which lets a test tell "refused by the module" from "never reached the module".
    bool setTraceProperty(const std::string& trace, const std::string& key, const std::string& value) override {
        sets.push_back(trace + "/" + key + "=" + value);
        return trace == "QRMLog";
    }
    std::vector<std::string> dumps, gets, sets;
};

class RadioHandlersTest : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        // The fixture owns the module and hands out only its address, so the pointer is good for
        // as long as this fixture object lives.
        models->module = &module;
    }
    RecordingRadioModule module;
};

// The first send has no reason key, and the module must then get empty text and not a null
// pointer, which would be recorded as "(null)|0|0|0". The second send reuses the request with a
// reason added.
TEST_F(RadioHandlersTest, DumpPassesTheReasonOrTheEmptyText) {
    qpc_object_t r = request("kRadioModuleDumpBasebandState");
    send(r, {"spi"});
    qpc::qpc_dictionary_set_string(r, "kRadioModuleReason", "user asked");
    send(r, {"spi"});
    EXPECT_EQ(module.dumps, (std::vector<std::string>{"|0|0|0", "user asked|0|0|0"}));
}

TEST_F(RadioHandlersTest, TracePropertyReadAnswersOnlyOnSuccess) {
    qpc_object_t r = request("kRadioCopyTraceProperty");
    qpc::qpc_dictionary_set_string(r, "kRadioTraceName", "QRMLog");
    qpc::qpc_dictionary_set_string(r, "kRadioTraceProperty", "KeepScratchLogs");
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(sendWithReply(r, {"spi"}), "kRadioTracePropertyValue"), "true");
    // Replaces the property in the same request. The fake now returns false, and the reply must
    // stay empty instead of carrying an empty value.
    qpc::qpc_dictionary_set_string(r, "kRadioTraceProperty", "NoSuchProperty");
    EXPECT_EQ(keyCount(sendWithReply(r, {"spi"})), 0u);
}

TEST_F(RadioHandlersTest, TracePropertyWriteNeedsAProperty) {
    qpc_object_t r = request("kRadioSetTraceProperty");
    qpc::qpc_dictionary_set_string(r, "kRadioTraceName", "QRMLog");
    qpc::qpc_dictionary_set_string(r, "kRadioTracePropertyValue", "false");
    // With no property named, the handler stops before the module: nothing is written and the
    // reply lacks even kDidSucceed.
    EXPECT_EQ(keyCount(sendWithReply(r, {"spi"})), 0u);
    EXPECT_TRUE(module.sets.empty());

    qpc::qpc_dictionary_set_string(r, "kRadioTraceProperty", "KeepScratchLogs");
    qpc_object_t reply = sendWithReply(r, {"spi"});
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kDidSucceed"));
    qpc::qpc_dictionary_set_string(r, "kRadioTraceName", "Unknown");
    reply = sendWithReply(r, {"spi"});
    // A false from get_bool alone would not show whether the key is there, so its presence is
    // checked first. A write the module refuses is answered with false, not with silence.
    ASSERT_TRUE(qpc::qpc_dictionary_get_value(reply, "kDidSucceed"));
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kDidSucceed"));
    EXPECT_EQ(module.sets, (std::vector<std::string>{"QRMLog/KeepScratchLogs=false", "Unknown/KeepScratchLogs=false"}));
}

TEST_F(RadioHandlersTest, WithoutTheTraceBitNothingReachesTheModule) {
    // The module stays installed, so the mask alone has to hold the requests back. Only bit 9
    // (512) is set here; the write gets an empty reply without kDidSucceed and the dump is
    // dropped.
    setRadioModelMask(1u << 9);
    qpc_object_t set = request("kRadioSetTraceProperty");
    qpc::qpc_dictionary_set_string(set, "kRadioTraceProperty", "KeepScratchLogs");
    EXPECT_EQ(keyCount(sendWithReply(set, {"spi"})), 0u);
    send(request("kRadioModuleDumpBasebandState"), {"spi"});
    EXPECT_TRUE(module.sets.empty());
    EXPECT_TRUE(module.dumps.empty());
}

TEST_F(RadioHandlersTest, RadioRequestsNeedSpi) {
    qpc_object_t r = request("kRadioCopyTraceProperty");
    // A caller with identity but not spi gets error 13 in the reply, and the empty gets list shows
    // that the refusal comes before the module is asked.
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(sendWithReply(r, {"identity"}), "kPosixError"), 13);
    EXPECT_TRUE(module.gets.empty());
}

// The process-wide module of this device (no baseband) behind the same requests.
TEST_F(HandlerTest, DeviceModuleAnswersUnknownTracePropertyWithEmptyReply) {
    // This test uses the plain HandlerTest fixture, so no recording module is installed. A failed
    // read gives an empty reply, whereas a failed write gives kDidSucceed = false, just as with
    // the fake.
    qpc_object_t r = request("kRadioCopyTraceProperty");
    qpc::qpc_dictionary_set_string(r, "kRadioTraceName", "QRMLog");
    qpc::qpc_dictionary_set_string(r, "kRadioTraceProperty", "NoSuchProperty");
    EXPECT_EQ(keyCount(sendWithReply(r, {"spi"})), 0u);
    qpc_object_t set = request("kRadioSetTraceProperty");
    qpc::qpc_dictionary_set_string(set, "kRadioTraceName", "NoSuchTrace");
    qpc::qpc_dictionary_set_string(set, "kRadioTraceProperty", "NoSuchProperty");
    qpc_object_t reply = sendWithReply(set, {"spi"});
    ASSERT_TRUE(qpc::qpc_dictionary_get_value(reply, "kDidSucceed"));
    EXPECT_FALSE(qpc::qpc_dictionary_get_bool(reply, "kDidSucceed"));
}

// Select, save and fetch append to calls in the order they arrive. Counting and reading entries
// answer from the map and leave no record.
class FakePhoneBook : public PhoneBookModel {
public:
    std::vector<std::string> calls;
    std::map<int32_t, PhoneBookEntry> entries;
    void select(int32_t book, const std::string& password) override {
        calls.push_back("select(" + std::to_string(book) + "," + password + ")");
    }
    // The number is recorded through getDigits, so a leading plus and punctuation do not appear in
    // the text.
    void saveContact(int32_t index, const QRMPhoneNumber& number, const std::string& name) override {
        calls.push_back("save(" + std::to_string(index) + "," + number.getDigits() + "," + name + ")");
    }
    void fetch() override { calls.push_back("fetch"); }
    int32_t getEntryCount() override { return static_cast<int32_t>(entries.size()); }
    // Lookup goes by the map key, not by the index stored in the entry. For an unknown key it
    // returns false and leaves entry as it was.
    bool getEntry(int32_t index, PhoneBookEntry& entry) override {
        auto it = entries.find(index);
        if (it == entries.end()) return false;
        entry = it->second;
        return true;
    }
};

class PhoneBookHandlersTest : public HandlerTest {
protected:
    // Both steps are needed: the mask bit opens the phone-book requests and the shared pointer
    // supplies the model. Tests call it themselves, so one of them can check the answers given
    // without a phone book.
    void withPhoneBook() {
        setRadioModelMask(kNoBasebandMask | kPhoneBookGate);
        models->phoneBook = book;
    }
    std::shared_ptr<FakePhoneBook> book = std::make_shared<FakePhoneBook>();
};

TEST_F(PhoneBookHandlersTest, CountIsZeroWithoutTheModelBitAndAbsentWithoutItsKey) {
    qpc_object_t r = request("kPhoneBookGetProperty");
    EXPECT_EQ(keyCount(sendWithReply(r, {"spi"})), 0u);
    qpc::qpc_dictionary_set_bool(r, "kPhoneBookEntryCount", true);
    qpc_object_t reply = sendWithReply(r, {"spi"});
    // Zero must be a real answer here, so the key has to be present; without kPhoneBookEntryCount
    // in the request the reply above had no keys at all.
    ASSERT_TRUE(qpc::qpc_dictionary_get_value(reply, "kPhoneBookEntryCount"));
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kPhoneBookEntryCount"), 0);
    EXPECT_EQ(keyCount(sendWithReply(request("kPhoneBookGetEntry"), {"spi"})), 0u);
}

TEST_F(PhoneBookHandlersTest, SelectMapsUnknownBooksToBookZero) {
    withPhoneBook();
    // Books 1 and 3 pass through unchanged, while 4, 0 and -1 all reach the model as 0. The
    // password is passed on in each case.
    for (int64_t name : {1, 3, 4, 0, -1}) {
        qpc_object_t r = request("kPhoneBookSelect");
        qpc::qpc_dictionary_set_int64(r, "kPhoneBookName", name);
        qpc::qpc_dictionary_set_string(r, "kPhoneBookPassword", "pw");
        send(r, {"spi"});
    }
    EXPECT_EQ(book->calls, (std::vector<std::string>{"select(1,pw)", "select(3,pw)", "select(0,pw)", "select(0,pw)",
                                                      "select(0,pw)"}));
}

TEST_F(PhoneBookHandlersTest, EntryWithOnlyANameSendsNoEmptyStrings) {
    withPhoneBook();
    PhoneBookEntry named;
    named.index = 7;
    named.name = "Ada";
    book->entries[7] = named;
    // The copy keeps index 7 although it is stored under 8, which works because the fake looks
    // entries up by map key.
    PhoneBookEntry full = named;
    full.number = QRMPhoneNumber("+4930123");
    full.email = "ada@example.org";
    full.hidden = true;
    book->entries[8] = full;

    qpc_object_t r = request("kPhoneBookGetEntry");
    qpc::qpc_dictionary_set_int64(r, "kPhoneBookEntryIndex", 7);
    qpc_object_t reply = sendWithReply(r, {"spi"});
    // Two keys mean slot and name only: an empty number, an empty email and a false hidden flag
    // are left out.
    EXPECT_EQ(keyCount(reply), 2u);
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(reply, "kFNKPhoneBookSlotKey"), 7);
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kFNKPhoneBookNameKey"), "Ada");

    qpc::qpc_dictionary_set_int64(r, "kPhoneBookEntryIndex", 8);
    reply = sendWithReply(r, {"spi"});
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kFNKPhoneBookNumberKey"), "+4930123");
    EXPECT_STREQ(qpc::qpc_dictionary_get_string(reply, "kFNKPhoneBookEmailKey"), "ada@example.org");
    EXPECT_TRUE(qpc::qpc_dictionary_get_bool(reply, "kFNKPhoneBookHiddenKey"));
    // The five keys are slot, name, number, email and hidden.
    EXPECT_EQ(keyCount(reply), 5u);

    // No entry is stored under 9, so getEntry returns false and the reply is empty.
    qpc::qpc_dictionary_set_int64(r, "kPhoneBookEntryIndex", 9);
    EXPECT_EQ(keyCount(sendWithReply(r, {"spi"})), 0u);

    qpc_object_t count = request("kPhoneBookGetProperty");
    qpc::qpc_dictionary_set_bool(count, "kPhoneBookEntryCount", true);
    EXPECT_EQ(qpc::qpc_dictionary_get_int64(sendWithReply(count, {"spi"}), "kPhoneBookEntryCount"), 2);
}

TEST_F(PhoneBookHandlersTest, SaveAndFetchReachTheModel) {
    withPhoneBook();
    qpc_object_t save = request("kPhoneBookSaveContact");
    qpc::qpc_dictionary_set_int64(save, "kPhoneBookEntryIndex", 4);
    qpc::qpc_dictionary_set_string(save, "kPhoneBookContactNumber", "+1 (408) 555-1234");
    qpc::qpc_dictionary_set_string(save, "kPhoneBookContactName", "Bo");
    send(save, {"spi"});
    send(request("kPhoneBookFetch"), {"spi"});
    // "+1 (408) 555-1234" comes out as 14085551234. The list also fixes the order, with the save
    // before the fetch.
    EXPECT_EQ(book->calls, (std::vector<std::string>{"save(4,14085551234,Bo)", "fetch"}));
}

}  // namespace
