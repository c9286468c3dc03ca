#pragma once

// Object persistence over SQLite: a model of entities with typed attributes, a store file that
// holds their rows, and contexts in which a component fetches, inserts, changes and deletes
// objects and then saves them in one transaction.
//
// - The model is a resource of the deliverable: a folder "<Name>.momd" with the property list
//   "<Name>.mom" (see ManagedObjectModel::load for its form).
// - A coordinator joins a model and one SQLite store file. Adding the store creates an absent
//   file, checks an existing one (a file that is not a database, or whose pages are damaged, fails
//   with kPersistenceErrorStoreCorrupt) and, with the migration options, adds the tables and
//   columns the model has and the file lacks. The file's layout is our own: one table per entity,
//   a column per attribute, a primary key and a version per row.
// - A context belongs to one operation on one thread or serial queue. Objects of a context are
//   unique per row: fetching a row twice answers the same object. Nothing is written until save().
// - Conflicts on save: when another context saved a row since this one read it, the store's value
//   wins property by property (store-trumps merge); a row another context deleted stays deleted.
//
// Predicates are built in code (attribute names from the model, values bound), never parsed from
// text: values from outside never change what a query does.
//
// Dates are seconds since 2001-01-01 00:00:00 UTC held as doubles.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::calendar {

namespace fs = std::filesystem;

inline constexpr const char* kPersistenceErrorDomain = "kestros.calendar.persistence";
enum PersistenceErrorCode : int {
    kPersistenceErrorModelInvalid = 1,      // the model resource is missing or does not describe a model
    kPersistenceErrorStoreCorrupt = 2,      // the store file is not a database or its pages are damaged
    kPersistenceErrorStoreIncompatible = 3, // the file holds another model and migration was not allowed
    kPersistenceErrorStoreIO = 4,           // the file or its folder cannot be opened, read or written
    kPersistenceErrorNoStore = 5,           // the context's coordinator has no store
    kPersistenceErrorValidation = 6,        // an unknown entity or attribute
    kPersistenceErrorDestroyFailed = 7,     // the store's files could not be removed
};

// ---------------------------------------------------------------------------------------------
// Model.

enum class AttributeType { String, Integer32, Integer64, Boolean, Double, Date };

struct AttributeDescription {
    std::string name;
    AttributeType type = AttributeType::String;
    bool indexed = false;
};

struct EntityDescription {
    std::string name;
    // The class name objects of the entity are materialised as (informational).
    std::string className;
    std::vector<AttributeDescription> attributes;  // declaration order
    const AttributeDescription* attribute(std::string_view name) const;
};

class ManagedObjectModel;
using ManagedObjectModelPtr = std::shared_ptr<const ManagedObjectModel>;

class ManagedObjectModel {
public:
    // Reads a model folder "<Name>.momd" holding the property list "<Name>.mom":
    //   { "name": "<Name>", "version": <integer>,
    //     "entities": [ { "name": "Alarm", "className": "AGXSideAlarm",
    //                     "attributes": [ { "name": "fireTime", "type": "date", "indexed": true }, ... ] } ] }
    // Types: "string", "integer32", "integer64", "boolean", "double", "date". Entity and attribute
    // names are plain identifiers (a letter, then letters, digits and '_'), unique in their scope.
    // kPersistenceErrorModelInvalid otherwise.
    static Result<ManagedObjectModelPtr> load(const fs::path& momdPath);
    // The same from a model's property-list bytes (any property-list form).
    static Result<ManagedObjectModelPtr> fromBytes(std::string_view bytes);
    static ManagedObjectModelPtr create(std::string name, int64_t version, std::vector<EntityDescription> entities);

    const std::string& name() const { return name_; }
    int64_t version() const { return version_; }
    const std::vector<EntityDescription>& entities() const { return entities_; }
    const EntityDescription* entity(std::string_view name) const;

    ManagedObjectModel(std::string name, int64_t version, std::vector<EntityDescription> entities);

private:
    std::string name_;
    int64_t version_ = 0;
    std::vector<EntityDescription> entities_;
};

// ---------------------------------------------------------------------------------------------
// Values and objects.

// An attribute's value: none, a boolean, an integer, a floating number (dates too) or a text.
using AttributeValue = std::variant<std::monostate, bool, int64_t, double, std::string>;

class ManagedObjectContext;
class ManagedObject;
using ManagedObjectPtr = std::shared_ptr<ManagedObject>;

// One row of an entity. Values are read and written by attribute name; a value of another kind
// than the attribute's is converted where the kinds are numbers (booleans are 0 or 1, integers
// are truncated toward zero) and reads as none otherwise. Unknown names read as none and are not
// written.
class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
public:
    const EntityDescription& entity() const { return *entity_; }
    const std::string& entityName() const { return entity_->name; }
    // The row's number once the object is saved (0 before).
    int64_t objectID() const { return objectID_; }
    bool isInserted() const { return inserted_; }
    bool isDeleted() const { return deleted_; }
    bool hasChanges() const { return !changed_.empty() || inserted_ || deleted_; }

    AttributeValue value(std::string_view key) const;
    void setValue(std::string_view key, AttributeValue value);
    void setNone(std::string_view key) { setValue(key, std::monostate{}); }

    std::optional<std::string> stringValue(std::string_view key) const;
    std::optional<int64_t> integerValue(std::string_view key) const;
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<double> dateValue(std::string_view key) const { return doubleValue(key); }
    std::optional<bool> boolValue(std::string_view key) const;

    void setString(std::string_view key, std::optional<std::string> v);
    void setInteger(std::string_view key, std::optional<int64_t> v);
    void setDouble(std::string_view key, std::optional<double> v);
    void setDate(std::string_view key, std::optional<double> v) { setDouble(key, v); }
    void setBool(std::string_view key, std::optional<bool> v);

    // "<Entity> <id> {key = value; ...}" for logs; values as stored.
    std::string description() const;

    struct Private;
    ManagedObject(ManagedObjectModelPtr model, const EntityDescription* entity, Private);

private:
    friend class ManagedObjectContext;
    ManagedObjectModelPtr model_;  // keeps entity_ alive
    const EntityDescription* entity_;
    std::vector<AttributeValue> values_;      // per attribute, declaration order
    std::vector<AttributeValue> snapshot_;    // as last read from or written to the store
    std::set<size_t> changed_;                // attribute indexes changed since the snapshot
    int64_t objectID_ = 0;
    int64_t version_ = 0;                     // the row's version at the snapshot
    bool inserted_ = false;
    bool deleted_ = false;
    std::weak_ptr<ManagedObjectContext> context_;
};

// ---------------------------------------------------------------------------------------------
// Fetching.

class Predicate;
using PredicatePtr = std::shared_ptr<const Predicate>;

// A condition on an entity's attributes: comparisons of one attribute with a value, joined with
// AND. A comparison with none matches rows whose attribute is none (Equal) or is not (NotEqual);
// ordering comparisons never match none.
class Predicate {
public:
    enum class Op { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };
    struct Comparison {
        std::string attribute;
        Op op = Op::Equal;
        AttributeValue value;
    };

    static PredicatePtr compare(std::string attribute, Op op, AttributeValue value);
    static PredicatePtr andPredicates(std::vector<PredicatePtr> predicates);

    const std::vector<Comparison>& comparisons() const { return comparisons_; }
    // Evaluates against an object's current values (pending changes included).
    bool evaluate(const ManagedObject& object) const;
    // "fireTime > 123.000000 AND refiring == 1", for logs.
    std::string description() const;

    explicit Predicate(std::vector<Comparison> comparisons) : comparisons_(std::move(comparisons)) {}

private:
    std::vector<Comparison> comparisons_;
};

struct SortDescriptor {
    std::string attribute;
    bool ascending = true;
};

struct FetchRequest {
    std::string entityName;
    PredicatePtr predicate;  // none: every row
    std::vector<SortDescriptor> sortDescriptors;
    size_t fetchLimit = 0;   // 0: no limit
    // NO: the saved state of the store only (rows inserted in this context and not saved are not
    // found; rows deleted in it are). YES: as the context sees them (inserted objects that match
    // are found, deleted ones are not, changed values count).
    bool includesPendingChanges = true;
};

// ---------------------------------------------------------------------------------------------
// Coordinator and store.

struct StoreOptions {
    bool migratePersistentStoresAutomatically = false;
    bool inferMappingModelAutomatically = false;
    // NO: the file stays readable while the device is locked (no protection class).
    bool fileProtection = false;
};

class PersistentStoreCoordinator;
using PersistentStoreCoordinatorPtr = std::shared_ptr<PersistentStoreCoordinator>;

class PersistentStoreCoordinator : public std::enable_shared_from_this<PersistentStoreCoordinator> {
public:
    static PersistentStoreCoordinatorPtr create(ManagedObjectModelPtr model);
    ~PersistentStoreCoordinator();

    const ManagedObjectModelPtr& model() const { return model_; }

    // Adds the SQLite store at the file path (created when absent, not its folder). Errors:
    // kPersistenceErrorStoreCorrupt, kPersistenceErrorStoreIncompatible (another model's file
    // without the migration options), kPersistenceErrorStoreIO. One store per coordinator: a
    // second add answers the same store when the path is the same and fails otherwise.
    Status addPersistentStore(const fs::path& storePath, const StoreOptions& options);
    bool hasStore() const;
    std::optional<fs::path> storePath() const;
    // Deletes the store file with its journal companions ("-journal", "-wal", "-shm"); a store of
    // this coordinator at that path is removed from it first. Absent files count as destroyed.
    Status destroyPersistentStore(const fs::path& storePath);

    struct Store;  // the open database (in the source file)
    Store* store() const { return store_.get(); }

private:
    explicit PersistentStoreCoordinator(ManagedObjectModelPtr model);
    ManagedObjectModelPtr model_;
    std::unique_ptr<Store> store_;
};

// ---------------------------------------------------------------------------------------------
// Context.

enum class MergePolicy {
    // A conflicting save fails with the conflict.
    Error,
    // The store's version of a property wins over the context's.
    StoreTrumps,
    // The context's version wins.
    ObjectTrumps,
};

using ManagedObjectContextPtr = std::shared_ptr<ManagedObjectContext>;

class ManagedObjectContext : public std::enable_shared_from_this<ManagedObjectContext> {
public:
    static ManagedObjectContextPtr create();
    virtual ~ManagedObjectContext();

    void setPersistentStoreCoordinator(PersistentStoreCoordinatorPtr coordinator);
    const PersistentStoreCoordinatorPtr& persistentStoreCoordinator() const { return coordinator_; }
    void setMergePolicy(MergePolicy policy) { mergePolicy_ = policy; }
    MergePolicy mergePolicy() const { return mergePolicy_; }
    // The context keeps no undo history; present for the callers that remove it.
    void setUndoManagerEnabled(bool enabled) { undoEnabled_ = enabled; }
    bool undoManagerEnabled() const { return undoEnabled_; }

    // Objects matching the request, in its order. Unknown entity or attribute, or no store: an
    // error (callers that do not look at it treat it as no objects).
    Result<std::vector<ManagedObjectPtr>> executeFetchRequest(const FetchRequest& request);
    // A new object of the entity, inserted in the context with every attribute none; nullptr for
    // an unknown entity.
    ManagedObjectPtr insertNewObjectForEntityForName(std::string_view entityName);
    // Re-inserts an object of this context that was deleted in it (it is no longer deleted).
    void insertObject(const ManagedObjectPtr& object);
    // Marks the object deleted; an object inserted and not saved is simply dropped.
    void deleteObject(const ManagedObjectPtr& object);

    bool hasChanges() const;
    // Writes every insert, change and delete in one transaction. On failure nothing of it is
    // written and the context keeps its changes.
    Status save();
    // Tests of the callers' error paths: every save of the process fails with
    // kPersistenceErrorStoreIO while on (the singleton reset turns it off).
    static void setFailsSavesForTesting(bool fail);

protected:
    ManagedObjectContext() = default;

private:
    friend class ManagedObject;
    // A saved object's value changed: it is written by the next save.
    void noteChanged(const ManagedObjectPtr& object);
    ManagedObjectPtr registeredObject(const EntityDescription& entity, int64_t objectID);

    PersistentStoreCoordinatorPtr coordinator_;
    MergePolicy mergePolicy_ = MergePolicy::Error;
    bool undoEnabled_ = true;
    // Every object of the context by (entity, row) and the inserted ones.
    std::map<std::pair<std::string, int64_t>, std::weak_ptr<ManagedObject>> registered_;
    std::vector<ManagedObjectPtr> inserted_;
    std::vector<ManagedObjectPtr> updatedOrDeleted_;  // held strongly until saved
};

}  // namespace kestros::calendar
