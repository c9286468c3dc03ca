/*
 * Feeds small XML property lists to decodeXml and checks how each is refused or, for integers at
 * the limits of their range, how it is read. Both tests walk a table of cases; doc() wraps a
 * fragment in a declaration and a plist root, while cases that need another root or prolog spell
 * out the whole document. A refusal is judged by its domain, its code and a piece of its localized
 * description, so the wording around that piece is free to change.
 */
#include <gtest/gtest.h>

#include "kestros/plist/Serialization.h"

namespace kestros::plist {
namespace {

std::string doc(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

TEST(PlistXmlErrors, RejectsMalformedDocumentsWithALine) {
    // The two out-of-range integers miss by one: 18446744073709551616 is UINT64_MAX + 1 and
    // -9223372036854775809 is INT64_MIN - 1. An unknown version and an entity declaration are
    // Unsupported, the other cases Corrupt.
    struct Case {
        const char* name;
        std::string xml;
        ErrorCode code;
        const char* message;
    } cases[] = {
        {"Empty", "", ErrorCode::Corrupt, "line"},
        {"NotWellFormed", doc("<dict><key>a</key><string>x</dict>"), ErrorCode::Corrupt, "line 3"},
        {"WrongRoot", "<dict></dict>", ErrorCode::Corrupt, "not <plist>"},
        {"UnknownVersion", "<plist version=\"2.0\"><true/></plist>", ErrorCode::Unsupported, "version 2.0"},
        {"UnknownElement", doc("<array><banana/></array>"), ErrorCode::Corrupt, "unknown element <banana>"},
        {"NoValue", doc(""), ErrorCode::Corrupt, "no value"},
        {"TwoValues", doc("<true/><false/>"), ErrorCode::Corrupt, "more than one value"},
        {"KeyWithoutValue", doc("<dict><key>a</key></dict>"), ErrorCode::Corrupt, "without a value"},
        {"ValueWithoutKey", doc("<dict><string>x</string></dict>"), ErrorCode::Corrupt, "without a <key>"},
        {"TwoKeys", doc("<dict><key>a</key><key>b</key></dict>"), ErrorCode::Corrupt, "follows a <key>"},
        {"KeyInArray", doc("<array><key>a</key></array>"), ErrorCode::Corrupt, "outside a dictionary"},
        {"ElementInsideString", doc("<string>a<true/></string>"), ErrorCode::Corrupt, "inside <string>"},
        {"TextInsideDict", doc("<dict>stray</dict>"), ErrorCode::Corrupt, "text \"stray\""},
        {"BadInteger", doc("<integer>12abc</integer>"), ErrorCode::Corrupt, "bad integer"},
        {"IntegerAboveUInt64", doc("<integer>18446744073709551616</integer>"), ErrorCode::Corrupt, "bad integer"},
        {"IntegerBelowInt64", doc("<integer>-9223372036854775809</integer>"), ErrorCode::Corrupt, "bad integer"},
        {"BadReal", doc("<real>1.2.3</real>"), ErrorCode::Corrupt, "bad real"},
        {"BadDate", doc("<date>2001-13-01T00:00:00Z</date>"), ErrorCode::Corrupt, "bad date"},
        {"DateWithoutZone", doc("<date>2001-01-01T00:00:00</date>"), ErrorCode::Corrupt, "bad date"},
        {"BadBase64", doc("<data>AA*=</data>"), ErrorCode::Corrupt, "base64"},
        {"TextInsideTrue", doc("<true>yes</true>"), ErrorCode::Corrupt, "text inside"},
        {"EntityDeclaration",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
         "<plist><string>&b;</string></plist>",
         ErrorCode::Unsupported, "entity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decodeXml(c.xml);
        // A document that decodes ends the whole test here, since error() is read next; the EXPECT
        // checks below record a mismatch and let the loop go on.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().domain(), kErrorDomain);
        EXPECT_EQ(r.error().code(), int64_t(c.code)) << r.error().description();
        EXPECT_NE(r.error().localizedDescription().find(c.message), std::string::npos)
            << r.error().localizedDescription();
    }
}

TEST(PlistXmlErrors, KeepsIntegersAtTheEdgesOfTheirRange) {
    // The kind follows from the value: 9223372036854775808 is one past INT64_MAX, so it needs
    // ULongLong, and -129 is one below the signed 8-bit range, so it is a Short while 7 fits a
    // Char.
    struct Case {
        const char* text;
        Value expected;
        NumberKind kind;
    } cases[] = {
        {"18446744073709551615", Value(UINT64_MAX), NumberKind::ULongLong},
        {"9223372036854775808", Value(uint64_t(INT64_MAX) + 1), NumberKind::ULongLong},
        {"9223372036854775807", Value(INT64_MAX), NumberKind::LongLong},
        {"-9223372036854775808", Value(INT64_MIN), NumberKind::LongLong},
        {"-129", Value(-129), NumberKind::Short},
        {"+7", Value(7), NumberKind::Char},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = decodeXml(doc(std::string("<integer>") + c.text + "</integer>"));
        ASSERT_TRUE(r) << r.error().description();
        EXPECT_EQ(*r, c.expected);
        EXPECT_EQ(r->numberKind(), c.kind);
    }
}

}  // namespace
}  // namespace kestros::plist
