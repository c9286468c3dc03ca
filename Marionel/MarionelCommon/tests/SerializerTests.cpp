#include <gtest/gtest.h>

#include "Marionel/Generated/MRNCacheMessage.h"
#include "Marionel/MarionelCommon/MRNFont.h"
#include "Marionel/MarionelCommon/MRNProtoSerializer.h"
#include "Marionel/MarionelCommon/MRNUtils.h"
#include "kestros/testing/DeviceTest.h"

namespace marionel {
namespace {

using kestros::plist::NumberKind;
using kestros::plist::Value;

class SerializerTest : public kestros::testing::DeviceTest {};

TEST_F(SerializerTest, ADictionaryBecomesKeyedElementsAndReadsBack) {
    Value d = Value::dictionary({{"i", "com.example.app"}, {"n", int32_t(3)}});
    auto list = MRNProtoSerializer::mrnPlistWithDictionary(d);
    ASSERT_EQ(list.objectsCount(), 2u);
    EXPECT_EQ(list.objectAtIndex(0).type(), 2);
    EXPECT_EQ(list.objectAtIndex(0).key(), "i");
    EXPECT_EQ(list.objectAtIndex(0).text(), "com.example.app");
    EXPECT_EQ(list.objectAtIndex(1).type(), 5);
    EXPECT_EQ(list.objectAtIndex(1).subtype(), 7);
    EXPECT_EQ(list.objectAtIndex(1).nint64(), 3);

    auto back = MRNProtoSerializer::dictionaryWithMRNPlist(&list);
    EXPECT_EQ(back.getString("i"), "com.example.app");
    ASSERT_TRUE(back.get("n"));
    EXPECT_EQ(back.get("n")->asInt64(), 3);
    EXPECT_EQ(back.get("n")->numberKind(), NumberKind::LongLong);

    EXPECT_EQ(MRNProtoSerializer::mrnPlistWithDictionary(Value()).objectsCount(), 0u);
    EXPECT_EQ(MRNProtoSerializer::dictionaryWithMRNPlist(nullptr).size(), 0u);
}

TEST_F(SerializerTest, AValueThatCannotBeEncodedFailsTheWholeList) {
    struct Case {
        const char* what;
        Value value;
    } cases[] = {
        {"null entry", Value::dictionary({{"i", "com.example.app"}, {"x", Value()}})},
        {"reference entry", Value::dictionary({{"i", "com.example.app"}, {"x", Value::uid(3)}})},
        {"null inside a nested dictionary", Value::dictionary({{"i", "com.example.app"},
                                                               {"d", Value::dictionary({{"ok", 1}, {"x", Value()}})}})},
        {"null inside a nested array", Value::dictionary({{"a", Value::array({Value("a"), Value()})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(MRNProtoSerializer::encodedDictionary(c.value));
        // The callers' form: no bytes for a dictionary that is not empty, so nothing is sent.
        EXPECT_TRUE(MRNProtoSerializer::mrnPlistWithDictionary(c.value).data().empty());
    }
    EXPECT_FALSE(MRNProtoSerializer::encodedArray(Value::array({Value(1), Value()})));
    EXPECT_TRUE(MRNProtoSerializer::mrnPlistWithArray(Value::array({Value(1), Value()})).data().empty());
    // A date is archived and an empty dictionary is no failure.
    auto dated = MRNProtoSerializer::encodedDictionary(Value::dictionary({{"when", Value::date(5.0)}}));
    ASSERT_TRUE(dated);
    EXPECT_EQ(dated->objectsCount(), 1u);
    auto empty = MRNProtoSerializer::encodedDictionary(Value::dictionary({}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->objectsCount(), 0u);
}

TEST_F(SerializerTest, NumbersTakeTheSubtypeOfTheirKind) {
    struct Case {
        const char* name;
        Value number;
        int32_t subtype;
        Value readBack;
    } cases[] = {
        {"bool", Value(true), 6, Value(true)},
        {"int", Value(int32_t(-7)), 7, Value(int64_t(-7))},
        {"unsigned int", Value(uint32_t(4000000000u)), 8, Value(uint64_t(4000000000u))},
        {"char", Value(int8_t(-3)), 9, Value::number(-3, NumberKind::Char)},
        {"short", Value(int16_t(-300)), 10, Value::number(-300, NumberKind::Short)},
        {"long", Value::number(-9, NumberKind::Long), 12, Value(int64_t(-9))},
        {"float", Value(0.25f), 13, Value(0.25f)},
        {"double", Value(0.5), 14, Value(0.5)},
        {"long long", Value(int64_t(1) << 40), 15, Value(int64_t(1) << 40)},
        {"unsigned 64-bit above the signed range", Value(uint64_t(1) << 63), 15, Value(INT64_MIN)},
        {"unsigned char", Value(uint8_t(200)), 15, Value(int64_t(200))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = MRNProtoSerializer::protoMRNObjectWithNumber(c.number, std::string("k"));
        EXPECT_EQ(o.type(), 5);
        EXPECT_EQ(o.subtype(), c.subtype);
        auto wire = MRNProtoMarionelObject::fromData(o.data());
        ASSERT_TRUE(wire);
        Value back = MRNProtoSerializer::numberWithMRNProtoMarionelObject(*wire);
        EXPECT_EQ(back.type(), c.readBack.type());
        EXPECT_EQ(back.numberKind(), c.readBack.numberKind());
        EXPECT_EQ(back.asDouble(), c.readBack.asDouble());
        EXPECT_EQ(back.asInt64(), c.readBack.asInt64());
    }

    // A char keeps the low 8 bits of what came; an unknown subtype reads like 15.
    MRNProtoMarionelObject c;
    c.setType(5);
    c.setSubtype(9);
    c.setNint32(300);
    EXPECT_EQ(MRNProtoSerializer::numberWithMRNProtoMarionelObject(c).asInt64(), 44);
    c.setSubtype(99);
    c.setNint64(-5);
    EXPECT_EQ(MRNProtoSerializer::numberWithMRNProtoMarionelObject(c).asInt64(), -5);
}

TEST_F(SerializerTest, NestedContainersDatesAndDataRoundTrip) {
    Value d = Value::dictionary({
        {"when", Value::date(800000000.0)},
        {"empty", Value::dictionary({})},
        {"list", Value::array({Value("a"), Value(int32_t(1)), Value::array({Value("b")})})},
        {"bytes", Value::data(std::vector<uint8_t>{1, 2, 3})},
    });
    auto list = MRNProtoSerializer::mrnPlistWithDictionary(d);
    ASSERT_EQ(list.objectsCount(), 4u);
    EXPECT_EQ(list.objectAtIndex(0).type(), 3);
    EXPECT_EQ(list.objectAtIndex(1).type(), 16);
    EXPECT_TRUE(list.objectAtIndex(1).hasObject());
    EXPECT_TRUE(list.objectAtIndex(1).object().empty());
    EXPECT_EQ(list.objectAtIndex(2).type(), 17);
    EXPECT_EQ(list.objectAtIndex(3).type(), 4);

    auto wire = MRNProtoMarionelPlist::fromData(list.data());
    ASSERT_TRUE(wire);
    auto back = MRNProtoSerializer::dictionaryWithMRNPlist(&*wire);
    ASSERT_TRUE(back.get("when"));
    EXPECT_TRUE(back.get("when")->isDate());
    EXPECT_EQ(back.get("when")->dateValue(), 800000000.0);
    EXPECT_TRUE(back.get("empty")->isDictionary());
    EXPECT_EQ(back.get("empty")->size(), 0u);
    ASSERT_TRUE(back.getArray("list"));
    EXPECT_EQ(back.getArray("list")->elements()[2].elements()[0].stringValue(), "b");
    EXPECT_EQ(back.get("bytes")->dataValue(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(SerializerTest, ElementsThatCannotBeReadAreSkippedAndTheRestIsKept) {
    MRNProtoMarionelPlist list;
    auto add = [&](int32_t type, std::optional<std::string> key, auto fill) {
        MRNProtoMarionelObject o;
        o.setType(type);
        if (key) o.setKey(*key);
        fill(o);
        list.addObject(o);
    };
    add(2, "noText", [](auto&) {});
    add(16, "noObject", [](auto&) {});
    add(3, "noArchive", [](auto&) {});
    add(3, "badArchive", [](auto& o) { o.setObject({1, 2, 3}); });
    add(17, "badNested", [](auto& o) { o.setObject({0xFF}); });
    add(1, "cache", [](auto&) {});
    add(2, std::nullopt, [](auto& o) { o.setText("keyless"); });
    add(2, "kept", [](auto& o) { o.setText("first"); });
    add(2, "kept", [](auto& o) { o.setText("second"); });
    // A string archived is refused: archives from the phone decode only dates and fonts.
    add(3, "archivedString", [](auto& o) { o.setObject(*MRNUtils::serializeObject(Value("text"))); });

    auto d = MRNProtoSerializer::dictionaryWithMRNPlist(&list);
    EXPECT_EQ(d.size(), 2u);
    EXPECT_EQ(d.getString("kept"), "second");
    ASSERT_TRUE(d.getArray("badNested"));
    EXPECT_EQ(d.getArray("badNested")->size(), 0u);
    EXPECT_TRUE(logs().contains("MRNProtoSerializer::dictionaryWithMRNPlist, MRNProtoSerializerTypeString, text field is empty"));
    EXPECT_TRUE(logs().contains("MRNProtoSerializer::dictionaryWithMRNPlist, MRNProtoSerializerTypeData, object field is empty"));
    EXPECT_TRUE(logs().contains("MRNProtoSerializer::dictionaryWithMRNPlist, MRNProtoSerializerTypeObject, object field is empty"));

    auto a = MRNProtoSerializer::arrayWithMRNPlist(&list);
    // Keys are not read for arrays: the keyless string is kept, both "kept" ones too.
    EXPECT_EQ(a.size(), 4u);
}

TEST_F(SerializerTest, AFontTravelsAsItsAttributesInAKeyedArchive) {
    auto font = std::make_shared<MRNFont>(Value::dictionary({{"name", "Rounded-Bold"}, {"size", 17.0}}));
    auto archive = MRNUtils::serializeObject(std::shared_ptr<const MRNFont>(font));
    ASSERT_TRUE(archive);
    auto element = MRNProtoSerializer::protoMRNObjectWithObject(*archive, std::string("font"));
    MRNProtoMarionelPlist list;
    list.addObject(element);
    auto d = MRNProtoSerializer::dictionaryWithMRNPlist(&list);
    ASSERT_TRUE(d.getDictionary("font"));
    EXPECT_EQ(d.getDictionary("font")->getString("name"), "Rounded-Bold");
}

TEST_F(SerializerTest, CacheMessagesWrapIntoOneElementOfTypeOne) {
    MRNCacheMessage m;
    m.messageType = MRNCacheMessageTypeDelete;
    m.cacheType = MRNCacheTypePermanent;
    m.assetKey = "a/b";
    auto bytes = MRNProtoSerializer::dataWithObject(&m);
    ASSERT_TRUE(bytes);
    auto back = MRNProtoSerializer::objectWithData(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);

    EXPECT_FALSE(MRNProtoSerializer::dataWithObject(nullptr));
    auto text = MRNProtoSerializer::protoMRNObjectWithString("x", std::nullopt);
    EXPECT_FALSE(MRNProtoSerializer::objectWithData(text.data()));
    EXPECT_FALSE(MRNProtoSerializer::objectWithData(std::vector<uint8_t>{0xFF}));
}

}  // namespace
}  // namespace marionel
