/*
 * Exercises the object store from model to file. A model names entities and their attributes, a
 * coordinator attaches a store file under that model, and a context made on the coordinator
 * inserts, fetches, deletes and saves objects. Changes stay pending in their context until save(),
 * so several tests open the same file again through a new coordinator and context to see what was
 * really written. The remaining tests cover refusal: damaged files, older models, missing folders
 * and malformed model resources.
 */
#include "kestros/calendar/Persistence.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kestros/testing/DeviceTest.h"

namespace kestros::calendar {
namespace {

using Op = Predicate::Op;

// The two parameters make an older and a newer model of the same name: version 1 without the note,
// and version 2 with one more attribute, which is what the migration test needs.
ManagedObjectModelPtr model(int64_t version = 1, bool withNote = false) {
    std::vector<AttributeDescription> attrs = {{"when", AttributeType::Date, true},
                                               {"name", AttributeType::String},
                                               {"count", AttributeType::Integer32},
                                               {"flag", AttributeType::Boolean}};
    if (withNote) attrs.push_back({"note", AttributeType::String});
    return ManagedObjectModel::create("Things", version,
                                      {EntityDescription{"Thing", "Thing", attrs},
                                       EntityDescription{"Pair", "Pair", {{"key", AttributeType::String}, {"value", AttributeType::String}}}});
}

// The defaults ask for everything: a null predicate matches each row, and a limit of 0 means no
// limit.
FetchRequest where(PredicatePtr predicate, std::vector<SortDescriptor> sort = {}, size_t limit = 0,
                   std::string entity = "Thing") {
    FetchRequest r;
    r.entityName = std::move(entity);
    r.predicate = std::move(predicate);
    r.sortDescriptors = std::move(sort);
    r.fetchLimit = limit;
    return r;
}

class PersistenceTest : public testing::DeviceTest {
protected:
    // Fixed for the whole test, so a second open() reaches the file that the first one saved.
    std::filesystem::path storePath() const { return root() / "Things.db"; }

    // Each call builds its own coordinator and context, so two results share nothing but the file.
    // The default options allow an older file to be migrated; the migration test passes empty
    // options to get the refusal. EXPECT is used because a fatal ASSERT cannot be used in a
    // function that returns a value.
    ManagedObjectContextPtr open(ManagedObjectModelPtr m = model(), StoreOptions options = {true, true, false}) {
        auto coordinator = PersistentStoreCoordinator::create(std::move(m));
        Status s = coordinator->addPersistentStore(storePath(), options);
        EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().description());
        auto context = ManagedObjectContext::create();
        context->setPersistentStoreCoordinator(coordinator);
        // ConflictingSaveLetsTheStoreWinPropertyByProperty depends on this policy.
        context->setMergePolicy(MergePolicy::StoreTrumps);
        return context;
    }

    // Keeps the order of the fetch. An object without a name appears as "?", so it still shows up
    // in a failed comparison.
    std::vector<std::string> names(const ManagedObjectContextPtr& c, const FetchRequest& r) {
        auto rows = c->executeFetchRequest(r);
        EXPECT_TRUE(rows.ok());
        std::vector<std::string> out;
        if (rows)
            for (const auto& o : *rows) out.push_back(o->stringValue("name").value_or("?"));
        return out;
    }

    void seed(const ManagedObjectContextPtr& c) {
        // The rows go in out of date order (30, 10, 20, 40), so a sorted fetch cannot pass merely
        // by returning insertion order. The count is deliberately never set: one case below looks
        // for rows that have no value there.
        for (auto [when, name] : std::vector<std::pair<double, std::string>>{{30, "c"}, {10, "a"}, {20, "b"}, {40, "d"}}) {
            auto o = c->insertNewObjectForEntityForName("Thing");
            o->setDate("when", when);
            o->setString("name", name);
            o->setBool("flag", name == "b" || name == "d");
        }
        ASSERT_TRUE(c->save().ok());
    }
};

TEST_F(PersistenceTest, FetchesWithPredicateSortAndLimit) {
    auto c = open();
    seed(c);
    // With a=10, b=20, c=30 and d=40, the bounds 20 and 30 keep b and c. The flag is true on b and
    // d, and "less than 40" then leaves b alone. Comparing count with std::monostate matches all
    // four rows, of which the sort and the limit of 1 keep a.
    struct Case {
        const char* what;
        FetchRequest request;
        std::vector<std::string> expected;
    } cases[] = {
        {"all, ascending", where(nullptr, {{"when", true}}), {"a", "b", "c", "d"}},
        {"descending, limit 2", where(nullptr, {{"when", false}}, 2), {"d", "c"}},
        {"strictly after 20", where(Predicate::compare("when", Op::Greater, 20.0), {{"when", true}}), {"c", "d"}},
        {"both bounds inclusive",
         where(Predicate::andPredicates({Predicate::compare("when", Op::GreaterOrEqual, 20.0), Predicate::compare("when", Op::LessOrEqual, 30.0)}),
               {{"when", true}}),
         {"b", "c"}},
        {"boolean and ordering", where(Predicate::andPredicates({Predicate::compare("flag", Op::Equal, true), Predicate::compare("when", Op::Less, 40.0)})), {"b"}},
        {"none matches none", where(Predicate::compare("count", Op::Equal, std::monostate{}), {{"when", true}}, 1), {"a"}},
    };
    for (const auto& k : cases) EXPECT_EQ(names(c, k.request), k.expected) << k.what;
}

TEST_F(PersistenceTest, PendingChangesAreSeenOnlyWhenAskedFor) {
    auto c = open();
    seed(c);
    // From here the context and the file differ: "new" exists only in the context, and "a" is
    // deleted there but still stored.
    auto extra = c->insertNewObjectForEntityForName("Thing");
    extra->setString("name", "new");
    extra->setDate("when", 5);
    auto rows = c->executeFetchRequest(where(Predicate::compare("name", Op::Equal, std::string("a"))));
    ASSERT_TRUE(rows.ok() && rows->size() == 1);
    c->deleteObject((*rows)[0]);

    FetchRequest saved = where(nullptr, {{"when", true}});
    // This reads the saved rows alone, so "a" is still listed and "new" is not.
    saved.includesPendingChanges = false;
    EXPECT_EQ(names(c, saved), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Seen with the pending changes, the order is new (5), b (20), c (30), d (40), and the limit
    // of 2 keeps the first two.
    FetchRequest seen = where(nullptr, {{"when", true}}, 2);
    EXPECT_EQ(names(c, seen), (std::vector<std::string>{"new", "b"}));

    // A deleted object put back is no longer deleted; the save writes only the insert.
    c->insertObject((*rows)[0]);
    ASSERT_TRUE(c->save().ok());
    saved.fetchLimit = 0;
    // A new context has no pending changes of its own, so this list can only come from the file.
    EXPECT_EQ(names(open(), saved), (std::vector<std::string>{"new", "a", "b", "c", "d"}));
}

TEST_F(PersistenceTest, SameRowIsTheSameObjectAndUnknownNamesFail) {
    auto c = open();
    seed(c);
    auto one = c->executeFetchRequest(where(Predicate::compare("name", Op::Equal, std::string("c"))));
    auto two = c->executeFetchRequest(where(Predicate::compare("when", Op::Equal, 30.0)));
    ASSERT_TRUE(one.ok() && two.ok());
    // The two fetches find the row by different attributes, yet return the same object. A context
    // holds one object per row, so an edit made through one result is visible through the other.
    EXPECT_EQ((*one)[0], (*two)[0]);
    EXPECT_FALSE(c->executeFetchRequest(where(nullptr, {}, 0, "Nothing")).ok());
    // A key that is no attribute of the entity makes the fetch fail; here the key also carries SQL
    // text.
    EXPECT_FALSE(c->executeFetchRequest(where(Predicate::compare("name; DROP TABLE Z_Thing", Op::Equal, 1.0))).ok());
    // Insertion returns an object rather than a status, so an unknown entity is reported as null.
    EXPECT_EQ(c->insertNewObjectForEntityForName("Nothing"), nullptr);
}

TEST_F(PersistenceTest, ConflictingSaveLetsTheStoreWinPropertyByProperty) {
    auto mine = open();
    seed(mine);
    auto theirs = open();
    auto get = [](const ManagedObjectContextPtr& c) {
        return (*c->executeFetchRequest(where(Predicate::compare("name", Op::Equal, std::string("a")))))[0];
    };
    // Both contexts must read the row before either one saves. Otherwise the second would start
    // from the new values and there would be no conflict.
    auto a = get(mine);
    auto b = get(theirs);
    b->setInteger("count", 7);
    ASSERT_TRUE(theirs->save().ok());
    a->setInteger("count", 1);
    a->setBool("flag", true);
    // This context read the row before the count became 7, so its save meets a newer row. The
    // policy settles that one property at a time, and the save succeeds instead of reporting the
    // conflict.
    ASSERT_TRUE(mine->save().ok());
    auto reread = get(open());
    EXPECT_EQ(reread->integerValue("count"), 7);    // theirs changed it: the store wins
    EXPECT_EQ(reread->boolValue("flag"), true);     // only mine changed it: kept
}

TEST_F(PersistenceTest, DamagedFileIsReportedCorruptAndDestroyRemovesItsFiles) {
    {
        // The inner block closes the stream, so the 4096 bytes are in the file before the store is
        // opened.
        std::ofstream f(storePath());
        f << std::string(4096, 'x');
    }
    // Operator += appends to the file name without a separator, giving Things.db-journal beside
    // the store.
    std::ofstream(std::filesystem::path(storePath()) += "-journal") << "j";
    auto coordinator = PersistentStoreCoordinator::create(model());
    Status s = coordinator->addPersistentStore(storePath(), {true, true, false});
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().is(kPersistenceErrorDomain, kPersistenceErrorStoreCorrupt));
    // After the failure the coordinator holds no store but stays usable: the same one removes the
    // files and then opens a fresh store at that path.
    EXPECT_FALSE(coordinator->hasStore());
    ASSERT_TRUE(coordinator->destroyPersistentStore(storePath()).ok());
    EXPECT_FALSE(std::filesystem::exists(storePath()));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(storePath()) += "-journal"));
    EXPECT_TRUE(coordinator->addPersistentStore(storePath(), {true, true, false}).ok());
}

TEST_F(PersistenceTest, NewerModelMigratesOnlyWithTheOptions) {
    seed(open());
    auto strict = PersistentStoreCoordinator::create(model(2, true));
    // Empty options do not permit migration. The refusal leaves the file as it was, since the next
    // open still finds its four rows.
    Status s = strict->addPersistentStore(storePath(), {});
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().is(kPersistenceErrorDomain, kPersistenceErrorStoreIncompatible));
    auto c = open(model(2, true));
    // Rows written under version 1 have no note, so after migration they match a comparison with
    // no value.
    auto rows = c->executeFetchRequest(where(Predicate::compare("note", Op::Equal, std::monostate{})));
    ASSERT_TRUE(rows.ok());
    EXPECT_EQ(rows->size(), 4u);
}

TEST_F(PersistenceTest, StoreInAMissingFolderFails) {
    auto coordinator = PersistentStoreCoordinator::create(model());
    // The parent folder is not created on the way, as the next check confirms.
    EXPECT_FALSE(coordinator->addPersistentStore(root() / "absent" / "x.db", {}).ok());
    EXPECT_FALSE(std::filesystem::exists(root() / "absent"));
}

TEST_F(PersistenceTest, ModelReadsFromItsResourceAndRejectsBadOnes) {
    auto dir = root() / "Things.momd";
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so load() reads a complete file.
    std::ofstream(dir / "Things.mom") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>name</key><string>Things</string><key>version</key><integer>3</integer>
<key>entities</key><array><dict><key>name</key><string>Thing</string><key>attributes</key><array>
<dict><key>name</key><string>when</string><key>type</key><string>date</string><key>indexed</key><true/></dict>
</array></dict></array></dict></plist>)";
    auto m = ManagedObjectModel::load(dir);
    ASSERT_TRUE(m.ok()) << m.error().description();
    EXPECT_EQ((*m)->version(), 3);
    ASSERT_NE((*m)->entity("Thing"), nullptr);
    EXPECT_TRUE((*m)->entity("Thing")->attribute("when")->indexed);
    EXPECT_FALSE(ManagedObjectModel::load(root() / "Missing.momd").ok());
    // Besides plain text, the inputs are JSON with one flaw each: a space in the model name, an
    // unknown attribute type, and a quote inside an attribute name.
    for (const char* bad : {"not a plist", R"({"name":"x y","entities":[]})",
                            R"({"name":"M","entities":[{"name":"E","attributes":[{"name":"a","type":"blob"}]}]})",
                            R"({"name":"M","entities":[{"name":"E","attributes":[{"name":"a\"","type":"string"}]}]})"}) {
        EXPECT_FALSE(ManagedObjectModel::fromBytes(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace kestros::calendar
