/*
 * Archives small object graphs with archivedData and rebuilds them with unarchive, using Point and
 * Group as sample classes. Encoding goes through each object's encodeWithCoder, while decoding
 * looks up a function registered under the class name, so registration has to come before
 * unarchive. The tests cover shared references, cycles, the allowed class set, the stored layout
 * and malformed archives.
 */
#include <gtest/gtest.h>

#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"

namespace kestros::plist {
namespace {

// Holds the fields that Point inherits. It has no registered decoder of its own: a subclass writes
// these fields by calling encodeWithCoder and restores them with decodeShape.
class Shape : public Archivable {
public:
    std::string name;
    Bytes tag;
    Value extra;
    std::vector<std::string> superclassNames() const override { return {"Object"}; }
    void encodeWithCoder(Archiver& c) const override {
        c.encodeString("name", name);
        c.encodeData("tag", tag);
        c.encodeValue("extra", extra);
    }
    // Fills the fields in place on an object that the caller has already made. A field that is
    // absent or of the wrong type becomes empty or null, so this returns success whatever the
    // archive holds.
    Status decodeShape(Unarchiver& c) {
        name = c.decodeString("name").value_or("");
        tag = c.decodeData("tag").value_or(Bytes{});
        extra = c.decodeValue("extra").value_or(Value());
        return {};
    }
};

class Point : public Shape {
public:
    int64_t x = 0;
    double y = 0;
    bool visible = false;
    std::string className() const override { return "Point"; }
    // Ancestors run from nearest to farthest and leave out the class itself; the archive's
    // $classes list then reads Point, Shape, Object.
    std::vector<std::string> superclassNames() const override { return {"Shape", "Object"}; }
    void encodeWithCoder(Archiver& c) const override {
        // Both levels write into the same keyed dictionary, so a subclass must not reuse the keys
        // name, tag or extra.
        Shape::encodeWithCoder(c);
        c.encodeInt("x", x);
        c.encodeDouble("y", y);
        c.encodeBool("visible", visible);
    }
    static Result<std::shared_ptr<Point>> decode(Unarchiver& c) {
        auto p = std::make_shared<Point>();
        p->decodeShape(c);
        // The one required field: without an integer x the whole decode fails, whereas y and
        // visible fall back to 0 and false.
        auto x = c.decodeInt("x");
        if (!x) return makeError(ErrorCode::ArchiveInvalid, "point without x");
        p->x = *x;
        p->y = c.decodeDouble("y").value_or(0);
        p->visible = c.decodeBool("visible").value_or(false);
        return p;
    }
};

class Group : public Archivable {
public:
    std::vector<std::shared_ptr<const Archivable>> members;
    std::shared_ptr<const Archivable> owner;  // may point back up the graph
    std::string className() const override { return "Group"; }
    void encodeWithCoder(Archiver& c) const override {
        c.encodeObjects("members", members);
        c.encodeObject("owner", owner);
    }
    static Result<std::shared_ptr<Group>> decode(Unarchiver& c) {
        auto g = std::make_shared<Group>();
        auto members = c.decodeObjects("members");
        if (!members) return members.error();
        for (auto& m : *members) g->members.push_back(m);
        // A null owner decodes successfully as a null pointer, so the error branch is taken only
        // for a real failure, such as a refused class or a cycle.
        auto owner = c.decodeObject("owner");
        if (!owner) return owner.error();
        g->owner = *owner;
        return g;
    }
};

class PlistKeyedArchive : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. Without these registrations unarchive would
    // report ArchiveInvalid for both classes even when the caller allows them.
    static void SetUpTestSuite() {
        registerArchivableClass<Point>("Point");
        registerArchivableClass<Group>("Group");
    }
    // Sets every field to something other than its default, so a field lost on the way shows up as
    // a mismatch. Name follows x, giving "p2" for point(2), while tag and extra are the same for
    // all points.
    static std::shared_ptr<Point> point(int64_t x) {
        auto p = std::make_shared<Point>();
        p->x = x;
        p->y = 0.5;
        p->visible = true;
        p->name = "p" + std::to_string(x);
        p->tag = Bytes{1, 2, 3};
        p->extra = Value::dictionary({{"list", Value::array({1, "two"})}});
        return p;
    }
};

TEST_F(PlistKeyedArchive, RoundTripsObjectsAndKeepsSharedReferencesShared) {
    auto shared = point(1);
    auto g = std::make_shared<Group>();
    // The same pointer sits at positions 0 and 2, with a distinct point between them.
    g->members = {shared, point(2), shared};
    auto data = archivedData(g);
    ASSERT_TRUE(data) << data.error().description();

    auto back = unarchive<Group>(*data, {"Group", "Point"});
    ASSERT_TRUE(back) << back.error().description();
    ASSERT_EQ((*back)->members.size(), 3u);
    // Compares pointers, not contents: two equal but separate copies would fail here.
    EXPECT_EQ((*back)->members[0], (*back)->members[2]);
    EXPECT_EQ((*back)->owner, nullptr);
    auto p = std::dynamic_pointer_cast<const Point>((*back)->members[1]);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->x, 2);
    EXPECT_EQ(p->y, 0.5);
    EXPECT_TRUE(p->visible);
    EXPECT_EQ(p->name, "p2");
    EXPECT_EQ(p->tag, (Bytes{1, 2, 3}));
    EXPECT_EQ(p->extra, shared->extra);
}

TEST_F(PlistKeyedArchive, UsesTheDocumentedLayout) {
    auto data = archivedData(point(5));
    ASSERT_TRUE(data);
    Format f{};
    auto archive = decode(*data, &f);
    ASSERT_TRUE(archive);
    EXPECT_EQ(f, Format::Binary);
    EXPECT_EQ(archive->getString("$archiver"), "KestrosKeyedArchiver");
    EXPECT_EQ(archive->getInt("$version"), 100000);
    const Value& objects = (*archive)["$objects"];
    EXPECT_EQ(objects.getString(0), "$null");
    // References are UIDs that index into $objects. The root is found by following $top.root, and
    // slot 0 is taken by the "$null" placeholder.
    const Value& root = objects[(*archive)["$top"]["root"].uidValue()];
    EXPECT_EQ(root.getInt("x"), 5);  // integers inline
    EXPECT_TRUE(root["name"].isUid());  // strings by reference
    // The class is a reference too, leading to an entry of its own that holds the name and the
    // ancestry.
    const Value& cls = objects[root["$class"].uidValue()];
    EXPECT_EQ(cls.getString("$classname"), "Point");
    EXPECT_EQ(cls["$classes"], Value::array({"Point", "Shape", "Object"}));
}

TEST_F(PlistKeyedArchive, RefusesClassesOutsideTheAllowedSet) {
    auto g = std::make_shared<Group>();
    g->members = {point(1)};
    auto data = *archivedData(g);
    struct Case {
        std::set<std::string> allowed;
        // The check covers nested objects as well as the root. An empty set or {"Point"} stops at
        // the Group root, while {"Group"} lets the root through and then refuses its Point member.
        const char* refused;
    } cases[] = {{{}, "Group"}, {{"Point"}, "Group"}, {{"Group"}, "Point"}};
    for (const auto& c : cases) {
        auto r = unarchive(data, c.allowed);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), int64_t(ErrorCode::ClassRefused));
        EXPECT_NE(r.error().localizedDescription().find(c.refused), std::string::npos);
    }
}

TEST_F(PlistKeyedArchive, RefusesAllowedClassWithoutDecoder) {
    struct Unregistered : Archivable {
        std::string className() const override { return "Unregistered"; }
        void encodeWithCoder(Archiver&) const override {}
    };
    // Being allowed is not enough. The name passes the allowed set but has no decoder, which gives
    // ArchiveInvalid rather than ClassRefused.
    auto r = unarchive(*archivedData(std::make_shared<Unregistered>()), {"Unregistered"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), int64_t(ErrorCode::ArchiveInvalid));
}

TEST_F(PlistKeyedArchive, EncodesCyclesAndRefusesThemWhenDecoding) {
    auto a = std::make_shared<Group>();
    auto b = std::make_shared<Group>();
    // Encoding ends because an object already met is written as a reference. Decoding cannot
    // finish: a needs its owner b, and b needs a, which is still being built.
    a->owner = b;
    b->owner = a;
    auto data = archivedData(a);
    ASSERT_TRUE(data) << data.error().description();
    auto r = unarchive(*data, {"Group"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().localizedDescription().find("refers back"), std::string::npos);
    a->owner.reset();  // break the cycle so the test does not leak
}

TEST_F(PlistKeyedArchive, TypedDecodesTreatWrongTypesAsAbsent) {
    struct Probe : Archivable {
        std::string className() const override { return "Probe"; }
        void encodeWithCoder(Archiver& c) const override {
            c.encodeInt("i", 3);
            c.encodeString("s", "x");
        }
    };
    std::optional<int64_t> asInt;
    std::optional<std::string> asString, missing;
    std::optional<bool> intAsBool;
    // The decoder runs inside unarchive below and stores its findings in the captured locals. They
    // start out empty as well, so the successful result checked afterwards is what shows that the
    // reads really took place.
    registerArchivableClass("Probe", [&](Unarchiver& c) -> Result<ArchivablePtr> {
        asInt = c.decodeInt("s");
        asString = c.decodeString("i");
        missing = c.decodeString("nope");
        intAsBool = c.decodeBool("i");
        // Asking for an object where a string is stored must give an error. If it succeeded, the
        // decoder would fail and take the whole unarchive with it.
        auto notObject = c.decodeObject("s");  // a plain string is not an archived object
        if (notObject) return makeError(ErrorCode::ArchiveInvalid, "string decoded as object");
        return ArchivablePtr(std::make_shared<Probe>());
    });
    auto r = unarchive(*archivedData(std::make_shared<Probe>()), {"Probe"});
    ASSERT_TRUE(r) << r.error().description();
    EXPECT_FALSE(asInt);
    EXPECT_FALSE(asString);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(intAsBool);
}

TEST_F(PlistKeyedArchive, ArchivesPlainValuesAsThemselves) {
    Value v = Value::dictionary({{"a", Value::array({1, 2.5, "s", Value::date(9)})}, {"b", Value::data(Bytes{7})}});
    auto data = archivedData(v);
    ASSERT_TRUE(data);
    auto back = unarchiveValue(*data);
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, v);
    EXPECT_FALSE(unarchive(*data, {}));  // the root is not an object
}

TEST_F(PlistKeyedArchive, RejectsArchivesOfAnotherLayout) {
    // The cases get further into the layout one by one. RootOutOfRange has a single object but
    // points at index 9; ObjectWithoutClass points at index 1, which exists, but the dictionary
    // there has no $class.
    struct Case {
        const char* name;
        Value archive;
    } cases[] = {
        {"NotADictionary", Value::array({})},
        {"OtherArchiver", Value::dictionary({{"$archiver", "Other"}, {"$version", 100000}})},
        {"NoObjects", Value::dictionary({{"$archiver", "KestrosKeyedArchiver"}, {"$version", 100000},
                                         {"$top", Value::dictionary({})}})},
        {"RootOutOfRange",
         Value::dictionary({{"$archiver", "KestrosKeyedArchiver"}, {"$version", 100000},
                            {"$top", Value::dictionary({{"root", Value::uid(9)}})},
                            {"$objects", Value::array({"$null"})}})},
        {"ObjectWithoutClass",
         Value::dictionary({{"$archiver", "KestrosKeyedArchiver"}, {"$version", 100000},
                            {"$top", Value::dictionary({{"root", Value::uid(1)}})},
                            {"$objects", Value::array({"$null", Value::dictionary({{"x", 1}})})}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each archive is first encoded as a valid binary plist, so the failure comes from the
        // archive layout and not from parsing.
        auto r = unarchive(*encodeBinary(c.archive), {"Point"});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code(), int64_t(ErrorCode::ArchiveInvalid)) << r.error().description();
    }
    EXPECT_FALSE(unarchive(Bytes{1, 2, 3}, {"Point"}));
}

}  // namespace
}  // namespace kestros::plist
