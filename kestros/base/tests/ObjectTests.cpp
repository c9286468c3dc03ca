/*
 * Checks object identity, equality and naming, weakly bound blocks, and the registry that creates
 * objects from a class name. Plain shows the inherited behaviour, Point overrides equality and
 * hash together, and Registered is entered in the registry by a macro at namespace scope. The
 * registry is shared by the tests, so a name added in one has to be removed there.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "kestros/base/ClassRegistry.h"
#include "kestros/base/Object.h"

namespace kestros {
namespace {

class Plain : public Object {};

class Point : public Object {
public:
    Point() = default;
    Point(int x, int y) : x(x), y(y) {}
    bool isEqual(const Object& other) const override {
        auto* p = dynamic_cast<const Point*>(&other);
        return p && p->x == x && p->y == y;
    }
    // Built from the same fields as isEqual, so equal points share a hash: (1, 2) gives 33, while
    // (2, 1) gives 63.
    std::size_t hash() const override { return std::size_t(x * 31 + y); }
    int x = 0, y = 0;
};

class Registered : public Object {
public:
    int value = 42;
};

}  // namespace
}  // namespace kestros

// Stands outside the namespaces and spells the class in full; the unnamed namespace does not get
// in the way within the same source file.
KESTROS_REGISTER_CLASS_NAMED(kestros::Registered, "KXRegistered")

namespace kestros {
namespace {

TEST(Object, DescriptionNamesTheClassAndAddress) {
    auto p = std::make_shared<Plain>();
    EXPECT_EQ(p->className(), "kestros::(anonymous namespace)::Plain");
    EXPECT_TRUE(p->description().starts_with("<kestros::(anonymous namespace)::Plain: 0x"));
}

TEST(Object, ValueClassesAreEqualAndHashAlikeInContainers) {
    std::unordered_set<std::shared_ptr<const Object>, ObjectHash, ObjectEqual> set;
    set.insert(std::make_shared<Point>(1, 2));
    // The lookup uses a freshly made Point, so it succeeds only if the set compares the objects
    // and not their pointers.
    EXPECT_TRUE(set.count(std::make_shared<Point>(1, 2)));
    EXPECT_FALSE(set.count(std::make_shared<Point>(2, 1)));
    EXPECT_FALSE(isEqual(std::make_shared<Plain>(), std::make_shared<Plain>()));
    EXPECT_FALSE(isEqual(nullptr, std::make_shared<Plain>()));
    EXPECT_TRUE(isEqual(nullptr, nullptr));
}

TEST(Object, WeakBlockDoesNothingOnceTheOwnerIsGone) {
    auto p = std::make_shared<Point>(3, 4);
    int calls = 0;
    auto block = weakly(p->self<Point>(), [&](const std::shared_ptr<Point>& self, int add) { calls += self->x + add; });
    block(1);
    // 3 from self->x plus the argument 1. Had the block run again after the reset, the sum would
    // be 8.
    EXPECT_EQ(calls, 4);
    std::weak_ptr<Point> w = p->weakSelf<Point>();
    p.reset();
    // Shows that the block itself does not keep its owner alive.
    EXPECT_TRUE(w.expired());
    block(1);
    EXPECT_EQ(calls, 4);
}

TEST(ClassRegistry, StaticRegistrationCreatesInstancesAndNamesTheClass) {
    auto& r = ClassRegistry::shared();
    ASSERT_TRUE(r.contains("KXRegistered"));
    auto o = r.create<Registered>("KXRegistered");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->value, 42);
    EXPECT_EQ(o->className(), "KXRegistered");
    EXPECT_EQ(r.create("NoSuchClass"), nullptr);
    EXPECT_EQ(r.create<Point>("KXRegistered"), nullptr);  // wrong type reads as absent
}

TEST(ClassRegistry, KeepsTheFirstRegistrationOfAName) {
    auto& r = ClassRegistry::shared();
    EXPECT_TRUE(r.registerClass("KXTestPoint", [] { return std::make_shared<Point>(1, 1); }));
    EXPECT_FALSE(r.registerClass("KXTestPoint", [] { return std::make_shared<Point>(9, 9); }));
    // An x of 9 would mean that the refused second factory had replaced the first.
    EXPECT_EQ(r.create<Point>("KXTestPoint")->x, 1);
    r.unregisterClass("KXTestPoint");
    EXPECT_FALSE(r.contains("KXTestPoint"));
}

}  // namespace
}  // namespace kestros
