#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"
#include "kestros/testing/DeviceTest.h"
#include "tapnard/QPC/Objects/NFArchivedError.h"
#include "tapnard/QPC/Objects/NFValueAddedServiceCard.h"
#include "tapnard/QPC/Objects/NFValueAddedServiceTransaction.h"

namespace tapnard {
namespace {

using kestros::plist::Value;
using Information = NFValueAddedServiceTransaction::Information;

class NFValueAddedServiceRecordsTest : public kestros::testing::DeviceTest {};

template <class T>
Bytes archive(const std::shared_ptr<T>& record) {
    auto data = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(record));
    EXPECT_TRUE(data.ok()) << (data.ok() ? "" : data.error().description());
    return data.ok() ? *data : Bytes{};
}

// The keys of the one archived object of a class, as the archive holds them.
Value archivedObject(const Bytes& bytes, const std::string& className) {
    auto decoded = kestros::plist::decode(bytes);
    EXPECT_TRUE(decoded.ok());
    if (!decoded.ok()) return {};
    const Value& objects = (*decoded)["$objects"];
    for (const auto& o : objects.elements()) {
        const Value* cls = o.get("$class");
        if (!cls) continue;
        const Value& record = objects[cls->uidValue()];
        if (record.getString("$classname") == className) return o;
    }
    ADD_FAILURE() << "no object of class " << className;
    return {};
}

Bytes bytesOf(size_t n, uint8_t first = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
    return b;
}

std::vector<std::string> keysOf(const Value& d) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.entries()) keys.push_back(k);
    return keys;
}

// A description without the platform's default text that opens it.
std::string descriptionBody(const std::string& d) {
    auto open = d.find("> {");
    return open == std::string::npos ? d : d.substr(open + 2);
}

TEST_F(NFValueAddedServiceRecordsTest, SetIdentifierPadsShortIdentifiersToThirtyTwoBytes) {
    struct Case {
        std::optional<Bytes> given;
        std::optional<Bytes> stored;
    };
    Bytes fivePadded = bytesOf(5);
    fivePadded.resize(32, 0);
    const Case cases[] = {
        {bytesOf(5), fivePadded},
        {Bytes{}, Bytes(32, 0)},
        {bytesOf(32), bytesOf(32)},
        {bytesOf(40), bytesOf(40)},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given ? c.given->size() : -1);
        auto card = NFValueAddedServiceCard::init();
        card->setIdentifier(c.given);
        EXPECT_EQ(card->identifier(), c.stored);
    }
}

TEST_F(NFValueAddedServiceRecordsTest, CardArchiveKeepsEveryFieldAndTheIdentifierAsArchived) {
    auto card = NFValueAddedServiceCard::init();
    card->setIdentifier(bytesOf(32, 0x40));
    card->setType(-7);
    card->setToken(bytesOf(8, 0xA0));
    card->setData(bytesOf(100));
    card->setUserInterventionRequired(true);
    auto back = NFValueAddedServiceCard::unarchive(archive(card));
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_EQ((*back)->identifier(), card->identifier());
    EXPECT_EQ((*back)->type(), -7);
    EXPECT_EQ((*back)->token(), card->token());
    EXPECT_EQ((*back)->data(), card->data());
    EXPECT_TRUE((*back)->userInterventionRequired());

    // A client's archive of a short identifier is not padded on the way in.
    auto stored = archivedObject(archive(card), kNFValueAddedServiceCardClassName);
    EXPECT_EQ(keysOf(stored), (std::vector<std::string>{"$class", "identifier", "type", "token", "data",
                                                        "userInterventionRequired"}));
    struct Short : kestros::plist::Archivable {
        std::string className() const override { return kNFValueAddedServiceCardClassName; }
        void encodeWithCoder(kestros::plist::Archiver& c) const override {
            c.encodeData("identifier", bytesOf(5));
            c.encodeInt("type", 3);
        }
    };
    auto shortArchive = kestros::plist::archivedData(std::make_shared<const Short>());
    ASSERT_TRUE(shortArchive.ok());
    auto shortCard = NFValueAddedServiceCard::unarchive(*shortArchive);
    ASSERT_TRUE(shortCard.ok()) << shortCard.error().description();
    EXPECT_EQ((*shortCard)->identifier(), bytesOf(5));
    EXPECT_EQ((*shortCard)->type(), 3);
    EXPECT_FALSE((*shortCard)->token());
    EXPECT_FALSE((*shortCard)->data());
    EXPECT_FALSE((*shortCard)->userInterventionRequired());
}

TEST_F(NFValueAddedServiceRecordsTest, CardArchiveWithAWrongTypeOrAnotherClassIsRefused) {
    struct WrongToken : kestros::plist::Archivable {
        std::string className() const override { return kNFValueAddedServiceCardClassName; }
        void encodeWithCoder(kestros::plist::Archiver& c) const override { c.encodeString("token", "secret"); }
    };
    auto wrong = kestros::plist::archivedData(std::make_shared<const WrongToken>());
    ASSERT_TRUE(wrong.ok());
    EXPECT_FALSE(NFValueAddedServiceCard::unarchive(*wrong).ok());

    auto transaction = NFValueAddedServiceTransaction::initWithDictionary({Value::dictionary({}), std::nullopt});
    EXPECT_FALSE(NFValueAddedServiceCard::unarchive(archive(transaction)).ok());
    EXPECT_FALSE(NFValueAddedServiceCard::unarchive(Bytes{0x62, 0x70, 0x6C}).ok());
}

TEST_F(NFValueAddedServiceRecordsTest, CardDictionaryEndsAtTheFirstAbsentValue) {
    struct Case {
        bool identifier, token, data;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {true, true, true, {"merchantID", "type", "token", "passData", "userInterventionRequired"}},
        {true, true, false, {"merchantID", "type", "token"}},
        {true, false, true, {"merchantID", "type"}},
        {false, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.size());
        auto card = NFValueAddedServiceCard::init();
        if (c.identifier) card->setIdentifier(bytesOf(32));
        card->setType(5);
        if (c.token) card->setToken(bytesOf(4));
        if (c.data) card->setData(bytesOf(3));
        card->setUserInterventionRequired(true);
        Value d = card->asDictionary();
        EXPECT_EQ(keysOf(d), c.keys);
        if (c.identifier) {
            EXPECT_EQ(d.getData("merchantID"), bytesOf(32));
            EXPECT_EQ(d.getInt("type"), 5);
        }
        if (c.keys.size() == 5) {
            EXPECT_EQ(d.getBool("userInterventionRequired"), true);
        }
    }
}

TEST_F(NFValueAddedServiceRecordsTest, CardDescriptionShowsEveryField) {
    auto card = NFValueAddedServiceCard::init();
    card->setIdentifier(Bytes{0x01, 0x02});
    card->setType(9);
    card->setData(Bytes{0xAB});
    std::string d = card->description();
    EXPECT_TRUE(d.starts_with("<NFValueAddedServiceCard: 0x")) << d;
    EXPECT_EQ(descriptionBody(d),
              "{ merchantID=" + Value::data(*card->identifier()).description() + " type=9 token=(null) passData=" +
                  Value::data(Bytes{0xAB}).description() + " userInterventionRequired=0 }");
}

TEST_F(NFValueAddedServiceRecordsTest, TerminalModeTexts) {
    struct Case {
        std::optional<int64_t> mode;
        const char* text;
    };
    const Case cases[] = {
        {1, "Loyalty - Signup Only"}, {2, "Loyalty Only"}, {4, "Payment + Loyalty"}, {8, "Payment Or Loyalty"},
        {3, "Unknown"},  {0, "Unknown"},  {16, "Unknown"}, {std::nullopt, "Unknown"},
    };
    for (const auto& c : cases) EXPECT_STREQ(NFValueAddedServiceTerminalModeString(c.mode), c.text);
}

Information fullInformation(std::optional<kestros::Error> result) {
    return {Value::dictionary({
                {"MerchantId", Value::data(bytesOf(32, 0x10))},
                {"SignupUrl", "https://join.example.test/club"},
                {"TerminalAppVersion", 0x0100},
                {"TerminalMode", uint16_t(4)},
                {"PassData", Value::data(bytesOf(20))},
                {"Token", Value::data(bytesOf(6, 0x90))},
                {"Filter", int32_t(6)},
                {"FilterType", 2},
            }),
            std::move(result)};
}

TEST_F(NFValueAddedServiceRecordsTest, TransactionSucceedsWithResultCodeZeroOrNoResult) {
    struct Case {
        std::optional<kestros::Error> result;
        bool succeeded;
        const char* errorCode;  // nullptr: no "errorCode"
    };
    const Case cases[] = {
        {kestros::Error("GP", 0x6A83, "Data Not Found"), false, "0x6a83"},
        {kestros::Error("GP", 0x6985, "Conditions Not Satisfied"), false, "0x6985"},
        {kestros::Error("tapnard", 0, "Success"), true, "0x0000"},
        {std::nullopt, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errorCode ? c.errorCode : "none");
        auto t = NFValueAddedServiceTransaction::initWithDictionary(fullInformation(c.result));
        EXPECT_EQ(t->didSucceed(), c.succeeded);
        Value d = t->asDictionary();
        if (c.errorCode) {
            EXPECT_EQ(d.getString("errorCode"), c.errorCode);
            EXPECT_EQ(d.getString("error"), c.result->description());
        } else {
            EXPECT_FALSE(d.contains("errorCode"));
            EXPECT_FALSE(d.contains("error"));
        }
    }
}

TEST_F(NFValueAddedServiceRecordsTest, TransactionTakesItsFieldsFromTheDictionaryKeys) {
    auto t = NFValueAddedServiceTransaction::initWithDictionary(fullInformation(std::nullopt));
    EXPECT_EQ(t->merchantId(), bytesOf(32, 0x10));
    EXPECT_EQ(t->signupUrl(), "https://join.example.test/club");
    EXPECT_EQ(t->terminalAppVersion(), 0x0100);
    EXPECT_EQ(t->terminalMode(), 4);
    EXPECT_STREQ(t->terminalModeDescription(), "Payment + Loyalty");
    EXPECT_EQ(t->passData(), bytesOf(20));
    EXPECT_EQ(t->token(), bytesOf(6, 0x90));
    EXPECT_EQ(t->filter(), 6);
    EXPECT_EQ(t->filterType(), 2);
    EXPECT_EQ(keysOf(t->asDictionary()),
              (std::vector<std::string>{"merchantID", "signupURL", "terminalAppVersion", "terminalModeDescription",
                                        "terminalMode", "filter", "filterType", "didSucceed", "passData", "token"}));

    // Absent and mistyped keys leave their fields absent; the mode text is there all the same.
    auto bare = NFValueAddedServiceTransaction::initWithDictionary(
        {Value::dictionary({{"MerchantId", "not data"}, {"TerminalMode", "4"}}), std::nullopt});
    EXPECT_FALSE(bare->merchantId());
    EXPECT_FALSE(bare->terminalMode());
    EXPECT_EQ(keysOf(bare->asDictionary()), (std::vector<std::string>{"terminalModeDescription", "didSucceed"}));
    EXPECT_EQ(bare->asDictionary().getString("terminalModeDescription"), "Unknown");
}

TEST_F(NFValueAddedServiceRecordsTest, TransactionArchiveKeepsTheErrorUnderError) {
    for (auto result : {std::optional<kestros::Error>(kestros::Error("GP", 0x6984, "User Intervention Required")),
                        std::optional<kestros::Error>()}) {
        SCOPED_TRACE(result ? "error" : "no error");
        auto t = NFValueAddedServiceTransaction::initWithDictionary(fullInformation(result));
        Bytes bytes = archive(t);
        Value stored = archivedObject(bytes, kNFValueAddedServiceTransactionClassName);
        EXPECT_EQ(keysOf(stored),
                  (std::vector<std::string>{"$class", "MerchantId", "SignupUrl", "TerminalAppVersion", "TerminalMode",
                                            "PassData", "Token", "Error", "DidSucceed", "Filter", "FilterType"}));
        EXPECT_FALSE(stored.contains("Result"));

        auto back = NFValueAddedServiceTransaction::unarchive(bytes);
        ASSERT_TRUE(back.ok()) << back.error().description();
        const auto& b = **back;
        EXPECT_EQ(b.merchantId(), t->merchantId());
        EXPECT_EQ(b.signupUrl(), t->signupUrl());
        EXPECT_EQ(b.terminalAppVersion(), 0x0100);
        EXPECT_EQ(b.terminalMode(), 4);
        EXPECT_EQ(b.passData(), t->passData());
        EXPECT_EQ(b.token(), t->token());
        EXPECT_EQ(b.filter(), 6);
        EXPECT_EQ(b.filterType(), 2);
        EXPECT_EQ(b.didSucceed(), !result);
        ASSERT_EQ(b.error().has_value(), result.has_value());
        if (result) {
            EXPECT_EQ(b.error()->domain(), "GP");
            EXPECT_EQ(b.error()->code(), 0x6984);
            EXPECT_EQ(b.error()->localizedDescription(), "User Intervention Required");
        }
    }
}

TEST_F(NFValueAddedServiceRecordsTest, TransactionArchiveWithoutFieldsComesBackWithout) {
    auto t = NFValueAddedServiceTransaction::initWithDictionary({Value::dictionary({}), std::nullopt});
    auto back = NFValueAddedServiceTransaction::unarchive(archive(t));
    ASSERT_TRUE(back.ok()) << back.error().description();
    EXPECT_FALSE((*back)->merchantId());
    EXPECT_FALSE((*back)->signupUrl());
    EXPECT_FALSE((*back)->terminalMode());
    EXPECT_FALSE((*back)->error());
    EXPECT_EQ((*back)->didSucceed(), true);
}

TEST_F(NFValueAddedServiceRecordsTest, TransactionArchiveWithWrongTypesIsRefused) {
    struct Wrong : kestros::plist::Archivable {
        std::function<void(kestros::plist::Archiver&)> keys;
        std::string className() const override { return kNFValueAddedServiceTransactionClassName; }
        void encodeWithCoder(kestros::plist::Archiver& c) const override { keys(c); }
    };
    struct Other : kestros::plist::Archivable {
        std::string className() const override { return "NFApplet"; }
        void encodeWithCoder(kestros::plist::Archiver&) const override {}
    };
    const std::function<void(kestros::plist::Archiver&)> cases[] = {
        [](auto& c) { c.encodeString("TerminalMode", "4"); },
        [](auto& c) { c.encodeString("MerchantId", "m"); },
        [](auto& c) { c.encodeData("SignupUrl", Bytes{1}); },
        [](auto& c) { c.encodeString("Error", "failed"); },
        [](auto& c) { c.encodeObject("Error", std::make_shared<const Other>()); },
        // An error record without its code.
        [](auto& c) {
            struct Bare : kestros::plist::Archivable {
                std::string className() const override { return kNFArchivedErrorClassName; }
                void encodeWithCoder(kestros::plist::Archiver& e) const override { e.encodeString("domain", "GP"); }
            };
            c.encodeObject("Error", std::make_shared<const Bare>());
        },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        auto w = std::make_shared<Wrong>();
        w->keys = cases[i];
        auto bytes = kestros::plist::archivedData(std::static_pointer_cast<const kestros::plist::Archivable>(w));
        ASSERT_TRUE(bytes.ok());
        EXPECT_FALSE(NFValueAddedServiceTransaction::unarchive(*bytes).ok());
    }
}

TEST_F(NFValueAddedServiceRecordsTest, TransactionDescriptionShowsEveryField) {
    auto t = NFValueAddedServiceTransaction::initWithDictionary(
        {Value::dictionary({{"MerchantId", Value::data(Bytes{0x01})}, {"TerminalMode", 3}, {"Filter", -1}}),
         kestros::Error("GP", 0x6A83, "Data Not Found")});
    std::string d = t->description();
    EXPECT_TRUE(d.starts_with("<NFValueAddedServiceTransaction: 0x")) << d;
    EXPECT_EQ(descriptionBody(d),
              "{ merchantID=\"" + Value::data(Bytes{0x01}).description() +
                  "\" signupURL=(null) terminalAppVersion=(null) terminalModeDescription=Unknown terminalMode=3 "
                  "filter=-1 filterType=(null) didSucceed=0 passData=(null) token=(null) errorCode=0x6a83 error=" +
                  t->error()->description() + " }");
}

}  // namespace
}  // namespace tapnard
