// The XML reader's own scanner against expat: what it takes reads the same as under expat, and
// everything else, malformed or merely outside its subset, is left to expat.
#include <gtest/gtest.h>

#include "../src/Internal.h"
#include "kestros/plist/Serialization.h"

namespace kestros::plist {
namespace {

// Kept apart from doc() so that a case can open the root and leave it unclosed, as UnclosedRoot
// does.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";

std::string doc(const std::string& body) { return kHead + body + "\n</plist>\n"; }

// Same value, and the same number kinds (the binary form shows them).
void expectSame(const Value& a, const Value& b) {
    // Equality is checked first so that a failure prints the values themselves, not just two
    // differing byte strings.
    EXPECT_EQ(a, b);
    auto ea = encodeBinary(a), eb = encodeBinary(b);
    // Guards the dereferences below. A failure returns from this helper only, so the calling test
    // carries on with its next case.
    ASSERT_TRUE(ea && eb);
    EXPECT_EQ(*ea, *eb);
}

TEST(PlistXmlScanner, TakesWhatWritersProduceWithExpatsValue) {
    // Each expected value is written out because agreement between the parsers alone would miss an
    // error they share. A raw "\r\n" or lone "\r" becomes one "\n", while &#13; stays a "\r"; a
    // comment within text leaves no gap, so "x", comment, "y" reads as "xy"; &#x1F600; becomes the
    // four UTF-8 bytes F0 9F 98 80.
    struct Case {
        const char* name;
        std::string xml;
        Value expected;
    } cases[] = {
        {"NoDeclaration", "<plist><integer>7</integer></plist>", Value(7)},
        {"SingleQuotesAndStandalone",
         "<?xml version='1.0' encoding='utf-8' standalone='yes'?><plist version='1.0'><true/></plist>", Value(true)},
        {"DocumentTypePublic",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//X//DTD PLIST 1.0//EN\" \"http://x.test/a.dtd\">\n"
         "<plist version=\"1.0\"><false/></plist>\n",
         Value(false)},
        {"DocumentTypeSystem", "<!DOCTYPE plist SYSTEM 'a.dtd' ><plist><string>s</string></plist>", Value("s")},
        {"CommentsEverywhere",
         "<!-- a --><plist><!-- b --><array><!----><string>x<!-- c -->y</string></array></plist><!-- d -->\n",
         Value::array({"xy"})},
        {"LineEndsFoldedAsExpatDoes", doc("<string>a\r\nb\rc\n</string>"), Value("a\nb\nc\n")},
        {"CarriageReturnByReferenceKept", doc("<string>a&#13;b</string>"), Value("a\rb")},
        {"References", doc("<string>&lt;&amp;&gt;&quot;&apos;&#65;&#x42;&#x1F600;&#233;</string>"),
         Value("<&>\"'AB\xF0\x9F\x98\x80\xC3\xA9")},
        {"MultiByteText", doc("<dict><key>\xC3\xA9</key><string>\xE2\x82\xAC\xF0\x9F\x98\x80</string></dict>"),
         Value::dictionary({{"\xC3\xA9", "\xE2\x82\xAC\xF0\x9F\x98\x80"}})},
        {"EmptyAndSpacedTags", doc("<array><string/><true /><string >a</string ></array>"),
         Value::array({"", true, "a"})},
        {"AttributesIgnored", doc("<dict id=\"1\" x='y'><key a=\"b\">k</key><integer>1</integer></dict>"),
         Value::dictionary({{"k", 1}})},
        {"BracketsAndGreaterInText", doc("<string>a]b]]c>d</string>"), Value("a]b]]c>d")},
        {"Uid", doc("<dict><key>CF$UID</key><integer>3</integer></dict>"), Value::uid(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto scanned = detail::decodeXmlWithScanner(c.xml);
        auto expat = detail::decodeXmlWithExpat(c.xml);
        // Expat is asserted before the scanner, so a bad case in the table is told apart from a
        // good document that the scanner declines.
        ASSERT_TRUE(expat) << expat.error().description();
        ASSERT_TRUE(scanned) << "left to expat";
        expectSame(*scanned, *expat);
        EXPECT_EQ(*scanned, c.expected);
    }
}

TEST(PlistXmlScanner, LeavesTheRestOfXmlToExpat) {
    // These are documents expat accepts and the scanner declines. InternalSubset declares an
    // element, not an entity, and still decodes: a document type with a subset is not refused as
    // such.
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        {"ByteOrderMark", "\xEF\xBB\xBF<plist><true/></plist>"},
        {"CData", doc("<string><![CDATA[<a>&]]></string>")},
        {"ProcessingInstruction", doc("<?app do?><true/>")},
        {"InternalSubset", "<!DOCTYPE plist [<!ELEMENT plist ANY>]><plist><true/></plist>"},
        {"OtherDeclaredEncoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><true/></plist>"},
        {"ReferenceBetweenElements", doc("<array>&#32;<true/></array>")},
        {"ReferenceInAttribute", "<plist version=\"&#49;.0\"><true/></plist>"},
        {"NonAsciiAttributeName", "<plist \xC3\xA9=\"1\"><true/></plist>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto expat = detail::decodeXmlWithExpat(c.xml);
        ASSERT_TRUE(expat) << expat.error().description();
        // Declining is the expected result even where the scanner could find the right value, so
        // teaching it one of these forms means moving that case to the table of documents it
        // takes.
        EXPECT_FALSE(detail::decodeXmlWithScanner(c.xml));
        // The public entry point has to hide the refusal: it must succeed with the value and
        // number kinds that expat gives.
        auto r = decodeXml(c.xml);
        ASSERT_TRUE(r) << r.error().description();
        expectSame(*r, *expat);
    }
}

// Each of these is malformed XML: the scanner must not take it, so the error is expat's.
TEST(PlistXmlScanner, RefusesMalformedXmlWithExpatsError) {
    // NulByte passes its length, 20 (8 for the start tag, 3 for the text, 9 for the end tag),
    // because a string built from the bare literal would stop at the NUL and test a truncated
    // document instead. Overlong is a two-byte form of U+0000, Surrogate encodes U+D800 and
    // NotACharacter U+FFFE.
    struct Case {
        const char* name;
        std::string xml;
    } cases[] = {
        {"MismatchedEndTag", doc("<array><true/></dict>")},
        {"UnclosedRoot", kHead + "<true/>"},
        {"TextAfterRoot", doc("<true/>") + "x"},
        {"SecondRoot", doc("<true/>") + "<plist/>"},
        {"DeclarationNotFirst", " " + doc("<true/>")},
        {"CDataEndInText", doc("<string>a]]>b</string>")},
        {"Overlong", doc("<string>\xC0\x80</string>")},
        {"Surrogate", doc("<string>\xED\xA0\x80</string>")},
        {"NotACharacter", doc("<string>\xEF\xBF\xBE</string>")},
        {"TruncatedSequence", doc("<string>\xE2\x82</string>")},
        {"ControlCharacter", doc("<string>a\x01</string>")},
        {"NulByte", doc(std::string("<string>a\0b</string>", 20))},
        {"NulReference", doc("<string>&#0;</string>")},
        {"SurrogateReference", doc("<string>&#xD800;</string>")},
        {"UpperCaseHexReference", doc("<string>&#X41;</string>")},
        {"UndefinedEntity", doc("<string>&nbsp;</string>")},
        {"BareAmpersand", doc("<string>a & b</string>")},
        {"DuplicateAttribute", "<plist version=\"1.0\" version=\"1.0\"><true/></plist>"},
        {"UnquotedAttribute", "<plist version=1.0><true/></plist>"},
        {"AttributesWithoutSpace", doc("<string a=\"1\"b=\"2\">x</string>")},
        {"LessThanInAttribute", doc("<string a=\"<\">x</string>")},
        {"DoubleHyphenInComment", doc("<!-- a -- b --><true/>")},
        {"UnclosedComment", doc("<true/><!-- a")},
        {"NameStartsWithDigit", doc("<1a/>")},
        {"AttributeOnEndTag", doc("<string>x</string a=\"1\">")},
        {"BadVersionDeclaration", "<?xml version=\"1.0\"encoding=\"UTF-8\"?><plist><true/></plist>"},
        {"BadPublicId", "<!DOCTYPE plist PUBLIC \"a{b\" \"c\"><plist><true/></plist>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto expat = detail::decodeXmlWithExpat(c.xml);
        // Shows that the case really is malformed; without this, a document merely outside the
        // scanner's subset could slip into the table.
        ASSERT_FALSE(expat) << "expat takes it";
        EXPECT_FALSE(detail::decodeXmlWithScanner(c.xml));
        auto r = decodeXml(c.xml);
        ASSERT_FALSE(r);
        // Comparing the full text also compares any line number in it, so a message made up by the
        // scanner would show here.
        EXPECT_EQ(r.error().localizedDescription(), expat.error().localizedDescription());
    }
}

// The reader's own checks refuse under either parser with the same message (expat's line).
TEST(PlistXmlScanner, LeavesPropertyListErrorsToExpatForTheirLine) {
    const std::string xml = doc("<dict>\n<key>a</key>\n</dict>");
    EXPECT_FALSE(detail::decodeXmlWithScanner(xml));
    auto r = decodeXml(xml);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().localizedDescription().find("line 5"), std::string::npos) << r.error().localizedDescription();
}

TEST(PlistXmlScanner, TakesTheWritersOutputForEveryKind) {
    // The values are chosen to strain the text form: markup characters that need escaping, a "\r"
    // that would read back as "\n" if written raw, an integer above INT64_MAX, a date with half a
    // second, and empty containers.
    Value v = Value::dictionary({
        {"s", "a<b&c>\r\td\xC3\xA9"},
        {"i", Value(int64_t(-5))},
        {"u", Value(UINT64_MAX)},
        {"r", Value(0.1)},
        {"d", Value::date(12345.5)},
        {"b", Value::data(Bytes{0, 1, 2, 250})},
        {"t", true},
        {"a", Value::array({Value::array({}), Value::dictionary({})})},
        {"id", Value::uid(9)},
    });
    auto xml = encodeXml(v);
    ASSERT_TRUE(xml);
    auto scanned = detail::decodeXmlWithScanner(*xml);
    // Falling back to expat would still give the right value through decodeXml, so only this
    // direct call shows that the writer stays within the scanner's subset.
    ASSERT_TRUE(scanned);
    expectSame(*scanned, *detail::decodeXmlWithExpat(*xml));
    // Plain equality, not expectSame: the text of an integer does not carry its width, so -5 made
    // from an int64_t need not come back with the same number kind.
    EXPECT_EQ(*scanned, v);
}

}  // namespace
}  // namespace kestros::plist
