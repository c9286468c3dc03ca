// The MMS message model: content types, headers and their text forms, containers.
#include <gtest/gtest.h>

#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "kestros/testing/DeviceTest.h"

namespace {

class MmsMessageTest : public kestros::testing::DeviceTest {};

TEST_F(MmsMessageTest, ContentTypeTexts) {
    auto jpeg = MmsContentType::fromText("image/jpeg");
    auto* encoded = dynamic_cast<MmsEncodedContentType*>(jpeg.get());
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(encoded->code(), 30u);
    // The lookup of well-known types is case-sensitive, so this becomes a textual type, yet its
    // text comes back in lower case.
    auto upper = MmsContentType::fromText("image/JPEG");
    EXPECT_EQ(dynamic_cast<MmsEncodedContentType*>(upper.get()), nullptr);
    EXPECT_EQ(upper->text(), "image/jpeg");
    EXPECT_EQ(MmsContentType::fromText("noslash")->text(), "*/*");
    // Nothing is trimmed: " charset" is a textual parameter of its own.
    auto spaced = MmsContentType::fromText("text/plain; charset=utf-8");
    EXPECT_EQ(spaced->parameters().charset(), 0);
    EXPECT_NE(spaced->parameters().findHeader(" charset"), nullptr);
    EXPECT_EQ(MmsContentType::fromText("text/plain;charset=utf-8")->parameters().charset(), 106);
    // A code outside the table still has a text, the wildcard type.
    EXPECT_EQ(MmsEncodedContentType(200).text(), "*/*");
}

TEST_F(MmsMessageTest, SmilPartMakesARelatedMessage) {
    MmsMessage m;
    const std::string smil = "<smil/>";
    MmsMimePart* part = m.addPartFromData(reinterpret_cast<const uint8_t*>(smil.data()), smil.size(), "application/smil");
    ASSERT_NE(part, nullptr);
    // The start parameter is taken from this Content-ID, so the header has to be there before
    // ensureContentType builds the type.
    part->addHeaderFromText("Content-ID", "<s1>", false);
    m.ensureContentType();
    std::string text;
    m.headerValueString("Content-Type", text);
    EXPECT_EQ(text, "application/vnd.wap.multipart.related;type=application/smil;start=<s1>");
}

TEST_F(MmsMessageTest, HeaderKindsParseTheirTexts) {
    MmsMessage m;
    // 127 and 136 are refused, while 128 makes the message a send request.
    EXPECT_FALSE(m.setMessageType(127));
    EXPECT_FALSE(m.setMessageType(136));
    EXPECT_TRUE(m.setMessageType(128));
    EXPECT_TRUE(m.isSendRequest());

    auto version = m.createHeader("X-Mms-MMS-Version");
    // A version that is not supported is accepted, but reads back as 1.3.
    ASSERT_TRUE(version->setValue("MMS 2.0"));
    std::string text;
    version->valueString(text);
    EXPECT_EQ(text, "MMS 1.3");

    auto flags = m.createHeader("X-Mms-MM-Flags");
    // A flag needs both an action and a text. A second setValue replaces the first, so only
    // "remove X" is left of the two, with "keep" read back as "remove".
    EXPECT_FALSE(flags->setValue("add"));
    ASSERT_TRUE(flags->setValue("remove Seen"));
    ASSERT_TRUE(flags->setValue("keep X"));
    flags->valueString(text);
    EXPECT_EQ(text, "remove X");

    auto type = m.createHeader("X-Mms-Message-Type");
    EXPECT_TRUE(type->setValue("M-retrieve-conf"));
    type->valueString(text);
    EXPECT_EQ(text, "M-retrieve-conf");
    // A hexadecimal number is accepted in place of the name: 0x85 is 133.
    EXPECT_TRUE(type->setValue("0x85"));
    type->valueString(text);
    EXPECT_EQ(text, "M-acknowledge-ind");
    EXPECT_FALSE(type->setValue("nonsense"));
}

TEST_F(MmsMessageTest, DuplicateHeadersAndRemoval) {
    MmsMessage m;
    m.addTo("+111", true);
    m.addTo("+222", true);
    std::vector<MmsHeader*> all;
    m.findAllHeaders("To", all);
    EXPECT_EQ(all.size(), 2u);
    // With duplicates the text of the newest header is returned.
    EXPECT_EQ(*m.headerText("To"), "+222");
    m.removeHeader("To");
    // One removal ends the lookup by name, although findAllHeaders still yields the second header.
    // The two lookups are therefore not interchangeable.
    EXPECT_EQ(m.findHeader("To"), nullptr);
    all.clear();
    m.findAllHeaders("To", all);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(*all[0]->textValue(), "+222");
}

TEST_F(MmsMessageTest, ContentDispositionCodeFollowsTheVersion) {
    struct Case {
        const char* version;
        uint8_t code;
    } cases[] = {{"MMS 1.4", 0x45}, {"MMS 1.3", 0x2E}, {"MMS", 0x2E}, {"1.4", 0x2E}, {"MMS 1.2", 0x2E}};
    // Only the complete text "MMS 1.4" selects 0x45; the bare number does not. The version
    // outlives each pass, and the last row leaves one with code 0x2E in force.
    for (const auto& c : cases) {
        mms::setMmsVersion(c.version);
        EXPECT_EQ(mms::contentDispositionCode(), c.code) << c.version;
    }
}

TEST_F(MmsMessageTest, PrepareForSendingSetsTheLeadingHeaders) {
    MmsMessage m;
    EXPECT_FALSE(m.prepareForSending());
    m.setMessageType(128);
    m.setFrom("+1555");
    // The call fails for want of a transaction id, but has by then replaced the sender with the
    // insert-address token and added the version. A failed call can therefore leave the message
    // changed.
    EXPECT_FALSE(m.prepareForSending());
    std::string from;
    m.headerValueString("From", from);
    EXPECT_EQ(from, "<insert address>");
    EXPECT_NE(m.findHeader("X-Mms-MMS-Version"), nullptr);
    m.addHeaderFromText("X-Mms-Transaction-ID", "t1", false);
    EXPECT_TRUE(m.prepareForSending());
}

}  // namespace
