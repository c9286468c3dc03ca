#include <gtest/gtest.h>

#include <thread>

#include "QRM/Modules/Data/PropertyReaders.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "QRM/Modules/Data/USSDEvents.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/tests/QpcServerTestSupport.h"

namespace dctxtest {
namespace {

using namespace kestros::qpc;

qpc_object_t dict(std::initializer_list<std::pair<const char*, qpc_object_t>> entries) {
    qpc_object_t d = qpc_dictionary_create();
    for (const auto& [k, v] : entries) qpc_dictionary_set_value(d, k, v);
    return d;
}
qpc_object_t arr(std::initializer_list<qpc_object_t> items) {
    qpc_object_t a = qpc_array_create();
    for (const auto& v : items) qpc_array_append_value(a, v);
    return a;
}

TEST(PropertyReaders, SimElementsReadEveryFieldWithItsDefault) {
    const uint8_t np[] = {1, 2};
    SubscriberInfo info;
    parseSubscriberInfoQpc(info, dict({{"id", qpc_string_create("sim1")},
                                       {"state", qpc_int64_create((1ll << 32) + 4)},
                                       {"types", arr({qpc_int64_create(1), qpc_int64_create(2), qpc_string_create("x")})},
                                       {"np", arr({qpc_data_create(np, 2), qpc_null_create(), qpc_string_create("x")})},
                                       {"is_grooval", qpc_bool_create(true)},
                                       {"has_pin", qpc_int64_create(1)},
                                       {"retries", qpc_int64_create(259)},
                                       {"puk_retries", qpc_int64_create(10)},
                                       {"iccid", qpc_string_create("8901")},
                                       {"gid1", qpc_int64_create(5)}}));
    EXPECT_EQ(info.identifier, "sim1");
    EXPECT_EQ(info.state, 4);
    EXPECT_EQ(info.types, (std::vector<int32_t>{1, 2, 0}));
    ASSERT_EQ(info.np.size(), 3u);
    EXPECT_EQ(info.np[0].bytes, (std::vector<uint8_t>{1, 2}));
    EXPECT_TRUE(info.np[1].bytes.empty());
    EXPECT_TRUE(info.np[2].bytes.empty());
    EXPECT_TRUE(info.isGrooval);
    EXPECT_FALSE(info.hasPin);  // a number is not a boolean
    EXPECT_EQ(info.pinRetries, 3);
    EXPECT_EQ(info.pukRetries, 10);
    EXPECT_EQ(info.iccid, "8901");
    EXPECT_EQ(info.gid1, "");

    // Lists are refilled; a list key that is no array leaves its list empty.
    parseSubscriberInfoQpc(info, dict({{"types", qpc_int64_create(5)}}));
    EXPECT_TRUE(info.types.empty());
    EXPECT_TRUE(info.np.empty());
    parseSubscriberInfoQpc(info, qpc_string_create("not a sim"));
    EXPECT_EQ(info, SubscriberInfo{});
}

TEST(PropertyReaders, PhoneNumberAndRefreshResult) {
    PhoneNumberRecord phone{"x", true};
    parsePhoneNumberRecord(phone, dict({{"number", qpc_string_create("+15550100")}}));
    EXPECT_EQ(phone.number, "+15550100");
    EXPECT_FALSE(phone.readAttempted);
    parsePhoneNumberRecord(phone, qpc_int64_create(3));
    EXPECT_EQ(phone.number, "");

    struct Case {
        qpc_object_t value;
        PdcRefreshResult expected;
    };
    const std::vector<Case> cases = {
        {dict({{"result", qpc_string_create("2")}}), 2},
        {dict({{"result", qpc_string_create("  -1")}}), 255},
        {dict({{"result", qpc_string_create("258abc")}}), 2},
        {dict({{"result", qpc_string_create("abc")}}), 0},
        {dict({{"result", qpc_string_create("99999999999")}}), 0},
        {dict({}), 0},
        {qpc_string_create("2"), 7},  // not a dictionary: untouched
    };
    for (const auto& c : cases) {
        PdcRefreshResult r = 7;
        parsePdcRefreshResult(r, c.value);
        EXPECT_EQ(r, c.expected);
    }
}

TEST(NetworkCodes, BothCodesOrNeither) {
    std::string mcc = "keep", mnc = "keep";
    EXPECT_FALSE(copyMCCAndMNCFromIMSI(std::nullopt, mcc, mnc));
    EXPECT_EQ(mcc, "keep");
    ASSERT_TRUE(copyMCCAndMNCFromIMSI(std::string("310410123456789"), mcc, mnc));
    EXPECT_EQ(mcc, "310");
    EXPECT_EQ(mnc, "410");
    MCCAndMNC both = mccAndMncFromIMSI(std::string("310410123456789"));
    EXPECT_EQ(describe(both), "[310]-[410]");
    MCCAndMNC none = mccAndMncFromIMSI(std::string("31"));
    EXPECT_EQ(none.mcc.text(), "");
    EXPECT_EQ(none.mnc.text(), "");
    EXPECT_EQ(describe(std::optional<MNC>()), "< Not Present >");
    EXPECT_EQ(describe(std::optional<MCC>(MCC("234"))), "[234]");
}

TEST(NetworkCodes, AnImsiHeldAsBytesIsReadAsUtf8) {
    MCCAndMNC codes = mccAndMncFromIMSIBytes("310410123456789");
    EXPECT_EQ(codes.mcc.text(), "310");
    EXPECT_EQ(codes.mnc.text(), "410");
    MCCAndMNC broken = mccAndMncFromIMSIBytes(std::string("3104\xff\xfe" "10123456789"));
    EXPECT_EQ(broken.mcc.text(), "");
    EXPECT_EQ(broken.mnc.text(), "");
}

TEST(RoamingHandlerTest, OneHandlerAlwaysAtHome) {
    RoamingHandler::setInstance(nullptr);
    std::shared_ptr<RoamingHandler> a, b;
    std::thread first([&] { a = RoamingHandler::instance(); });
    std::thread second([&] { b = RoamingHandler::instance(); });
    first.join();
    second.join();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b) << "two first calls make one handler";
    EXPECT_EQ(a->getRoamingResult(0), kRoamingResultHome);
    EXPECT_EQ(a->getQueue()->label(), "RoamingHandler");
    RoamingHandler::setInstance(nullptr);
}

class USSDEventsTest : public telvane::testing::QpcServerTest {};

TEST_F(USSDEventsTest, EachSessionEventReachesRegisteredClients) {
    auto client = connect({"spi", "phone"});
    for (int64_t e = kFNKEventUSSDSessionBegin; e <= kFNKEventUSSDSessionTerminated; ++e) client->registerFor(e);
    notifyUSSDSessionBegin();
    buildUSSDSessionQpc(true, false, "");
    notifyUSSDSessionError(kRadioFailure);
    notifyUSSDSessionEnd();
    notifyUSSDSessionTerminated();
    drain();
    EXPECT_EQ(client->eventsOf(kFNKEventUSSDSessionBegin).size(), 1u);
    EXPECT_EQ(client->eventsOf(kFNKEventUSSDSessionEnd).size(), 1u);
    EXPECT_EQ(client->eventsOf(kFNKEventUSSDSessionTerminated).size(), 1u);
    auto strings = client->eventsOf(kFNKEventUSSDSessionString);
    ASSERT_EQ(strings.size(), 1u);
    qpc_object_t s = qpc_dictionary_get_dictionary(strings[0], "kNotificationDict");
    EXPECT_TRUE(qpc_dictionary_get_bool(s, kFNKUSSDSessionStringIsOutgoing));
    EXPECT_FALSE(qpc_dictionary_get_bool(s, kFNKUSSDSessionResponseRequested));
    ASSERT_TRUE(qpc_dictionary_get_string(s, kFNKUSSDSessionString));
    EXPECT_STREQ(qpc_dictionary_get_string(s, kFNKUSSDSessionString), "");
    auto errors = client->eventsOf(kFNKEventUSSDSessionError);
    ASSERT_EQ(errors.size(), 1u);
    qpc_object_t e = qpc_dictionary_get_dictionary(errors[0], "kNotificationDict");
    EXPECT_EQ(qpc_dictionary_get_int64(e, kFNKUSSDSessionErrorCode), 2);
    EXPECT_EQ(std::string(qpc_dictionary_get_string(e, kFNKUSSDSessionErrorString)), getQRMErrorName(kRadioFailure));
}

}  // namespace
}  // namespace dctxtest
