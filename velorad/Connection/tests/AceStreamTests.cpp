// The ACE stream of one connection: what the daemon writes and in which order, and how the
// server's bytes, however they are split over reads, become objects, pings, pongs and the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "kestros/af/AFDevice.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Connection/VLDAceStream.h"
#include "velorad/Connection/VLDVeloraConnectionErrors.h"
#include "velorad/Connection/tests/AceTestPeer.h"

namespace {

using namespace kestros;
using namespace vld_test;

// Most fields record what the stream reports. pingTimer works the other way: a test sets it, and
// the stream asks for it through aceStreamHasPingTimer. Errors go into both `errors` and `events`,
// the second to show whether an error came before or after the end.
struct RecordingDelegate : VLDAceStreamDelegate {
    std::vector<vco::AceObjectPtr> objects;
    std::vector<Error> errors;
    std::vector<std::string> events;  // "error" / "end" in the order they came
    std::vector<vco::AceObjectPtr> queued;
    bool pingTimer = false;
    bool readBytes = false;

    void aceStreamDidReadBytes() override { readBytes = true; }
    void aceStreamDidReceiveAceObject(const vco::AceObjectPtr& o) override { objects.push_back(o); }
    void aceStreamDidEncounterError(const Error& e) override {
        errors.push_back(e);
        events.push_back("error");
    }
    void aceStreamDidReceiveEnd() override { events.push_back("end"); }
    void aceStreamWillQueueCommand(const vco::AceObjectPtr& c) override { queued.push_back(c); }
    bool aceStreamHasPingTimer() const override { return pingTimer; }
};

// A read stream that hands out its chunks one read at a time, as a socket would.
struct ChunkedSource : VLDAceReadSource {
    std::vector<Bytes> chunks;  // each at most one buffer; an empty one reads as nothing
    bool failRead = false;
    size_t next = 0;
    // Each call uses up a whole chunk, even if `length` is smaller, so bytes beyond the buffer
    // would be lost. A failing read returns -1 and uses up nothing.
    long read(uint8_t* buffer, size_t length) override {
        if (failRead) return -1;
        if (next >= chunks.size()) return 0;
        const Bytes& c = chunks[next++];
        const size_t n = std::min(length, c.size());
        std::copy(c.begin(), c.begin() + static_cast<long>(n), buffer);
        return static_cast<long>(n);
    }
    bool hasBytesAvailable() const override { return next < chunks.size(); }
};

// `to` may lie past the end and is cut back to it; `from` must not, since it is used unchecked.
Bytes chunkOf(const Bytes& all, size_t from, size_t to) {
    return Bytes(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(std::min(to, all.size())));
}

// An item of a type nobody knows, to fill a stream to an exact length.
Bytes unknownItem(size_t payloadBytes, uint32_t seed = 77) {
    // An item is a type byte, a four-byte big-endian payload length, then the payload. A payload
    // of 300 bytes gives 9, 0, 0, 1, 44 and 305 bytes in all.
    Bytes b = {9, uint8_t(payloadBytes >> 24), uint8_t(payloadBytes >> 16), uint8_t(payloadBytes >> 8),
               uint8_t(payloadBytes)};
    // The payload is pseudo-random so that zlib can hardly shrink it, which keeps the compressed
    // size close to `payloadBytes`. The unsigned arithmetic wraps by definition, so the same seed
    // gives the same bytes each time.
    for (size_t i = 0; i < payloadBytes; ++i) b.push_back(uint8_t((seed = seed * 1103515245u + 12345u) >> 16));
    return b;
}

class AceStreamTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        delegate_ = std::make_shared<RecordingDelegate>();
        stream_ = std::make_unique<VLDAceStream>(delegate_);
    }
    void TearDown() override {
        // The stream goes first, while the device answers and the base fixture's environment are
        // still in place.
        stream_.reset();
        device::clearAnswersForTests();
        DeviceTest::TearDown();
    }

    // Own and peer identifiers differ, so a test can tell from the header which of the two was
    // chosen.
    VLDAceRequestHeaderInfo info() const {
        VLDAceRequestHeaderInfo i;
        i.url = *net::Url::parse("https://ace.orvane.test/ace");
        i.aceHost = "edge-7.orvane.test";
        i.languageCode = "fr-CA";
        i.assistantIdentifier = "ASSIST-OWN";
        i.peerAssistantIdentifier = "ASSIST-PEER";
        i.linkedProductType = "Phone9,3";
        i.linkedBuildVersion = "15A372";
        return i;
    }

    // Opens the stream and takes everything the daemon queued so far.
    void open() {
        // These three calls are the order each connection attempt follows. Nothing is written yet:
        // the headers stay queued until a test takes them with drainOutput, and some tests leave
        // them there on purpose.
        stream_->prepareForStreamOpen();
        stream_->sendProviderHeader({});
        stream_->initializeAndSendBufferedGeneralOutputData(info());
    }
    Bytes drainOutput() {
        Bytes out;
        // Acts as a socket that takes everything offered. The acknowledgement moves the stream on;
        // without it the loop would be offered the same bytes again.
        for (auto next = stream_->nextOutputBytes(); !next.empty(); next = stream_->nextOutputBytes()) {
            out.insert(out.end(), next.begin(), next.end());
            stream_->didWriteOutputBytes(next.size());
        }
        return out;
    }
    void receive(const Bytes& b) { stream_->handleReceivedData(b); }
    // A server that has answered 200 and announced zlib.
    void serverReady() {
        // Both headers must be in before any item can be read. The ASSERT leaves only this helper,
        // not the test that called it.
        Bytes b = AceServerEncoder::responseHeader();
        append(b, AceServerEncoder::aceHeader());
        receive(b);
        ASSERT_TRUE(stream_->hasReadACEHeader());
    }

    std::shared_ptr<RecordingDelegate> delegate_;
    std::unique_ptr<VLDAceStream> stream_;
    AceServerEncoder server_;
};

TEST_F(AceStreamTest, WritesProviderHeaderRequestHeaderAceHeaderThenCompressedItems) {
    // Has to be set before the headers are built below, because the name goes into the User-Agent
    // field.
    device::setAnswerForTests("UserAssignedDeviceName", plist::Value("Orla's Wrist"));
    stream_->prepareForStreamOpen();
    const Bytes provider = bytesOf("PRV1");
    stream_->sendProviderHeader(provider);
    stream_->initializeAndSendBufferedGeneralOutputData(info());
    auto startRequest = vco::VCOStartRequest::create();
    startRequest->setAceId("REQ-1");
    startRequest->setUtterance("wake me at six");
    stream_->sendCommand(startRequest, [](const Error& e) { ADD_FAILURE() << e.description(); });
    stream_->sendAcePingWithId(7);
    // An identifier above the signed 32-bit range shows that it survives the trip unsigned.
    stream_->sendAcePongWithId(0xFFFFFFF0u);

    // The provider's header goes out alone first.
    auto first = stream_->nextOutputBytes();
    ASSERT_EQ(Bytes(first.begin(), first.end()), provider);
    stream_->didWriteOutputBytes(first.size());

    AceClientDecoder d;
    // The provider's header has been taken off already, so the decoder's input starts with the
    // request line.
    ASSERT_TRUE(d.feed(drainOutput()));
    ASSERT_TRUE(d.requestHeader);
    // The exact text pins the order of the fields as well as their values. Host comes from the URL
    // while X-Ace-Host comes from `aceHost`, and on this device the sync owner is the peer's
    // identifier, not its own.
    const std::string expected =
        "ACE /ace HTTP/1.0\r\nHost: ace.orvane.test\r\nUser-Agent: Assistant(Orla's Wrist/" + af::AFProductType() +
        "; " + af::AFProductName() + "/" + af::AFProductVersion() + "/" + af::AFBuildVersion() +
        ") Ace/3.4\r\nX-Ace-Host: edge-7.orvane.test\r\nAccept-Language: fr-CA\r\nContent-Length: 2000000000\r\n"
        "X-Linked-Velora-Type: Phone9,3\r\nX-Linked-Velora-Version: 15A372\r\n"
        "X-Sync-Owner-Assistant-ID: ASSIST-PEER\r\n\r\n";
    EXPECT_EQ(*d.requestHeader, expected);
    EXPECT_EQ(d.compression, 2);
    ASSERT_EQ(d.items.size(), 3u);
    EXPECT_EQ(d.items[0].type, af::kAFAceItemObject);
    EXPECT_EQ(d.items[0].object->getString("aceId"), "REQ-1");
    EXPECT_EQ(d.items[1].type, af::kAFAceItemPing);
    EXPECT_EQ(d.items[1].identifier, 7u);
    EXPECT_EQ(d.items[2].type, af::kAFAceItemPong);
    EXPECT_EQ(d.items[2].identifier, 0xFFFFFFF0u);
    ASSERT_EQ(delegate_->queued.size(), 1u);
    EXPECT_TRUE(logs().contains("Connection Header: "));
}

TEST_F(AceStreamTest, HeadersOffTheWristDeviceUseOwnIdentifierAndPrefixedProductType) {
    // All four settings come before open(), which builds the header from them. A phone uses its
    // own identifier as sync owner and sends no linked-device fields, although info() fills those
    // in.
    device::setAnswerForTests("DeviceClass", plist::Value("Phone"));
    device::setAnswerForTests("InternalBuild", plist::Value(true));
    af::_RIVevodazuvudSetValueForKey("Product Type Prefix", plist::Value("Sim-"));
    prefs::setAppValue("ExperimentGroup", plist::Value("trekmor"), "com.quillon.da");
    open();
    AceClientDecoder d;
    ASSERT_TRUE(d.feed(drainOutput()));
    const std::string& h = *d.requestHeader;
    EXPECT_NE(h.find("Assistant(Wrist/Sim-" + af::AFProductType() + ";"), std::string::npos) << h;
    EXPECT_NE(h.find("X-Sync-Owner-Assistant-ID: ASSIST-OWN\r\n"), std::string::npos);
    EXPECT_EQ(h.find("X-Linked-Velora"), std::string::npos);
    EXPECT_NE(h.find("X-Client-Connection-Id: "), std::string::npos);
    EXPECT_NE(h.find("X-Trekmor-Device: true\r\n"), std::string::npos);
}

TEST_F(AceStreamTest, HeadersWithoutAValueAreLeftOut) {
    // `present` and `absent` name header fields. In the first case the watch has only its own
    // identifier, and the sync owner field must be missing: the stream does not fall back from the
    // peer's identifier to its own.
    struct Case {
        const char* name;
        const char* deviceClass;
        bool internal;
        bool ownIdentifier;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"wrist device without the peer's identifier", "Watch", false, true, {},
         {"X-Ace-Host", "Accept-Language", "X-Sync-Owner-Assistant-ID", "X-Client-Connection-Id", "X-Trekmor-Device"}},
        {"phone without its own identifier", "Phone", false, false, {}, {"X-Sync-Owner-Assistant-ID"}},
        {"internal install outside the experiment group", "Phone", true, true,
         {"X-Client-Connection-Id", "X-Sync-Owner-Assistant-ID"}, {"X-Trekmor-Device"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that a device class or build answer from the case before cannot
        // carry over.
        device::clearAnswersForTests();
        device::setAnswerForTests("DeviceClass", plist::Value(c.deviceClass));
        device::setAnswerForTests("InternalBuild", plist::Value(c.internal));
        delegate_ = std::make_shared<RecordingDelegate>();
        stream_ = std::make_unique<VLDAceStream>(delegate_);
        VLDAceRequestHeaderInfo i;
        i.url = *net::Url::parse("https://ace.orvane.test/ace");
        if (c.ownIdentifier) i.assistantIdentifier = "ASSIST-OWN";
        stream_->prepareForStreamOpen();
        stream_->sendProviderHeader({});
        stream_->initializeAndSendBufferedGeneralOutputData(i);
        AceClientDecoder d;
        ASSERT_TRUE(d.feed(drainOutput()));
        ASSERT_TRUE(d.requestHeader);
        const std::string& h = *d.requestHeader;
        EXPECT_NE(h.find("\r\nContent-Length: 2000000000\r\n"), std::string::npos) << h;
        // The line break before the name and the colon after it make this match a whole field
        // name, not the same text inside a value or a longer name.
        for (const auto& name : c.present)
            EXPECT_NE(h.find("\r\n" + name + ": "), std::string::npos) << name << "\n" << h;
        for (const auto& name : c.absent)
            EXPECT_EQ(h.find("\r\n" + name + ": "), std::string::npos) << name << "\n" << h;
    }
}

TEST_F(AceStreamTest, PingOrPongThatCannotBeCompressedIsLoggedAndNotSent) {
    open();
    // With the headers taken away, any bytes offered later could only come from the ping or the
    // pong.
    drainOutput();
    stream_->setOutputCompressionFailureForTests(Error("zlib", 2, "deflate refused"));
    stream_->sendAcePingWithId(4);
    stream_->sendAcePongWithId(5);
    EXPECT_TRUE(stream_->nextOutputBytes().empty());
    EXPECT_TRUE(logs().contains("Error compressing ping "));
    EXPECT_TRUE(logs().contains("Error compressing pong "));
    EXPECT_TRUE(logs().contains("deflate refused"));

    // The stream goes on once compression works again.
    stream_->setOutputCompressionFailureForTests(std::nullopt);
    stream_->sendAcePingWithId(6);
    EXPECT_FALSE(stream_->nextOutputBytes().empty());
}

TEST_F(AceStreamTest, FallBackKeepsReplayedOutputAndSendsNoSecondRequestHeader) {
    open();
    stream_->sendAcePingWithId(1);
    // A copy, not a reference, because the second attempt works on the same buffer. It holds the
    // headers and ping 1, and staying equal means that the ping is still there to be replayed and
    // no header was added.
    const auto before = *stream_->bufferedGeneralOutputData();
    // The next attempt's stream pair.
    stream_->prepareForStreamOpen();
    stream_->sendProviderHeader({});
    stream_->initializeAndSendBufferedGeneralOutputData(info());
    EXPECT_EQ(*stream_->bufferedGeneralOutputData(), before);
}

TEST_F(AceStreamTest, CommandThatCannotBeSentFailsItsCompletionsAtOnce) {
    stream_->prepareForStreamOpen();  // no headers queued yet: nothing to compress with
    auto command = vco::VCOCancelRequest::create();
    std::vector<int64_t> results;
    // A command has two ways to report failure, its own send completions and the handler given to
    // sendCommand. Both must fire, once each, before sendCommand returns. The delegate is not told
    // of a queued command, and no output buffer comes into being.
    command->afAddSendCompletion([&](int64_t r, const std::optional<Error>& e) {
        results.push_back(r);
        EXPECT_TRUE(e);
    });
    int handled = 0;
    stream_->sendCommand(command, [&](const Error&) { ++handled; });
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(results, std::vector<int64_t>{vco::kVCOSendCompletionFailed});
    EXPECT_TRUE(delegate_->queued.empty());
    EXPECT_FALSE(stream_->bufferedGeneralOutputData());
}

TEST_F(AceStreamTest, AssemblesHeadersAndPacketsSplitAcrossReads) {
    open();
    auto completed = vco::VCORequestCompleted::create();
    completed->setAceId("DONE-1");
    completed->setRefId("REQ-1");
    Bytes all = AceServerEncoder::responseHeader(200, "Server: orvane\r\n");
    const size_t headerEnd = all.size();
    append(all, AceServerEncoder::aceHeader());
    const size_t aceHeaderEnd = all.size();
    // Both objects and the nop go through the same encoder in sending order, because the zlib
    // stream runs on from item to item. The nop takes part in the stream but delivers nothing, so
    // two objects are expected from three items.
    append(all, server_.object(*completed));
    append(all, server_.nop());
    append(all, server_.object(*completed));

    // Split inside the response header, inside the ACE header and inside the first packet.
    const size_t cuts[] = {headerEnd - 3, headerEnd + 2, aceHeaderEnd + 5, all.size()};
    size_t at = 0;
    for (size_t cut : cuts) {
        // `at` is where the previous piece ended, so the pieces neither overlap nor leave a gap.
        // The stream has to join them itself.
        receive(Bytes(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(cut)));
        at = cut;
        if (cut == headerEnd - 3) {
            EXPECT_FALSE(stream_->hasReadHTTPHeader());
        }
        if (cut == headerEnd + 2) {
            EXPECT_TRUE(stream_->hasReadHTTPHeader());
            EXPECT_FALSE(stream_->hasReadACEHeader());
        }
        if (cut == aceHeaderEnd + 5) {
            EXPECT_TRUE(delegate_->objects.empty());
            EXPECT_TRUE(stream_->bufferedInputData()) << "the partial packet is kept";
        }
    }
    ASSERT_EQ(delegate_->objects.size(), 2u);
    EXPECT_EQ(delegate_->objects[0]->encodedClassName(), "RequestCompleted");
    EXPECT_EQ(delegate_->objects[0]->refId(), "REQ-1");
    EXPECT_TRUE(delegate_->errors.empty());
    EXPECT_FALSE(stream_->bufferedInputData());
    EXPECT_TRUE(logs().contains("Need more data to read ace header."));
    EXPECT_TRUE(logs().contains("Need more data to read packet. Needed: "));
}

TEST_F(AceStreamTest, HandlesEverythingThatArrivesInOneReadInOrder) {
    open();
    auto completed = vco::VCORequestCompleted::create();
    Bytes all = AceServerEncoder::responseHeader();
    // With compression 1 the items follow as plain bytes, so they are appended directly and not
    // through server_.
    append(all, AceServerEncoder::aceHeader(1));  // uncompressed from here on
    append(all, *completed->serializedAceData());
    // Type 9 with a length of 2 and two payload bytes. The length alone lets the reader step over
    // it and find the next object, without reporting an error.
    Bytes unknown = {9, 0, 0, 0, 2, 0xAB, 0xCD};  // an item type nobody knows
    append(all, unknown);
    append(all, *completed->serializedAceData());
    receive(all);
    EXPECT_EQ(delegate_->objects.size(), 2u);
    EXPECT_TRUE(delegate_->errors.empty());
    EXPECT_FALSE(stream_->bufferedInputData());
}

TEST_F(AceStreamTest, DeliversEveryItemOfALargeCompressedReadInOrder) {
    open();
    // Far more compressed bytes than one decompression slice, with packets across slice edges.
    Bytes all = AceServerEncoder::responseHeader();
    append(all, AceServerEncoder::aceHeader());
    constexpr int kObjects = 400;
    // Random numbers as words keep the objects from compressing well. Repeated text could shrink
    // 400 objects below the four slices that the check after the loop demands.
    uint32_t noise = 12345;
    for (int i = 0; i < kObjects; ++i) {
        auto o = vco::VCOStartRequest::create();
        o->setAceId("OBJ-" + std::to_string(i));
        std::string words;
        for (int w = 0; w < 20; ++w) words += std::to_string(noise = noise * 1103515245u + 12345u) + " ";
        o->setUtterance(words);
        append(all, server_.object(*o));
    }
    ASSERT_GT(all.size(), 4 * VLDAceStream::kDecompressionSliceBytes);
    receive(all);
    EXPECT_TRUE(delegate_->errors.empty());
    ASSERT_EQ(delegate_->objects.size(), size_t(kObjects));
    for (int i = 0; i < kObjects; ++i) EXPECT_EQ(delegate_->objects[size_t(i)]->aceId(), "OBJ-" + std::to_string(i));
    EXPECT_FALSE(stream_->bufferedInputData());
}

TEST_F(AceStreamTest, GathersEveryReadWhileTheStreamHasMoreThanOneBuffer) {
    open();
    auto completed = vco::VCORequestCompleted::create();
    completed->setAceId("AFTER-THE-FILL");
    Bytes all = AceServerEncoder::responseHeader();
    append(all, AceServerEncoder::aceHeader(1));
    // The filler's payload alone is two buffers long, so with the headers and the object the input
    // must need a third read. Being uncompressed, its size in the stream is exactly known.
    append(all, unknownItem(2 * VLDAceStream::kReadBufferBytes));
    append(all, *completed->serializedAceData());
    ASSERT_GT(all.size(), 2 * VLDAceStream::kReadBufferBytes);

    // Two full buffers, then the rest: one bytes-available event reads all three.
    ChunkedSource source;
    constexpr size_t kBuffer = VLDAceStream::kReadBufferBytes;
    // Each chunk is at most one buffer, as ChunkedSource requires. The object lies behind the
    // filler in the last chunk, so it arrives only if a single event goes on reading to the end.
    source.chunks = {chunkOf(all, 0, kBuffer), chunkOf(all, kBuffer, 2 * kBuffer),
                     chunkOf(all, 2 * kBuffer, all.size())};
    // setlogmask returns the previous mask, which is put back right after the read so that other
    // tests are not affected.
    const int mask = log::setlogmask(log::logUpTo(log::kDebug));  // each pass logs at debug level
    stream_->readStreamHasBytesAvailable(source);
    log::setlogmask(mask);
    EXPECT_TRUE(delegate_->errors.empty()) << delegate_->errors[0].description();
    ASSERT_EQ(delegate_->objects.size(), 1u);
    EXPECT_EQ(delegate_->objects[0]->aceId(), "AFTER-THE-FILL");
    EXPECT_TRUE(delegate_->readBytes);
    EXPECT_FALSE(stream_->bufferedInputData());
    EXPECT_TRUE(logs().contains("********** Attempting to Read!"));
    EXPECT_TRUE(logs().contains("********** Read 10240 bytes"));
    EXPECT_FALSE(logs().contains("couldn't read anything"));
}

TEST_F(AceStreamTest, ReadThatGivesNothingIsOnlyAWarning) {
    struct Case {
        const char* name;
        bool failRead;
    } cases[] = {{"no bytes", false}, {"read error", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the second case could pass on the warning that the first one logged.
        logs().clear();
        delegate_ = std::make_shared<RecordingDelegate>();
        stream_ = std::make_unique<VLDAceStream>(delegate_);
        open();
        ChunkedSource source;
        source.failRead = c.failRead;
        stream_->readStreamHasBytesAvailable(source);
        EXPECT_TRUE(logs().contains("Input stream said it had bytes available, but we couldn't read anything"));
        EXPECT_FALSE(delegate_->readBytes) << "no byte means the attempt can still fall back";
        EXPECT_TRUE(delegate_->errors.empty());
        EXPECT_FALSE(stream_->hasReadHTTPHeader());
    }
}

TEST_F(AceStreamTest, ParsedObjectsAreKeptUnderTheirAceIdOnlyWhenAsked) {
    auto completed = vco::VCORequestCompleted::create();
    completed->setAceId("KEPT-7");
    const auto kept = af::AFParsedCommandObjectsDirectory() / "AceObject-KEPT-7.plist";
    // Off comes first: the file written in the second round would still exist and spoil the check
    // that nothing was kept.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        af::_RIVevodazuvudSetValueForKey(af::kAFLogParsedCommandObjectsKey, plist::Value(on));
        delegate_ = std::make_shared<RecordingDelegate>();
        stream_ = std::make_unique<VLDAceStream>(delegate_);
        // A fresh encoder for each stream, since a new stream starts decompressing from the
        // beginning and could not follow a zlib stream already under way.
        AceServerEncoder server;
        open();
        Bytes b = AceServerEncoder::responseHeader();
        append(b, AceServerEncoder::aceHeader());
        append(b, server.object(*completed));
        receive(b);
        ASSERT_EQ(delegate_->objects.size(), 1u);
        EXPECT_EQ(std::filesystem::exists(kept), on);
    }
    auto back = plist::readFile(kept);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getString("aceId"), "KEPT-7");
}

TEST_F(AceStreamTest, EndWithCompressedBytesInALaterSliceIsUnexpected) {
    // Compressed filler and the end item fill the first decompression slice exactly, so that
    // nothing of the item after the end is in the slice that holds the end.
    const size_t slice = VLDAceStream::kDecompressionSliceBytes;
    Bytes firstSlice;
    // The compressed size cannot be set directly, so payload sizes are tried one by one from 300
    // bytes below the slice until filler plus end item fit exactly. The loop condition ends the
    // search at the first hit, and the body below the `continue` runs only for that hit.
    for (size_t payload = slice - 300; payload < slice && firstSlice.size() != slice; ++payload) {
        AceServerEncoder s;
        firstSlice = s.compressed(unknownItem(payload));
        append(firstSlice, s.end());
        if (firstSlice.size() != slice) continue;
        // Made inside the loop because it must continue the zlib stream of this very encoder,
        // which is gone after the iteration.
        Bytes later = s.nop();
        append(later, s.compressed(unknownItem(slice)));  // the item after the end runs on past the next edge
        open();
        // Written output and no ping timer rule out the other reasons for an unexpected end, so
        // only the later input can cause the error.
        drainOutput();
        // The headers go in as a separate read, so that the slices are counted from the first
        // compressed byte of the next one.
        serverReady();
        Bytes all = firstSlice;
        append(all, later);
        receive(all);
    }
    ASSERT_EQ(firstSlice.size(), slice) << "no filler fills the slice exactly";
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"error", "end"}));
    ASSERT_FALSE(delegate_->errors.empty());
    EXPECT_TRUE(delegate_->errors[0].is(VLDVeloraConnectionErrorDomain, kVLDVeloraConnectionErrorUnexpectedEnd));
    EXPECT_TRUE(logs().contains("Ace end is unexpected, return error"));
}

TEST_F(AceStreamTest, AnswersServerPingsWithTheSameIdentifierEvenWithOwnPingsOff) {
    open();
    serverReady();
    receive(server_.ping(0xDEADBEEFu));
    AceClientDecoder d;
    // The output was not drained after open(), so the decoder first gets the headers it needs and
    // then the pong as the only item. The delegate has no ping timer, and the answer is sent all
    // the same.
    ASSERT_TRUE(d.feed(drainOutput()));
    ASSERT_EQ(d.items.size(), 1u);
    EXPECT_EQ(d.items[0].type, af::kAFAceItemPong);
    EXPECT_EQ(d.items[0].identifier, 0xDEADBEEFu);
}

TEST_F(AceStreamTest, PongAcknowledgesTheOutstandingPing) {
    open();
    serverReady();
    // Only the bookkeeping is told of ping 3; no ping is written. The clock then moves 250 ms, so
    // the matching pong gives one ping with an average of 0.25 seconds. Pong 99 matches nothing
    // and must leave the count at 0.
    stream_->pingInfo().markPingSentWithIndex(3);
    clock().advance(std::chrono::milliseconds(250));
    receive(server_.pong(99));  // never sent
    EXPECT_EQ(stream_->pingInfo().pingCount(), 0);
    receive(server_.pong(3));
    EXPECT_EQ(stream_->pingInfo().pingCount(), 1);
    EXPECT_EQ(stream_->pingInfo().numberOfUnacknowledgedPings(), 0u);
    EXPECT_NEAR(stream_->pingInfo().avgPingTime(), 0.25, 1e-9);
}

TEST_F(AceStreamTest, EndItemClosesQuietlyOnlyWhenNothingIsPending) {
    // Each of the last three cases sets exactly one condition, so each is shown to be enough by
    // itself to make the end unexpected. The error comes before the end, and the end is reported
    // in every case.
    struct Case {
        const char* name;
        bool unwrittenOutput, pingTimer, bytesAfterEnd;
        std::vector<std::string> events;
    } cases[] = {
        {"nothing pending", false, false, false, {"end"}},
        {"output not written", true, false, false, {"error", "end"}},
        {"pings on", false, true, false, {"error", "end"}},
        {"input after the end", false, false, true, {"error", "end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_ = std::make_shared<RecordingDelegate>();
        stream_ = std::make_unique<VLDAceStream>(delegate_);
        AceServerEncoder server;
        open();
        // open() has queued the headers, so skipping the drain is all it takes to have unwritten
        // output.
        if (!c.unwrittenOutput) drainOutput();
        delegate_->pingTimer = c.pingTimer;
        Bytes b = AceServerEncoder::responseHeader();
        append(b, AceServerEncoder::aceHeader());
        append(b, server.end());
        if (c.bytesAfterEnd) append(b, server.nop());
        receive(b);
        EXPECT_EQ(delegate_->events, c.events);
        if (!delegate_->errors.empty()) {
            EXPECT_TRUE(delegate_->errors[0].is(VLDVeloraConnectionErrorDomain, kVLDVeloraConnectionErrorUnexpectedEnd));
        }
        EXPECT_TRUE(stream_->hasReceivedEnd());
        // Input after the end is dropped without another event, so the list must be the same as
        // before.
        receive(server.nop());  // nothing more is read
        EXPECT_EQ(delegate_->events, c.events);
    }
}

TEST_F(AceStreamTest, StatusOtherThan200EndsTheAttemptWithStatusAndRedirect) {
    struct Case {
        int status;
        std::string fields;
        std::optional<std::string> location;
    } cases[] = {
        {301, "Location: https://ace-2.orvane.test/ace\r\n", "https://ace-2.orvane.test/ace"},
        {503, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        delegate_ = std::make_shared<RecordingDelegate>();
        stream_ = std::make_unique<VLDAceStream>(delegate_);
        open();
        receive(AceServerEncoder::responseHeader(c.status, c.fields));
        ASSERT_EQ(delegate_->errors.size(), 1u);
        const Error& e = delegate_->errors[0];
        EXPECT_TRUE(e.is(VLDVeloraConnectionErrorDomain, kVLDVeloraConnectionErrorHTTPStatus));
        EXPECT_EQ(e.integerInfo(VLDVeloraConnectionHTTPErrorStatusCodeKey), c.status);
        // stringInfo gives no value when the server sent no Location, which the 503 case compares
        // with nullopt.
        EXPECT_EQ(e.stringInfo(VLDVeloraConnectionHTTPRedirectValueKey), c.location);
        EXPECT_TRUE(e.stringInfo(Error::kLocalizedDescriptionKey));
        EXPECT_TRUE(logs().contains("HTTP status code " + std::to_string(c.status) + ": "));
    }
}

TEST_F(AceStreamTest, MalformedInputIsReportedInItsOwnDomain) {
    // A code of -1 and a null `logged` mean that this part is not checked. Broken compression is
    // held only to its domain.
    struct Case {
        const char* name;
        std::function<Bytes(AceServerEncoder&)> bytes;
        const char* domain;
        int64_t code;
        const char* logged;
    } cases[] = {
        {"not HTTP", [](AceServerEncoder&) { return bytesOf("SMTP ready\r\n\r\n"); }, VLDVeloraConnectionErrorDomain,
         kVLDVeloraConnectionErrorHTTPHeader, "Error reading HTTP Header "},
        {"bad ACE header",
         [](AceServerEncoder&) {
             // Sent uncompressed, right behind a good response header, so the failure belongs to
             // the ACE header and not to the HTTP one.
             Bytes b = AceServerEncoder::responseHeader();
             append(b, {0xAA, 0xCC, 0x00, 0x02});
             return b;
         },
         af::AFAceSerializationErrorDomain, af::kAFAceSerializationBadHeader, "Error reading ace header "},
        {"oversized item",
         [](AceServerEncoder& s) {
             Bytes b = AceServerEncoder::responseHeader();
             append(b, AceServerEncoder::aceHeader());
             // A type 1 item that claims 0x7FFFFFFF, or 2147483647, payload bytes and brings none.
             // It must be refused on the length alone; waiting for the rest would report no error
             // at all.
             append(b, s.compressed({1, 0x7F, 0xFF, 0xFF, 0xFF}));
             return b;
         },
         af::AFAceSerializationErrorDomain, af::kAFAceSerializationItemTooLarge, "Error parsing packet data "},
        {"broken compression",
         [](AceServerEncoder&) {
             Bytes b = AceServerEncoder::responseHeader();
             append(b, AceServerEncoder::aceHeader());
             // Neither a zlib header nor a raw deflate block can start with 0xFF, so the
             // decompressor fails here instead of asking for more input.
             append(b, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
             return b;
         },
         af::AFAceSerializationErrorDomain, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_ = std::make_shared<RecordingDelegate>();
        stream_ = std::make_unique<VLDAceStream>(delegate_);
        AceServerEncoder server;
        open();
        receive(c.bytes(server));
        // Exactly one error for each bad input, and the checks below may then index it.
        ASSERT_EQ(delegate_->errors.size(), 1u);
        EXPECT_EQ(delegate_->errors[0].domain(), c.domain);
        if (c.code >= 0) {
            EXPECT_EQ(delegate_->errors[0].code(), c.code);
        }
        if (c.logged) {
            EXPECT_TRUE(logs().contains(c.logged));
        }
        EXPECT_TRUE(delegate_->objects.empty());
    }
}

}  // namespace
