// EAP and EAP-AKA packets as hex: what decodes to which class, attribute sizes and reserved
// prefixes, length handling, and the encoder's refusals.
#include <gtest/gtest.h>

#include "Telvane/Source/Entitlements/EapPayload.h"
#include "kestros/security/Encoding.h"

namespace {

EAP::Bytes hex(const std::string& text) { return *kestros::security::hexDecode(text); }
std::string hex(const EAP::Bytes& bytes) { return kestros::security::hexEncode(bytes); }

const std::string kRand = "0105000011111111111111111111111111111111";   // AT_RAND, Length 5, reserved 0000
const std::string kAutn = "0205000022222222222222222222222222222222";
const std::string kZez = "0b05000033333333333333333333333333333333";

struct DecodeCase {
    const char* name;
    std::string packet;
    enum Kind { None, Plain, ReqResp, Aka } kind;
};

TEST(EapPayload, DecodesToTheMostSpecificKindOrNothing) {
    const DecodeCase cases[] = {
        {"request without type", "01050004", DecodeCase::None},
        {"success", "03070004", DecodeCase::Plain},
        {"identity response", "0201000801616263", DecodeCase::ReqResp},
        {"aka challenge", "0101004417010000" + kRand + kAutn + kZez, DecodeCase::Aka},
        {"aka too short", "0101000717010000", DecodeCase::None},
        {"three bytes", "010100", DecodeCase::None},
        {"declared past the end", "0101001001616263", DecodeCase::None},
        {"declared shorter than its header", "23250000", DecodeCase::None},
        {"success declared 3 long", "03070003", DecodeCase::None},
        {"rand with length 4", "0101001817010000" "01040000111111111111111111111111", DecodeCase::None},
        {"attribute length 0", "0101000c17010000" "13000000", DecodeCase::None},
        {"attribute past the end", "0101000c17010000" "0e030000", DecodeCase::None},
        {"type byte without length", "0101000917010000" "0e", DecodeCase::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = EAP::deserialize(hex(c.packet));
        switch (c.kind) {
            case DecodeCase::None: EXPECT_FALSE(p); break;
            case DecodeCase::Plain:
                ASSERT_TRUE(p);
                EXPECT_FALSE(dynamic_cast<EAP::ReqRespPayload*>(p.get()));
                break;
            case DecodeCase::ReqResp:
                ASSERT_TRUE(p);
                EXPECT_TRUE(dynamic_cast<EAP::ReqRespPayload*>(p.get()));
                EXPECT_FALSE(dynamic_cast<EAP::AKA::Payload*>(p.get()));
                break;
            case DecodeCase::Aka: EXPECT_TRUE(dynamic_cast<EAP::AKA::Payload*>(p.get())); break;
        }
    }
}

TEST(EapPayload, AkaChallengeStoresAttributeValuesWithoutReservedBytes) {
    auto p = std::dynamic_pointer_cast<EAP::AKA::Payload>(EAP::deserialize(hex("0101004417010000" + kRand + kAutn + kZez)));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->subtype(), 1);
    ASSERT_EQ(p->attributes().size(), 3u);
    EXPECT_EQ(hex(p->attributes().at(EAP::AKA::AT_RAND)), "11111111111111111111111111111111");
    EXPECT_EQ(p->attributes().at(EAP::AKA::AT_AUTN).size(), 16u);
    EXPECT_EQ(p->attributes().at(EAP::AKA::AT_ZEZ).size(), 16u);
    EXPECT_EQ(p->print(), "Code: Request\nIdent: \x01\nType: EAP-AKA\nSub-Type: Challenge\nAttributes: \n"
                          "RAND Length: 16\nAUTN Length: 16\nZEZ Length: 16\n");
    // A decoded packet serializes to what it came from.
    EXPECT_EQ(hex(p->serialize()), "0101004417010000" + kRand + kAutn + kZez);
}

TEST(EapPayload, LaterAttributeOfATypeWinsAndExtraBytesAreDropped) {
    auto p = std::dynamic_pointer_cast<EAP::AKA::Payload>(
        EAP::deserialize(hex("0102001017010000" "13010005" "13010009" "ffffffff")));
    ASSERT_TRUE(p);
    EXPECT_EQ(hex(p->attributes().at(EAP::AKA::AT_COUNTER)), "0009");
    EXPECT_EQ(p->bytes().size(), 16u);
}

TEST(EapPayload, AttributeErrorNamesTheType) {
    EAP::AKA::Payload p;
    try {
        p.decode(hex("0101001817010000" "01040000111111111111111111111111"));
        FAIL();
    } catch (const EAP::AKA::AttributeOutOfRange& e) {
        EXPECT_STREQ(e.what(), "Invalid Attribute Size for Type RAND");
    }
}

TEST(EapPayload, EncodesIdentityResponseAndAkaAttributes) {
    EAP::ReqRespPayload identity(false, 1, 0, {'u', 's', 'e', 'r'});
    EXPECT_EQ(hex(identity.serialize()), "0200000901" "75736572");
    EAP::ReqRespPayload request(true, 1, 7, {});
    EXPECT_EQ(hex(request.serialize()), "0107000501");

    EAP::AKA::Payload res8(false, 2, 1);
    res8.setAttribute(EAP::AKA::AT_RES, hex("0102030405060708"));
    EXPECT_EQ(hex(res8.serialize()), "02020014170100000303004001020304050607" "08");
    EAP::AKA::Payload res6(false, 2, 1);
    res6.setAttribute(EAP::AKA::AT_RES, hex("010203040506"));
    EXPECT_EQ(hex(res6.serialize()), "020200141701000003030030010203040506" "0000");
}

TEST(EapPayload, EncoderRefusesBadFields) {
    EAP::AKA::Payload badSubtype(true, 1, 15);
    EXPECT_THROW(badSubtype.serialize(), std::out_of_range);
    EAP::AKA::Payload shortZez(true, 1, 1);
    shortZez.setAttribute(EAP::AKA::AT_ZEZ, EAP::Bytes(15, 0));
    EXPECT_THROW(shortZez.serialize(), EAP::AKA::AttributeOutOfRange);
    EAP::Payload noCode;
    EXPECT_THROW(noCode.serialize(), std::out_of_range);
    EAP::ReqRespPayload noType(true, 0, 1, {});
    EXPECT_THROW(noType.serialize(), std::out_of_range);
    EAP::Payload p(1, 1);
    EXPECT_THROW(p.encode(3), std::invalid_argument);
    EXPECT_THROW(p.decodeFrom(nullptr), std::invalid_argument);
}

}  // namespace
