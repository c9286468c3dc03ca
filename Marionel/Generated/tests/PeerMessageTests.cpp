#include <gtest/gtest.h>

#include <vector>

#include "Marionel/Generated/MRNCacheMessage.h"
#include "Marionel/Generated/MRNProtoAudioFilePlayerMessage.h"
#include "Marionel/Generated/MRNProtoMarionelLKSObject.h"
#include "Marionel/Generated/MRNProtoMarionelMessage.h"
#include "Marionel/Generated/MRNProtoMarionelObject.h"
#include "Marionel/Generated/MRNProtoMarionelPlist.h"
#include "Marionel/MarionelCommon/MRNLKSProtobuf.h"
#include "kestros/base/Assert.h"
#include "kestros/testing/DeviceTest.h"

namespace marionel {
namespace {

using Bytes = std::vector<uint8_t>;

class PeerMessageTest : public kestros::testing::DeviceTest {};

MRNProtoMarionelObject text(const std::string& key, const std::string& value) {
    MRNProtoMarionelObject o;
    o.setType(2);
    o.setKey(key);
    o.setText(value);
    return o;
}

TEST_F(PeerMessageTest, FieldsAreWrittenInNumberOrderWithTheStandardEncodings) {
    MRNProtoMarionelObject o;
    o.setType(2);
    o.setText("abc");
    EXPECT_EQ(o.data(), (Bytes{0x08, 0x02, 0x2A, 0x03, 0x61, 0x62, 0x63}));

    MRNProtoMarionelLKSObject e;
    e.setType(3);
    e.setObjectData({});
    e.setReceiver("x");
    EXPECT_EQ(e.data(), (Bytes{0x08, 0x03, 0x12, 0x00, 0x1A, 0x01, 0x78}));

    // Set in reverse order; written by number. int32 is sign-extended to ten bytes, float is 32-bit.
    MRNProtoMarionelObject n;
    n.setNbool(true);
    n.setNfloat(1.0f);
    n.setSubtype(-1);
    n.setType(5);
    EXPECT_EQ(n.data(), (Bytes{0x08, 0x05, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
                               0x3D, 0x00, 0x00, 0x80, 0x3F, 0x60, 0x01}));
}

TEST_F(PeerMessageTest, HasFlagsFollowWhatWasReadNotTheValue) {
    MRNProtoMarionelObject zero;
    zero.setType(5);
    zero.setSubtype(0);
    auto back = MRNProtoMarionelObject::fromData(zero.data());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->hasSubtype());
    EXPECT_EQ(back->subtype(), 0);

    MRNProtoMarionelObject none;
    none.setType(5);
    back = MRNProtoMarionelObject::fromData(none.data());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->hasSubtype());
    EXPECT_EQ(back->subtype(), 0);
    EXPECT_FALSE(*back == zero);

    // A flag cleared after setting writes nothing, whatever the stored value.
    MRNProtoAudioFilePlayerStatus s;
    s.setStatus(4);
    s.setErrorCode(77);
    s.setHasStatus(false);
    s.setHasErrorCode(false);
    EXPECT_TRUE(s.data().empty());
}

TEST_F(PeerMessageTest, ReadingFailsAsAWholeOnATruncatedElementAndSkipsUnknownFields) {
    MRNProtoMarionelPlist list;
    list.addObject(text("a", "1"));
    list.addObject(text("b", "2"));
    Bytes bytes = list.data();
    ASSERT_TRUE(MRNProtoMarionelPlist::fromData(bytes));
    Bytes cut(bytes.begin(), bytes.end() - 1);
    EXPECT_FALSE(MRNProtoMarionelPlist::fromData(cut));

    // Unknown fields of every wire type around the known ones.
    Bytes withUnknown{0x08, 0x02, 0xF8, 0x01, 0x2A, 0x89, 0x01, 1, 2, 3, 4, 5, 6, 7, 8,
                      0x92, 0x01, 0x02, 0xAA, 0xBB, 0x2A, 0x03, 0x61, 0x62, 0x63, 0x9D, 0x01, 1, 2, 3, 4};
    auto o = MRNProtoMarionelObject::fromData(withUnknown);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->type(), 2);
    EXPECT_EQ(o->text(), "abc");

    // An end-group tag ends the read; a later field is not read.
    auto ended = MRNProtoMarionelObject::fromData(Bytes{0x08, 0x02, 0x0C, 0x2A, 0x01, 0x61});
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->hasText());
    // A key with field number 0 fails.
    EXPECT_FALSE(MRNProtoMarionelObject::fromData(Bytes{0x00, 0x01}));
}

TEST_F(PeerMessageTest, AKnownFieldIsReadAsItsDeclaredTypeAndARepeatedSingularKeepsTheLast) {
    // "type" written with the length-delimited wire type still reads as a varint.
    auto o = MRNProtoMarionelObject::fromData(Bytes{0x0A, 0x07});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->type(), 7);

    MRNProtoCacheMessage first, second;
    MRNProtoCacheSyncData a, b;
    a.setCacheIdentifier("first");
    a.setPermanentCache({});
    a.setTransientCache({});
    b = a;
    b.setCacheIdentifier("second");
    first.setSyncData(a);
    second.setSyncData(b);
    Bytes both = first.data();
    Bytes tail = second.data();
    both.insert(both.end(), tail.begin() + 4, tail.end());  // field 6 of the second after the first's
    auto m = MRNProtoCacheMessage::fromData(both);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->syncData().cacheIdentifier(), "second");
}

TEST_F(PeerMessageTest, MergingFollowsTheFieldKinds) {
    MRNProtoMarionelObject withCache, without;
    MRNProtoCacheMessage c;
    c.setMessageType(2);
    c.setAssetKey("k");
    withCache.setType(1);
    withCache.setCacheMessage(c);
    without.setType(3);
    without.setKey("kept");
    without.mergeFrom(withCache);
    EXPECT_EQ(without.type(), 1);
    EXPECT_EQ(without.key(), "kept");
    EXPECT_EQ(without.cacheMessage().assetKey(), "k");

    MRNProtoMarionelObject other;
    MRNProtoCacheMessage d;
    d.setMessageType(4);
    d.setGadrelCacheIdentifier("cache");
    other.setType(1);
    other.setCacheMessage(d);
    without.mergeFrom(other);
    EXPECT_EQ(without.cacheMessage().messageType(), 4);
    EXPECT_EQ(without.cacheMessage().assetKey(), "k");
    EXPECT_EQ(without.cacheMessage().gadrelCacheIdentifier(), "cache");

    MRNProtoMarionelPlist l1, l2;
    l1.addObject(text("a", "1"));
    l2.addObject(text("b", "2"));
    l1.mergeFrom(l2);
    ASSERT_EQ(l1.objectsCount(), 2u);
    EXPECT_EQ(l1.objectAtIndex(1).key(), "b");
}

TEST_F(PeerMessageTest, CopiesAreEqualWithEqualHashesAndTheDictionaryFormNamesTheFields) {
    MRNProtoMarionelPlist list;
    list.addObject(text("a", "1"));
    MRNProtoMarionelPlist copy;
    list.copyTo(copy);
    EXPECT_TRUE(copy == list);
    EXPECT_EQ(copy.hash(), list.hash());
    copy.addObject(text("b", "2"));
    EXPECT_FALSE(copy == list);

    auto d = list.dictionaryRepresentation();
    ASSERT_TRUE(d.getArray("object"));
    EXPECT_EQ(d.getArray("object")->elements()[0].getString("text"), "1");
    EXPECT_NE(list.description().find("<MRNProtoMarionelPlist>"), std::string::npos);

    MRNProtoCacheAssets empty;
    EXPECT_FALSE(empty.dictionaryRepresentation().contains("assets"));
    MRNProtoAudioFilePlayerAssetUpdateMetaData meta;
    meta.setIdentifier("song");
    meta.setURL("file:///a.m4a");
    EXPECT_EQ(meta.dictionaryRepresentation().getString("URL"), "file:///a.m4a");
}

TEST_F(PeerMessageTest, TheHashIsTheExclusiveOrOfEachFieldsShare) {
    constexpr uint64_t kGolden = 2654435761u;
    MRNProtoMarionelObject o;
    o.setType(2);
    EXPECT_EQ(o.hash(), uint32_t(2 * kGolden)) << "unset optional fields add nothing";
    o.setNint64(-1);
    EXPECT_EQ(o.hash(), uint32_t(2 * kGolden) ^ uint32_t(0xffffffffu * kGolden));
    MRNProtoMarionelObject d;
    d.setType(0);
    d.setNdouble(2.5);  // a = 2.5, i = 3: 3 * golden + (2.5 - 3) * 4294967295 as unsigned 32-bit
    EXPECT_EQ(d.hash(), uint32_t(3 * kGolden) + uint32_t(int64_t(-0.5 * 4294967295.0)));
    d.setNdouble(0.7);  // i = 1
    EXPECT_EQ(d.hash(), uint32_t(kGolden) + uint32_t(int64_t((0.7 - 1.0) * 4294967295.0)));
}

TEST_F(PeerMessageTest, MergingCopiesTheOptionalScalarsSetInTheOtherOnly) {
    MRNProtoMarionelObject own, other;
    own.setType(5);
    own.setNbool(true);
    other.setType(5);
    other.setSubtype(7);
    other.setNint64(42);
    own.mergeFrom(other);
    EXPECT_TRUE(own.hasSubtype());
    EXPECT_EQ(own.subtype(), 7);
    EXPECT_TRUE(own.hasNint64());
    EXPECT_EQ(own.nint64(), 42);
    EXPECT_TRUE(own.hasNbool()) << "an optional scalar the other has not set stays";
    EXPECT_TRUE(own.nbool());
    EXPECT_FALSE(own.hasNdouble());
}

TEST_F(PeerMessageTest, WritingWithoutARequiredTextOrMessageIsAProgrammingError) {
    MRNProtoMarionelLKSObject e;
    e.setType(3);
    EXPECT_THROW(e.data(), kestros::AssertionFailure);
    MRNProtoCacheSyncData s;
    s.setCacheIdentifier("c");
    s.setPermanentCache({});
    EXPECT_THROW(s.data(), kestros::AssertionFailure);
    MRNProtoAudioFileQueuePlayerSetRate r;
    EXPECT_THROW(r.data(), kestros::AssertionFailure);
}

TEST_F(PeerMessageTest, CacheMessagesConvertBetweenTheirForms) {
    auto reply = MRNCacheMessage::initWithDictionary(
        kestros::plist::Value::dictionary({{"cmsg", 6}, {"a", "icon.png"}, {"t", 2}, {"e", 11}}));
    EXPECT_EQ(reply.messageType, MRNCacheMessageTypeAddReply);
    EXPECT_EQ(reply.error, 11u);
    MRNProtoCacheMessage p = reply.toProto();
    Bytes bytes = p.data();
    EXPECT_EQ(bytes, (Bytes{0x08, 0x06, 0x10, 0x02, 0x1A, 0x08, 'i', 'c', 'o', 'n', '.', 'p', 'n', 'g'}));
    auto back = MRNCacheMessage::fromProto(*MRNProtoCacheMessage::fromData(bytes));
    EXPECT_EQ(back.error, 0u);
    EXPECT_EQ(back.assetKey, "icon.png");

    EXPECT_EQ(MRNCacheMessage::initWithDictionary(kestros::plist::Value::dictionary({{"t", 1}})).messageType, 0);

    // An empty sync data still writes both lists, as empty messages.
    MRNAssetCacheSyncData sync{{}, {}, "cache"};
    EXPECT_EQ(sync.toProto().data(), (Bytes{0x0A, 0x05, 'c', 'a', 'c', 'h', 'e', 0x12, 0x00, 0x1A, 0x00}));

    // A size of 5 GiB keeps its low 32 bits.
    MRNProtoCacheAsset big;
    big.setKey("movie");
    big.setSize(5ull << 30);
    EXPECT_EQ(MRNCacheAsset::fromProto(big).size, uint32_t((5ull << 30) & 0xffffffffu));

    MRNAssetCacheSyncData listed{{}, {}, "c2"};
    listed.permanentCache.addAsset(MRNCacheAsset::initWithName("a", 10, 0, 1000.5));
    MRNCacheMessage setup;
    setup.messageType = MRNCacheMessageTypeSetup;
    setup.syncData = listed;
    auto round = MRNCacheMessage::fromProto(*MRNProtoCacheMessage::fromData(setup.toProto().data()));
    EXPECT_EQ(round, setup);
}

TEST_F(PeerMessageTest, AudioPlayerMessagesKeepTheirFieldsAndOrder) {
    MRNProtoAudioFileQueuePlayer q;
    MRNProtoAudioFileQueuePlayerSetRate rate;
    rate.setIdentifier("q");
    rate.setRate(0.0f);
    q.setSetRate(rate);
    MRNProtoObjectMessage destroy;
    destroy.setIdentifier("q");
    q.setDestroy(destroy);
    Bytes b = q.data();
    ASSERT_GE(b.size(), 2u);
    EXPECT_EQ(b[0], 0x12);  // field 2 first
    auto back = MRNProtoAudioFileQueuePlayer::fromData(b);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->hasDestroy());
    EXPECT_TRUE(back->hasSetRate());
    EXPECT_EQ(rate.data(), (Bytes{0x0A, 0x01, 'q', 0x15, 0, 0, 0, 0}));

    MRNProtoAudioFileQueuePlayerSetItems items;
    items.setIdentifier("q");
    EXPECT_EQ(items.data(), (Bytes{0x0A, 0x01, 'q'}));
    items.addPlayerItemIdentifier("i1");
    items.addPlayerItemIdentifier("i2");
    auto itemsBack = MRNProtoAudioFileQueuePlayerSetItems::fromData(items.data());
    ASSERT_TRUE(itemsBack);
    EXPECT_EQ(itemsBack->playerItemIdentifiers(), (std::vector<std::string>{"i1", "i2"}));

    MRNProtoMarionelMessage m;
    m.mutableAudioFilePlayerMessage().setQueuePlayer(q);
    auto mBack = MRNProtoMarionelMessage::fromData(m.data());
    ASSERT_TRUE(mBack);
    EXPECT_TRUE(mBack->hasAudioFilePlayerMessage());
    EXPECT_FALSE(mBack->hasPlist());
    EXPECT_TRUE(*mBack == m);
}

TEST_F(PeerMessageTest, EnvelopesAreMessagingTypeOneAndNotResponses) {
    MRNProtoMarionelPlist list;
    list.addObject(text("i", "com.example.app"));
    auto pb = MRNLKSProtobuf::protobufWithMRNPlist(&list, "com.example.app");
    ASSERT_TRUE(pb);
    EXPECT_EQ(pb->type, 1);
    EXPECT_FALSE(pb->isResponse);
    auto env = MRNProtoMarionelLKSObject::fromData(pb->data);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->type(), 3);
    EXPECT_EQ(env->receiver(), "com.example.app");
    EXPECT_TRUE(*MRNProtoMarionelPlist::fromData(env->objectData()) == list);

    auto cache = MRNLKSProtobuf::cacheRequestWithProtoData(Bytes{1, 2, 3}, "cache-1");
    env = MRNProtoMarionelLKSObject::fromData(cache.data);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->type(), 2);
    EXPECT_EQ(env->objectData(), (Bytes{1, 2, 3}));
    EXPECT_EQ(env->receiver(), "cache-1");

    EXPECT_FALSE(MRNLKSProtobuf::protobufWithMRNPlist(nullptr, "x"));
    EXPECT_TRUE(logs().contains("failed to setialize mrnList"));
}

}  // namespace
}  // namespace marionel
