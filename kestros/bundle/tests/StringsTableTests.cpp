/*
 * Feeds parseStringsTable byte strings built in memory and compares the resulting table, or its
 * error, with a literal expectation. Two tests loop over named cases, so another input form is one
 * more row; the other two generate their bytes, as UTF-16 in both byte orders and as encoded
 * property lists. ok() is asserted before a table is dereferenced, so a failed parse ends the test
 * with its error text.
 */
#include <gtest/gtest.h>

#include <string>

#include "kestros/bundle/StringsTable.h"
#include "kestros/plist/Serialization.h"

namespace kestros::bundle {
namespace {

TEST(StringsTableTest, ParsesTheTextForm) {
    struct Case {
        const char* what;
        std::string text;
        StringsTable expected;
    };
    // Raw literals hand their backslashes to the parser; in ordinary ones C++ resolves the escapes
    // first. In the escapes row \101 is octal for 65, so "A" is expected. The surrogates d83d and
    // de00 must merge into the single code point U+1F600, whose UTF-8 form is the four bytes
    // expected.
    const Case cases[] = {
        {"quoted pair", R"("OK" = "Okay";)", {{"OK", "Okay"}}},
        {"comments and blank lines", "/* header\n comment */\n// line\n\"a\" = \"1\"; // after\n\n\"b\"=\"2\";",
         {{"a", "1"}, {"b", "2"}}},
        {"escapes", R"("k" = "tab\there\nquote\" slash\\ \U00e9 \u2603 \101";)", {{"k", "tab\there\nquote\" slash\\ é ☃ A"}}},
        {"surrogate pair", R"("k" = "\ud83d\ude00";)", {{"k", "\xF0\x9F\x98\x80"}}},
        {"bare tokens", "ALERT_TITLE = Hello.World;", {{"ALERT_TITLE", "Hello.World"}}},
        {"key alone", R"("Cancel";)", {{"Cancel", "Cancel"}}},
        {"later entry wins", R"("k" = "1"; "k" = "2";)", {{"k", "2"}}},
        {"utf-8 byte-order mark", "\xEF\xBB\xBF\"k\" = \"v\";", {{"k", "v"}}},
        {"empty", "  \n", {}},
    };
    for (const Case& c : cases) {
        auto t = parseStringsTable(c.text);
        ASSERT_TRUE(t.ok()) << c.what << ": " << t.error().description();
        EXPECT_EQ(*t, c.expected) << c.what;
    }
}

TEST(StringsTableTest, ReadsUtf16WithByteOrderMark) {
    std::u16string text = u"\"Yes\" = \"Oui\u00e9\";";
    std::string le("\xFF\xFE", 2), be("\xFE\xFF", 2);
    for (char16_t c : text) {
        // Splitting each unit by shift and mask keeps the bytes independent of the host's byte
        // order: U+00E9 becomes E9 00 in le and 00 E9 in be.
        le += char(c & 0xff), le += char(c >> 8);
        be += char(c >> 8), be += char(c & 0xff);
    }
    for (const std::string& bytes : {le, be}) {
        auto t = parseStringsTable(bytes);
        ASSERT_TRUE(t.ok()) << t.error().description();
        EXPECT_EQ(*t, (StringsTable{{"Yes", "Ouié"}}));
    }
}

TEST(StringsTableTest, ReadsPropertyListTablesKeepingOnlyStrings) {
    // The integer under "n" must vanish from the table without making the parse fail.
    plist::Value dict = plist::Value::dictionary({{"a", "1"}, {"n", 5}, {"b", "2"}});
    for (auto format : {plist::Format::Xml, plist::Format::Binary}) {
        auto bytes = plist::encode(dict, format);
        ASSERT_TRUE(bytes.ok());
        auto t = parseStringsTable(std::string(bytes->begin(), bytes->end()));
        ASSERT_TRUE(t.ok()) << t.error().description();
        EXPECT_EQ(*t, (StringsTable{{"a", "1"}, {"b", "2"}}));
    }
}

TEST(StringsTableTest, RejectsMalformedTablesWithTheLine) {
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"missing semicolon", "\"a\" = \"1\"\n\"b\" = \"2\";", "line 2: expected ';'"},
        {"unterminated string", "\"a\" = \"1;", "unterminated string"},
        {"unterminated comment", "/* never ends", "unterminated comment"},
        {"missing value", "\"a\" = ;", "expected a string"},
        {"bad unicode escape", R"("a" = "\u12";)", "bad \\u escape"},
        {"broken binary plist", std::string("bplist00\x01", 9), "property list"},
    };
    for (const Case& c : cases) {
        auto t = parseStringsTable(c.text);
        ASSERT_FALSE(t.ok()) << c.what;
        EXPECT_TRUE(t.error().is(kErrorDomain, int64_t(ErrorCode::InvalidTable))) << c.what;
        EXPECT_NE(t.error().localizedDescription().find(c.message), std::string::npos)
            << c.what << ": " << t.error().localizedDescription();
    }
}

}  // namespace
}  // namespace kestros::bundle
