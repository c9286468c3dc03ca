// PDU, multipart and WAP-push coding: hand-written PDUs of the MMS encapsulation, round trips,
// and malformed input.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "QRM/Modules/SMS/Mms/MmsMessage.h"
#include "QRM/Modules/SMS/Mms/MmsPdu.h"
#include "QRM/Modules/SMS/tests/MessagingLogCapture.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The left operand is taken by value, so joining never alters shared constants such as
// kNotification.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The NUL is part of the result: text("abc") is four bytes, which matters wherever a length is
// counted by hand.
Bytes text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// M-Notification.ind: type 130, transaction "abc", version 1.2, content location, relative
// expiry of a day, size 4096.
const Bytes kNotification = Bytes{0x8C, 0x82, 0x98} + text("abc") + Bytes{0x8D, 0x92, 0x83} + text("http://h/x") +
                            Bytes{0x88, 0x05, 0x81, 0x03, 0x01, 0x51, 0x80, 0x8E, 0x02, 0x10, 0x00};

// One part: headers length, data length, content type, headers, data.
Bytes part(const Bytes& contentType, const Bytes& data, const Bytes& headers = {}) {
    MmsPduEncoder e;
    // The first length covers the content type and the headers together. A plain part holding
    // text("one") becomes 01 04 83 6F 6E 65 00.
    e.writeUintvar(static_cast<uint32_t>(contentType.size() + headers.size()));
    e.writeUintvar(static_cast<uint32_t>(data.size()));
    return e.bytes() + contentType + headers + data;
}

// Well-known types are short integers: the code with the high bit set, so 0x9E stands for code 30.
const Bytes kPlain = {0x83};  // text/plain
const Bytes kHtml = {0x82};   // text/html
const Bytes kJpeg = {0x9E};   // image/jpeg

// Message type 132, transaction "t", version 1.2, then the Content-Type and the number of parts.
// That number is written as one raw byte although it is a uintvar, so it has to stay below 128.
Bytes retrieveConf(uint8_t contentTypeCode, uint8_t entries, const Bytes& parts) {
    return Bytes{0x8C, 0x84, 0x98} + text("t") + Bytes{0x8D, 0x92, 0x84, contentTypeCode, entries} + parts;
}

class MmsPduCodecTest : public kestros::testing::DeviceTest {
protected:
    void TearDown() override {
        // The captured log is printed for failed tests only, before the base class tears down.
        if (HasFailure()) {
            for (const auto& line : logs().messages()) std::fprintf(stderr, "log: %s\n", line.c_str());
        }
        DeviceTest::TearDown();
    }
};

TEST_F(MmsPduCodecTest, DecodesANotificationWithExactEnd) {
    MmsPduDecoder d(kNotification);
    d.setStrict(true);
    auto m = d.decodeMessage(true, true);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->messageType(), mms::type::kNotificationInd);
    EXPECT_EQ(*m->headerText("X-Mms-Transaction-ID"), "abc");
    EXPECT_EQ(*m->headerText("X-Mms-Content-Location"), "http://h/x");
    EXPECT_EQ(m->headerInteger("X-Mms-Message-Size"), 4096u);
    auto* expiry = dynamic_cast<MmsExpiryHeader*>(m->findHeader("X-Mms-Expiry"));
    ASSERT_NE(expiry, nullptr);
    // The expiry bytes are length 5, token 81 for a relative time, and a three-octet integer 01 51
    // 80, which is 86400.
    EXPECT_EQ(expiry->secondsUntil(0), 86400);
    EXPECT_EQ(m->partCount(), 0u);

    // Round trip: the encoder's bytes decode to the same headers.
    MmsPduEncoder e;
    ASSERT_TRUE(e.encodeMessage(*m));
    MmsPduDecoder again(e.bytes());
    again.setStrict(true);
    auto back = again.decodeMessage(true, true);
    ASSERT_NE(back, nullptr);
    // Headers are compared by index, so the round trip has to keep their order as well as their
    // values.
    for (size_t i = 0; i < m->headerCount(); ++i) {
        std::string a, b;
        m->headerAt(i)->valueString(a);
        ASSERT_NE(back->headerAt(i), nullptr);
        back->headerAt(i)->valueString(b);
        EXPECT_EQ(back->headerAt(i)->name(), m->headerAt(i)->name());
        EXPECT_EQ(a, b) << m->headerAt(i)->name();
    }
}

TEST_F(MmsPduCodecTest, StrictDecoderRequiresTheLeadingHeaders) {
    // The message type is present but follows the transaction id, so it is the order that a strict
    // decoder refuses here.
    const Bytes noType = Bytes{0x98} + text("abc") + Bytes{0x8C, 0x82, 0x8D, 0x92};
    MmsPduDecoder strict(noType);
    strict.setStrict(true);
    EXPECT_EQ(strict.decodeMessage(true, false), nullptr);
    MmsPduDecoder lenient(noType);
    EXPECT_NE(lenient.decodeMessage(true, false), nullptr);
    // Message type 129 without a transaction id: even a strict decoder accepts this one.
    const Bytes noTransaction = {0x8C, 0x81, 0x8D, 0x92, 0x92, 0x80};
    MmsPduDecoder withoutId(noTransaction);
    withoutId.setStrict(true);
    EXPECT_NE(withoutId.decodeMessage(true, false), nullptr);
}

TEST_F(MmsPduCodecTest, MultipartEntryCounts) {
    const Bytes three = part(kPlain, text("one")) + part(kPlain, text("two")) + part(kPlain, text("three"));
    {
        // Two parts are announced and three are present. All three are kept, so the count is a
        // minimum and not a limit.
        const Bytes dBytes = retrieveConf(0xA3, 2, three);
        MmsPduDecoder d(dBytes);
        auto m = d.decodeMessage(true, false);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->partCount(), 3u);
    }
    {
        // One part fewer than announced fails the whole message.
        const Bytes dBytes = retrieveConf(0xA3, 3, part(kPlain, text("one")) + part(kPlain, text("two")));
        MmsPduDecoder d(dBytes);
        EXPECT_EQ(d.decodeMessage(true, false), nullptr);
    }
    {
        // Trailing bytes that form no part are left; exact end then fails the message.
        const Bytes dBytes = retrieveConf(0xA3, 1, part(kPlain, text("one")) + Bytes{0x05});
        MmsPduDecoder d(dBytes);
        EXPECT_EQ(d.decodeMessage(true, false), nullptr);
        // The same bytes again, now without asking for an exact end: the first argument of
        // decodeMessage makes the difference.
        const Bytes looseBytes = retrieveConf(0xA3, 1, part(kPlain, text("one")) + Bytes{0x05});
        MmsPduDecoder loose(looseBytes);
        EXPECT_NE(loose.decodeMessage(false, false), nullptr);
    }
}

TEST_F(MmsPduCodecTest, AlternativeKeepsTheBestPart) {
    // In a multipart.alternative (A6) plain text wins over HTML even when it comes later, and
    // among equals the first part wins. The expected bodies end in a NUL because text() adds one
    // and the body is kept byte for byte.
    struct Case {
        const char* name;
        Bytes parts;
        uint8_t entries;
        std::string body;
    } cases[] = {
        {"PlainBeatsHtml", part(kHtml, text("<b>x</b>")) + part(kPlain, text("plain")), 2, std::string("plain") + '\0'},
        {"FirstPlainWins", part(kPlain, text("first")) + part(kPlain, text("second")), 2, std::string("first") + '\0'},
        {"FirstImage", part(kJpeg, Bytes{1, 2}) + part(kJpeg, Bytes{3}), 2, std::string("\x01\x02")},
    };
    for (const auto& c : cases) {
        const Bytes dBytes = retrieveConf(0xA6, c.entries, c.parts);
        MmsPduDecoder d(dBytes);
        auto m = d.decodeMessage(true, false);
        ASSERT_NE(m, nullptr) << c.name;
        ASSERT_EQ(m->partCount(), 1u) << c.name;
        EXPECT_EQ(m->partAt(0)->bodyBytes(), c.body) << c.name;
    }
}

TEST_F(MmsPduCodecTest, NestedAlternativesAreDepthLimited) {
    // Each level is an alternative part holding the next; the innermost holds a plain text.
    Bytes inner = Bytes{0x01} + part(kPlain, text("deep"));
    for (int level = 0; level < 20; ++level) inner = Bytes{0x01} + part(Bytes{0xA6}, inner);
    // The first byte of inner is its own entry count. It is cut off because retrieveConf writes
    // the count itself.
    const Bytes dBytes = retrieveConf(0xA6, 1, Bytes(inner.begin() + 1, inner.end()));
    MmsPduDecoder d(dBytes);
    auto m = d.decodeMessage(true, false);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->partCount(), 1u);
    // The part past the limit keeps its raw data rather than being descended into.
    EXPECT_TRUE(m->partAt(0)->contentType()->isAlternative());

    // Three levels stay within the limit, so decoding reaches the innermost text. bodyText returns
    // it without the NUL that text() added.
    Bytes shallow = Bytes{0x01} + part(kPlain, text("ok"));
    for (int level = 0; level < 3; ++level) shallow = Bytes{0x01} + part(Bytes{0xA6}, shallow);
    const Bytes sBytes = retrieveConf(0xA6, 1, Bytes(shallow.begin() + 1, shallow.end()));
    MmsPduDecoder s(sBytes);
    auto ms = s.decodeMessage(true, false);
    ASSERT_NE(ms, nullptr);
    EXPECT_EQ(ms->partAt(0)->bodyText(), "ok");
}

TEST_F(MmsPduCodecTest, TextPartsBecomeUtf8) {
    // text/plain; charset=iso-8859-1 as a value-length content type.
    const Bytes latin1Type = {0x03, 0x83, 0x81, 0x84};
    // The type reads as length 3, text/plain (83), the charset parameter (81) and the value 4 for
    // iso-8859-1 (84). The byte E9 is "é", which takes the two bytes C3 A9 in UTF-8, and the
    // parameter is changed along with the text.
    const Bytes dBytes = retrieveConf(0xA3, 1, part(latin1Type, Bytes{0xE9}));
    MmsPduDecoder d(dBytes);
    auto m = d.decodeMessage(true, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->partAt(0)->bodyBytes(), "\xc3\xa9");
    EXPECT_EQ(m->partAt(0)->contentType()->parameters().charset(), mms::charset::kUtf8);

    // Plain text that names no charset keeps its bytes and is tagged as UTF-8.
    const Bytes untaggedBytes = retrieveConf(0xA3, 1, part(kPlain, Bytes{'h', 'i'}));
    MmsPduDecoder untagged(untaggedBytes);
    auto u = untagged.decodeMessage(true, false);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->partAt(0)->bodyBytes(), "hi");
    EXPECT_EQ(u->partAt(0)->contentType()->parameters().charset(), mms::charset::kUtf8);
}

TEST_F(MmsPduCodecTest, DuplicatedSubjectIsDropped) {
    auto pdu = [](const std::string& subject, const std::string& body) {
        return Bytes{0x8C, 0x84, 0x98} + text("t") + Bytes{0x8D, 0x92, 0x96} + text(subject) +
               Bytes{0x84, 0xA3, 0x01} + part(kPlain, Bytes(body.begin(), body.end()));
    };
    // The subject is dropped when the body begins with it, not when the subject begins with the
    // body, and only if the second argument of decodeMessage asks for it.
    struct Case {
        std::string subject;
        std::string body;
        bool drop;
        std::string expected;
    } cases[] = {{"Hi", "Hi there", true, ""}, {"Hi", "Hi there", false, "Hi"}, {"Hi there!", "Hi", true, "Hi there!"}};
    for (const auto& c : cases) {
        const Bytes dBytes = pdu(c.subject, c.body);
        MmsPduDecoder d(dBytes);
        auto m = d.decodeMessage(true, c.drop);
        ASSERT_NE(m, nullptr);
        // A dropped subject leaves an empty header behind rather than none, so the pointer may be
        // followed in each case.
        EXPECT_EQ(*m->headerText("Subject"), c.expected);
    }
}

// The subject is compared with every plain-text part in turn, not only the first one.
TEST_F(MmsPduCodecTest, DuplicatedSubjectIsLookedForInEveryPlainTextPart) {
    // Ends right after the multipart type, so each case below supplies its own entry count
    // followed by its parts.
    const Bytes head = Bytes{0x8C, 0x84, 0x98} + text("t") + Bytes{0x8D, 0x92, 0x96} + text("Hi") + Bytes{0x84, 0xA3};
    auto body = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
    struct Case {
        const char* label;
        Bytes pdu;
        std::string expected;
    } cases[] = {
        {"second plain part repeats it", head + Bytes{0x03} + part(kJpeg, body("img")) + part(kPlain, body("Other")) +
                                             part(kPlain, body("Hi there")),
         ""},
        {"html part is no plain text", head + Bytes{0x02} + part(kHtml, body("Hi there")) + part(kPlain, body("Other")),
         "Hi"},
    };
    for (const auto& c : cases) {
        MmsPduDecoder d(c.pdu);
        auto m = d.decodeMessage(true, true);
        ASSERT_NE(m, nullptr) << c.label;
        EXPECT_EQ(*m->headerText("Subject"), c.expected) << c.label;
    }
}

// A part's log shows its body line only for short text in a readable charset.
TEST_F(MmsPduCodecTest, PartLogsShowTheBodyLineOnlyForShortReadableText) {
    // The limit lies between 159 and 160 bytes. Text without a charset counts as readable, while
    // iso-8859-1 does not, even when the bytes are plain ASCII.
    struct Case {
        const char* type;
        size_t size;
        bool shown;
    } cases[] = {{"text/plain", 2, true},
                 {"text/plain;charset=utf-8", 159, true},
                 {"text/plain", 160, false},
                 {"text/plain;charset=iso-8859-1", 2, false},
                 {"image/jpeg", 2, false}};
    for (const auto& c : cases) {
        auto log = messaging::testing::LogCapture::attach();
        const std::string body(c.size, 'a');
        MmsMimePart part(reinterpret_cast<const uint8_t*>(body.data()), body.size(), nullptr);
        part.setContentTypeFromText(c.type);
        part.log(2);
        drain();
        EXPECT_EQ(log->contains("\tBody: "), c.shown) << c.type << " " << c.size;
    }
}

TEST_F(MmsPduCodecTest, TextualHeadersTakeTheirTypedForm) {
    // Both the field name and the value are sent as text, yet the header must end up as the typed
    // message type, 128.
    const Bytes named = text("X-Mms-Message-Type") + text("M-send-req");
    MmsPduDecoder d(named);
    auto m = d.decodeMessage(true, false);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->messageType(), 128);
    // A known field name with a value its type cannot parse fails the whole message, even without
    // strict decoding.
    const Bytes bad = text("X-Mms-Message-Type") + text("whatever");
    MmsPduDecoder b(bad);
    EXPECT_EQ(b.decodeMessage(true, false), nullptr);
    // A field name without a typed form is kept as a simple header.
    const Bytes custom = text("X-Custom") + text("v");
    MmsPduDecoder c(custom);
    auto cm = c.decodeMessage(true, false);
    ASSERT_NE(cm, nullptr);
    EXPECT_EQ(std::string(cm->findHeader("X-Custom")->kindName()), "simple");
}

TEST_F(MmsPduCodecTest, WapPushes) {
    // Transaction id 01, PDU type 06 for a push, then 3 bytes of headers: the MMS content type
    // (BE) and the application id (AF 84). The notification follows directly.
    const Bytes push = Bytes{0x01, 0x06, 0x03, 0xBE, 0xAF, 0x84} + kNotification;
    // Starts at a value no outcome here uses, which shows that success really writes 0.
    int status = 9;
    MmsPduDecoder d(push);
    auto m = d.decodeWapPush(status);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(m->messageType(), mms::type::kNotificationInd);

    // PDU type 07 is not a push. Such malformed pushes report -1, whereas a sound push of another
    // content type reports 1, so a caller can tell the two apart.
    const Bytes wrongTypeBytes = Bytes{0x01, 0x07, 0x01, 0xBE} + kNotification;
    MmsPduDecoder wrongType(wrongTypeBytes);
    EXPECT_EQ(wrongType.decodeWapPush(status), nullptr);
    EXPECT_EQ(status, -1);

    const Bytes otherBytes = Bytes{0x01, 0x06, 0x01, 0xB0} + kNotification;  // application/vnd.wap.slc
    MmsPduDecoder other(otherBytes);
    EXPECT_EQ(other.decodeWapPush(status), nullptr);
    EXPECT_EQ(status, 1);

    // A header block of 128 bytes or more has a two-byte length.
    Bytes headers = {0xBE};
    // One byte plus 70 pairs makes 141, written as 81 0D. A decoder that took the length for a
    // single byte would start the message in the wrong place.
    for (int i = 0; i < 70; ++i) headers = headers + Bytes{0xAF, 0x84};
    MmsPduEncoder len;
    len.writeUintvar(static_cast<uint32_t>(headers.size()));
    ASSERT_EQ(len.size(), 2u);
    const Bytes bigBytes = Bytes{0x01, 0x06} + len.bytes() + headers + kNotification;
    MmsPduDecoder big(bigBytes);
    EXPECT_NE(big.decodeWapPush(status), nullptr);
    EXPECT_EQ(status, 0);

    // Ends before the length of the headers.
    const Bytes tinyBytes = Bytes{0x01, 0x06};
    MmsPduDecoder tiny(tinyBytes);
    EXPECT_EQ(tiny.decodeWapPush(status), nullptr);
}

TEST_F(MmsPduCodecTest, EncodesLeadingHeadersFirstAndEmptySendRequests) {
    MmsMessage m;
    // The recipient is added first on purpose: the encoder has to put type, transaction id and
    // version ahead of it, whatever the order of adding.
    m.addTo("+1555", false);
    m.addHeaderFromText("X-Mms-MMS-Version", "MMS 1.2", false);
    m.setMessageType(128);
    m.addHeaderFromText("X-Mms-Transaction-ID", "T", false);
    MmsPduEncoder e;
    ASSERT_TRUE(e.encodeMessage(m));
    // With no parts the message still closes with a Content-Type, 84 80, which is the wildcard
    // type with code 0 and has no body after it.
    const Bytes expected = Bytes{0x8C, 0x80, 0x98} + text("T") + Bytes{0x8D, 0x92, 0x97} + text("+1555") + Bytes{0x84, 0x80};
    EXPECT_EQ(e.bytes(), expected);
}

TEST_F(MmsPduCodecTest, ManyPartsUseATwoByteCount) {
    MmsMessage m;
    m.setMessageType(128);
    for (int i = 0; i < 200; ++i) {
        // This byte lives for one pass of the loop, so the message has to copy the data. Using the
        // index as content lets the last part be recognised after decoding.
        const uint8_t b = static_cast<uint8_t>(i);
        m.addPartFromData(&b, 1, "image/jpeg");
    }
    MmsPduEncoder e;
    ASSERT_TRUE(e.encodeMessage(m));
    const Bytes& out = e.bytes();
    // ... 84 A3 (multipart.mixed) 81 48 (200 entries)
    const Bytes marker = {0x84, 0xA3, 0x81, 0x48};
    EXPECT_NE(std::search(out.begin(), out.end(), marker.begin(), marker.end()), out.end());
    MmsPduDecoder d(out);
    auto back = d.decodeMessage(true, false);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->partCount(), 200u);
    EXPECT_EQ(back->partAt(199)->bodyBytes(), std::string(1, static_cast<char>(199)));
}

TEST_F(MmsPduCodecTest, TargetUtf8WritesAsciiTextAsUsAscii) {
    MmsMessage m;
    m.setMessageType(128);
    const std::string hello = "hello";
    m.addPartFromData(reinterpret_cast<const uint8_t*>(hello.data()), hello.size(), "text/plain;charset=utf-8");
    MmsPduEncoder e;
    e.setTargetCharset(mms::charset::kUtf8);
    ASSERT_TRUE(e.encodeMessage(m));
    // Retagging happens for the wire alone; the message being encoded keeps its own charset.
    EXPECT_EQ(m.partAt(0)->contentType()->parameters().charset(), mms::charset::kUtf8);
    MmsPduDecoder d(e.bytes());
    auto back = d.decodeMessage(true, false);
    ASSERT_NE(back, nullptr);
    // Decoding turns us-ascii back into utf-8 and keeps the text.
    EXPECT_EQ(back->partAt(0)->bodyBytes(), hello);
}

TEST_F(MmsPduCodecTest, SpoolRecordsRoundTrip) {
    MmsPduEncoder e;
    // The second text is empty and takes up just its NUL. The number is above 127, so it uses the
    // long form, 02 01 2C.
    writeSpoolRecord(e, 300, "a", "", "c", "d");
    MmsPduDecoder d(e.bytes());
    uint32_t n = 0;
    std::string a, b, c, x;
    ASSERT_TRUE(readSpoolRecord(d, n, a, b, c, x));
    EXPECT_EQ(n, 300u);
    EXPECT_EQ(c, "c");
    Bytes cut = e.bytes();
    // Drops the NUL of the last text. The record then fails, but the number, read before it, is
    // already in n.
    cut.pop_back();
    MmsPduDecoder short_(cut);
    EXPECT_FALSE(readSpoolRecord(short_, n, a, b, c, x));
    EXPECT_EQ(n, 300u);
}

TEST_F(MmsPduCodecTest, TruncatedAndRandomInputNeverCrashes) {
    const Bytes full = retrieveConf(0xA3, 2, part(kPlain, text("one")) + part(kJpeg, Bytes{1, 2, 3}));
    // Cut anywhere after the message's Content-Type (9 bytes): the body is incomplete.
    for (size_t n = 10; n < full.size(); ++n) {
        MmsPduDecoder d(full.data(), n);
        d.setStrict(true);
        EXPECT_EQ(d.decodeMessage(true, true), nullptr) << n;
    }
    // A fixed seed makes each run produce the same inputs, so a failure can be repeated.
    std::mt19937 random(1234);
    // Mutations of well-formed PDUs reach further than random bytes.
    const Bytes seeds[] = {full, kNotification, Bytes{0x01, 0x06, 0x03, 0xBE, 0xAF, 0x84} + kNotification,
                           retrieveConf(0xA6, 2, part(kHtml, text("<b/>")) + part(Bytes{0x03, 0x83, 0x81, 0x84}, Bytes{0xE9}))};
    for (int i = 0; i < 20000; ++i) {
        Bytes b = seeds[random() % 4];
        // The limit is drawn anew on each pass, which gives between one and four edits. The check
        // for empty keeps the modulus below from being zero.
        for (int e = 0; e < 1 + static_cast<int>(random() % 4) && !b.empty(); ++e) {
            const size_t at = random() % b.size();
            switch (random() % 3) {
            case 0: b[at] = static_cast<uint8_t>(random()); break;
            case 1: b.erase(b.begin() + static_cast<long>(at)); break;
            default: b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(random())); break;
            }
        }
        MmsPduDecoder d(b);
        // Bit 0 of the counter sets strictness and bit 1 the exact end, so four passes in a row
        // cover each combination.
        d.setStrict(i & 1);
        if (auto m = d.decodeMessage(i & 2, true)) {
            MmsPduEncoder e;
            // The result is ignored: the encoder may refuse a damaged message, it just must not
            // crash on it.
            e.encodeMessage(*m);
        }
        int status;
        MmsPduDecoder p(b);
        p.decodeWapPush(status);
    }
    for (int i = 0; i < 10000; ++i) {
        // Lengths run from 0 to 63, so empty input is covered as well.
        Bytes b(random() % 64);
        for (auto& x : b) x = static_cast<uint8_t>(random());
        MmsPduDecoder d(b);
        d.setStrict(i & 1);
        d.decodeMessage(i & 2, true);
        int status;
        MmsPduDecoder p(b);
        p.decodeWapPush(status);
    }
}

}  // namespace

namespace {

TEST_F(MmsPduCodecTest, SinglePartBodiesAndWellKnownCodes) {
    // A retrieve confirmation whose body is one text/plain;charset=utf-8 entity.
    const Bytes single = Bytes{0x8C, 0x84, 0x98} + text("t") + Bytes{0x8D, 0x92, 0x84, 0x03, 0x83, 0x81, 0xEA} +
                         Bytes{'h', 'e', 'y'};
    // There is no entry count and no part header here: whatever follows the Content-Type is the
    // body, and it becomes the one part.
    MmsPduDecoder d(single);
    auto m = d.decodeMessage(true, false);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->partCount(), 1u);
    EXPECT_EQ(m->partAt(0)->bodyBytes(), "hey");
    EXPECT_EQ(m->partAt(0)->contentType()->parameters().charset(), mms::charset::kUtf8);

    // Encoding a message that is not multipart writes the first part's bytes only.
    MmsMessage out;
    out.setMessageType(mms::type::kRetrieveConf);
    out.setContentTypeFromText("text/plain");
    out.addPartFromData(reinterpret_cast<const uint8_t*>("one"), 3, "text/plain");
    out.addPartFromData(reinterpret_cast<const uint8_t*>("two"), 3, "text/plain");
    MmsPduEncoder e;
    ASSERT_TRUE(e.encodeMessage(out));
    // The message has no transaction id or version, and the encoder adds none. After the type and
    // the Content-Type come the bytes of "one", with no length before them.
    EXPECT_EQ(e.bytes(), (Bytes{0x8C, 0x84, 0x84, 0x83, 'o', 'n', 'e'}));

    // A well-known code past the table reads as "*/*".
    const Bytes past = Bytes{0x8C, 0x84, 0x84, 0xCC};
    MmsPduDecoder p(past);
    auto pm = p.decodeMessage(true, false);
    ASSERT_NE(pm, nullptr);
    std::string type;
    pm->headerValueString("Content-Type", type);
    EXPECT_EQ(type, "*/*");
}

TEST_F(MmsPduCodecTest, KoreanTargetConvertsTextPartsItCan) {
    MmsMessage m;
    m.setMessageType(mms::type::kSendReq);
    const std::string hangul = "\xea\xb0\x80";  // one syllable
    // The three UTF-8 bytes become one UTF-16 unit and then two bytes in the Korean charset, so
    // the wire really differs from the message.
    m.addPartFromData(reinterpret_cast<const uint8_t*>(hangul.data()), hangul.size(), "text/plain;charset=utf-8");
    MmsPduEncoder e;
    e.setTargetCharset(mms::charset::kKsc5601);
    ASSERT_TRUE(e.encodeMessage(m));
    // The message keeps its utf-8 part; the wire gets the converted text tagged 36.
    EXPECT_EQ(m.partAt(0)->bodyBytes(), hangul);
    MmsPduDecoder d(e.bytes());
    // Decoding converts back to UTF-8, so equal bytes at the end show that both directions agree
    // on the charset.
    auto back = d.decodeMessage(true, false);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->partCount(), 1u);
    EXPECT_EQ(back->partAt(0)->bodyBytes(), hangul);
    const Bytes tagged = {0x81, 0xA4};  // charset ks_c_5601-1987
    EXPECT_NE(std::search(e.bytes().begin(), e.bytes().end(), tagged.begin(), tagged.end()), e.bytes().end());
}

// The From value is a sub-structure: it is written by a fresh encoder without a target charset,
// so the sender keeps the charset it came with while the text parts are converted.
TEST_F(MmsPduCodecTest, FromKeepsItsCharsetUnderATargetCharset) {
    // From: value-length 8, token 80, encoded string: value-length 5, charset utf-8 (EA), a Hangul syllable, NUL.
    const Bytes pdu = Bytes{0x8C, 0x84, 0x98} + text("t") + Bytes{0x8D, 0x92} +
                      Bytes{0x89, 0x07, 0x80, 0x05, 0xEA, 0xEA, 0xB0, 0x80, 0x00};
    MmsPduDecoder d(pdu);
    auto m = d.decodeMessage(true, false);
    ASSERT_NE(m, nullptr);
    // The quote adds one byte to the encoded string, so both lengths in the expected bytes grow by
    // one: the inner from 5 to 6 and the outer from 7 to 8.
    MmsPduEncoder e;
    e.setTargetCharset(mms::charset::kKsc5601);
    ASSERT_TRUE(e.encodeMessage(*m));
    // Written back with the quote that a text starting with a high byte gets.
    const Bytes from = {0x89, 0x08, 0x80, 0x06, 0xEA, 0x7F, 0xEA, 0xB0, 0x80, 0x00};
    EXPECT_NE(std::search(e.bytes().begin(), e.bytes().end(), from.begin(), from.end()), e.bytes().end());
}

TEST_F(MmsPduCodecTest, FromWithACharsetCountsTheWholeValue) {
    MmsMessage m;
    m.setMessageType(mms::type::kRetrieveConf);
    m.setFrom("\xc3\xa9@h");
    MmsPduEncoder e;
    ASSERT_TRUE(e.encodeMessage(m));
    // The text form leaves the charset unset (0). 89 (From), value-length 9: token 80, then the
    // encoded string: value-length 7, charset 0 as 80, the quote 7F before a high first byte, text, NUL.
    EXPECT_EQ(e.bytes(), (Bytes{0x8C, 0x84, 0x89, 0x09, 0x80, 0x07, 0x80, 0x7F, 0xC3, 0xA9, '@', 'h', 0x00}));
    // Charset 0 has no row in the charset table, so no conversion takes place on reading and the
    // text comes back byte for byte.
    MmsPduDecoder d(e.bytes());
    auto back = d.decodeMessage(true, false);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back->headerText("From"), "\xc3\xa9@h");
}

}  // namespace

namespace {

// Answers the one key that governs the conversion and passes the given default through for the
// rest, so other lookups behave as if nothing were configured.
class EmojiCarrier : public CarrierSettingsBase {
public:
    bool convert = true;
    std::optional<kestros::plist::Value> copyValue(const std::string& domain, const std::string& key,
                                                   const std::optional<kestros::plist::Value>& def, bool) const override {
        if (domain == kCarrierBundleDomain && key == "ConvertPublicEmojiCodePointsToPrivate") return kestros::plist::Value(convert);
        return def;
    }
};

class MmsEmojiTest : public MmsPduCodecTest {
protected:
    // The carrier settings are shared by the whole process; left in place, they would change the
    // texts and logs of later tests.
    void TearDown() override {
        mms::setEmojiCarrierSettings(nullptr);
        MmsPduCodecTest::TearDown();
    }
};

TEST_F(MmsEmojiTest, TextsGoThroughTheCarrierCodePointConversion) {
    const Bytes pdu = Bytes{0x8C, 0x84, 0x98} + text("t") + Bytes{0x8D, 0x92, 0x96} + text("Subject") +
                      Bytes{0x84, 0xA3, 0x01} + part(kPlain, Bytes{'h', 'i'});
    // Used in all three phases below, so each also checks that subject and body come through
    // unchanged. The ASSERT leaves only the lambda, not the test.
    auto decodeAndEncode = [&] {
        MmsPduDecoder d(pdu);
        auto m = d.decodeMessage(true, false);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(*m->headerText("Subject"), "Subject");
        EXPECT_EQ(m->partAt(0)->bodyBytes(), "hi");
        MmsPduEncoder e;
        EXPECT_TRUE(e.encodeMessage(*m));
    };
    auto log = messaging::testing::LogCapture::attach();
    decodeAndEncode();
    drain();
    EXPECT_EQ(log->count("code point conversion"), 0u);  // no carrier settings: texts are kept

    auto carrier = std::make_shared<EmojiCarrier>();
    mms::setEmojiCarrierSettings(carrier);
    decodeAndEncode();
    drain();
    // Subject and body, each decoded (private -> public) and encoded (public -> private).
    EXPECT_EQ(log->count("attempting to perform private -> public code point conversion"), 2u);
    EXPECT_EQ(log->count("attempting to perform public -> private code point conversion"), 2u);
    // Each of the four attempts reports this, and the texts stay as they were.
    EXPECT_EQ(log->count("Unable to perform private code point conversion"), 4u);

    // The settings hold this same object, so the change takes effect without setting it again. The
    // capture is not emptied in between, so its counts cover the whole test; the two messages
    // below belong to this last phase.
    carrier->convert = false;
    decodeAndEncode();
    drain();
    EXPECT_EQ(log->count("Carrier bundle not set up to do code point conversion, keeping the codepoint as private"), 2u);
    EXPECT_EQ(log->count("Carrier bundle not set up to do code point conversion, keeping the codepoint as public"), 2u);
}

}  // namespace
