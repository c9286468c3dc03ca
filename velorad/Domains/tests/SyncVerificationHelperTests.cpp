// Verification sums: objects counted per group, identifier CRC-32 values summed as zlib gives them.
#include <gtest/gtest.h>
#include <zlib.h>

#include "kestros/testing/DeviceTest.h"
#include "velorad/Domains/VLDSyncVerificationHelper.h"

namespace {

namespace af = kestros::af;
namespace vco = kestros::vco;
using kestros::plist::Value;

Value object(const char* cls, std::optional<std::string> identifier) {
    std::vector<kestros::plist::Entry> props;
    if (identifier) props.emplace_back("identifier", Value(*identifier));
    return Value::dictionary({{"class", Value(cls)},
                              {"group", Value("com.quillon.ace.contact")},
                              {"properties", Value::dictionary(std::move(props))}});
}

VLDSyncChunkInfo chunk(std::vector<Value> toAdd, const char* post = "2", const char* validity = "v1") {
    VLDSyncChunkInfo c;
    c.pre = "1";
    c.post = post;
    c.validity = validity;
    c.toAdd = std::move(toAdd);
    return c;
}

af::AFSyncInfo request(const char* key, std::optional<std::string> bundle = std::nullopt, std::optional<std::string> slot = std::nullopt) {
    af::AFSyncInfo i;
    i.key = key;
    i.applicationBundleIdentifier = std::move(bundle);
    i.intentSlotName = std::move(slot);
    return i;
}

int64_t zsum(std::initializer_list<const char*> ids) {
    int64_t s = 0;
    for (const char* id : ids) s += int64_t(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(id), uInt(strlen(id)))));
    return s;
}

std::map<std::string, std::shared_ptr<vco::VCOSyncGroupChecksum>> byGroup(VLDSyncVerificationHelper& h) {
    std::map<std::string, std::shared_ptr<vco::VCOSyncGroupChecksum>> out;
    for (auto& c : h.checksums()) {
        auto a = c->syncAnchor();
        EXPECT_TRUE(a);
        out[VLDNormalizedKeyForAnchor(*a) + "-" + c->domainObjectClass().value_or("")] = c;
    }
    return out;
}

class SyncVerificationHelperTest : public kestros::testing::DeviceTest {};

TEST_F(SyncVerificationHelperTest, ChunksOfOneGroupAddUpAndTheAnchorFollowsTheLastChunk) {
    VLDSyncVerificationHelper h;
    auto people = request("com.quillon.contact.people");
    h.handleSyncChunkInfo(chunk({object("Person", "x-people://1"), object("Person", "x-people://2")}, "5", "va"), people);
    h.handleSyncChunkInfo(chunk({object("Person", "x-people://3"), object("Person", "x-people://1")}, "9", "vb"), people);
    auto groups = byGroup(h);
    ASSERT_EQ(groups.count("com.quillon.contact.people-Person"), 1u);
    auto c = groups["com.quillon.contact.people-Person"];
    EXPECT_EQ(c->count(), 4);
    // The same identifier twice is summed twice.
    EXPECT_EQ(c->identifierChecksum(), std::to_string(zsum({"x-people://1", "x-people://2", "x-people://3", "x-people://1"})));
    auto anchor = c->syncAnchor();
    EXPECT_EQ(anchor->key(), "com.quillon.contact.people");
    EXPECT_EQ(anchor->generation(), "9");
    EXPECT_EQ(anchor->validity(), "vb");
    EXPECT_EQ(anchor->count(), 4);
}

TEST_F(SyncVerificationHelperTest, GroupsSplitByClassAndByAppSlot) {
    VLDSyncVerificationHelper h;
    h.handleSyncChunkInfo(chunk({object("Person", "a"), object("Group", "b")}), request("k"));
    h.handleSyncChunkInfo(chunk({object("Person", "c")}), request("k", "com.example.notes", "noteTitle"));
    // Only one of the two parts present: the sync key decides.
    h.handleSyncChunkInfo(chunk({object("Person", "d")}), request("k2", "com.example.notes", ""));
    auto groups = byGroup(h);
    std::vector<std::string> names;
    for (auto& [g, c] : groups) names.push_back(g);
    EXPECT_EQ(names, (std::vector<std::string>{"com.example.notes#noteTitle-Person", "k-Group", "k-Person", "k2-Person"}));
    EXPECT_EQ(groups["k-Person"]->identifierChecksum(), std::to_string(zsum({"a"})));
    EXPECT_EQ(groups["com.example.notes#noteTitle-Person"]->syncAnchor()->appBundleId(), "com.example.notes");
    EXPECT_EQ(groups["com.example.notes#noteTitle-Person"]->syncAnchor()->intentSlotName(), "noteTitle");
    EXPECT_EQ(VLDSyncVerificationHelper::groupKey(request("k", "com.example.notes", "noteTitle"), "Person"),
              "com.example.notes#noteTitle-Person");
}

TEST_F(SyncVerificationHelperTest, ObjectsWithoutIdentifierAreCountedNotSummed) {
    VLDSyncVerificationHelper h;
    std::vector<VLDSyncVerificationHelper::PartialResult> partials;
    auto keep = [&](const VLDSyncVerificationHelper::PartialResult& p) { partials.push_back(p); };
    h.handleSyncChunkInfo(chunk({object("Person", std::nullopt), object("Person", "")}), request("only"), keep);
    h.handleSyncChunkInfo(chunk({object("Person", std::nullopt), object("Person", "z")}), request("mixed"), keep);
    auto groups = byGroup(h);
    EXPECT_EQ(groups["only-Person"]->count(), 2);
    EXPECT_EQ(groups["only-Person"]->identifierChecksum(), "0");
    EXPECT_EQ(groups["mixed-Person"]->count(), 2);
    EXPECT_EQ(groups["mixed-Person"]->identifierChecksum(), std::to_string(zsum({"z"})));
    EXPECT_TRUE(logs().contains("Sync verification got domain object with no identifier"));
    // The first chunk summed nothing: no partial result for it.
    ASSERT_EQ(partials.size(), 1u);
    EXPECT_EQ(partials[0], (VLDSyncVerificationHelper::PartialResult{{"mixed-Person", {"z"}}}));
}

TEST_F(SyncVerificationHelperTest, RemovalsOnlyMakeNoGroupAndNoPartialResult) {
    VLDSyncVerificationHelper h;
    VLDSyncChunkInfo c;
    c.toRemove = std::vector<Value>{object("Person", "gone")};
    bool called = false;
    h.handleSyncChunkInfo(c, request("k"), [&](const auto&) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(h.checksums().empty());
    EXPECT_TRUE(logs().contains("Sync Verification: domain objects in toRemove list for sync verification"));
}

TEST_F(SyncVerificationHelperTest, IdentifierCRCIsZlibsFromZero) {
    EXPECT_EQ(VLDSyncVerificationHelper::identifierCRC("x-people://1"),
              uint32_t(crc32(0, reinterpret_cast<const Bytef*>("x-people://1"), 12)));
    EXPECT_EQ(VLDSyncVerificationHelper::identifierCRC(""), 0u);
}

}  // namespace
