/*
 * Maps typed objects onto SQLite tables. A model read from a property list names entities and
 * attributes, a coordinator opens one database and fits its tables to that model, and a context
 * fetches rows as objects and saves edits back. An object keeps its values beside a snapshot of
 * the row last read, and the indexes that differ decide what a save updates. Fetched objects are
 * registered weakly by entity name and key, while pending ones are held strongly until saved. A
 * store must be added before fetching or saving changes.
 */
#include "kestros/calendar/Persistence.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <system_error>

#include "kestros/base/Singleton.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/sqlite/Database.h"

namespace kestros::calendar {

namespace {

// SQLite's codes for a file that is not a database and for damaged pages.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

Error persistenceError(int code, std::string description) {
    return Error(kPersistenceErrorDomain, code, std::move(description));
}

// Names that pass go straight into SQL text, because tables and columns cannot be bound as
// parameters. "Event_2" passes; "2Event", "_x" and an empty name do not. The casts matter because
// the character functions are undefined for negative char values.
bool isIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 64 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Matching is exact and case-sensitive. An unknown name gives nullopt, which makes fromBytes
// refuse the whole model.
std::optional<AttributeType> typeFromName(std::string_view name) {
    if (name == "string") return AttributeType::String;
    if (name == "integer32") return AttributeType::Integer32;
    if (name == "integer64") return AttributeType::Integer64;
    if (name == "boolean") return AttributeType::Boolean;
    if (name == "double") return AttributeType::Double;
    if (name == "date") return AttributeType::Date;
    return std::nullopt;
}

// Booleans share INTEGER with the integers and dates share REAL with doubles, so the column type
// alone cannot restore a value; readColumn needs the attribute's type as well.
const char* sqlType(AttributeType type) {
    switch (type) {
        case AttributeType::String: return "TEXT";
        case AttributeType::Integer32:
        case AttributeType::Integer64:
        case AttributeType::Boolean: return "INTEGER";
        case AttributeType::Double:
        case AttributeType::Date: return "REAL";
    }
    return "TEXT";
}

// Table and column names come from the model only (checked identifiers), prefixed so that they
// can never meet an SQL keyword or the bookkeeping columns.
std::string tableName(const EntityDescription& e) { return "Z_" + e.name; }
// isIdentifier demands a letter first, so "title" becomes Ztitle and no checked name can produce
// Z_PK or Z_OPT.
std::string columnName(const AttributeDescription& a) { return "Z" + a.name; }

// The index found here also addresses values_, snapshot_ and changed_, which follow the entity's
// attribute order. SIZE_MAX stands for an unknown name and must be tested before use.
size_t attributeIndex(const EntityDescription& e, std::string_view name) {
    for (size_t i = 0; i < e.attributes.size(); ++i)
        if (e.attributes[i].name == name) return i;
    return SIZE_MAX;
}

// A value converted to the attribute's kind; none when the kinds do not meet.
AttributeValue coerce(AttributeType type, AttributeValue v) {
    // None fits every type, so any attribute can be cleared.
    if (std::holds_alternative<std::monostate>(v)) return v;
    // The comma expressions store the number and then yield true. Strings are not parsed: "12"
    // given to an integer attribute ends as none.
    auto asNumber = [&](double& d) {
        if (auto* b = std::get_if<bool>(&v)) return d = *b ? 1 : 0, true;
        if (auto* i = std::get_if<int64_t>(&v)) return d = double(*i), true;
        if (auto* r = std::get_if<double>(&v)) return d = *r, true;
        return false;
    };
    double d = 0;
    switch (type) {
        case AttributeType::String:
            if (std::holds_alternative<std::string>(v)) return v;
            return std::monostate{};
        case AttributeType::Boolean:
            if (!asNumber(d)) return std::monostate{};
            return d != 0;
        case AttributeType::Integer32:
        case AttributeType::Integer64: {
            // An integer is taken directly, as a detour through double would lose digits above
            // 2^53. Integer32 keeps the low 32 bits, so 4294967297 becomes 1.
            if (auto* i = std::get_if<int64_t>(&v)) {
                return type == AttributeType::Integer32 ? int64_t(int32_t(*i)) : *i;
            }
            if (!asNumber(d) || !std::isfinite(d)) return std::monostate{};
            // Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2.
            d = std::trunc(d);
            // The limits sit just inside the int64 range of about 9.22e18, because converting a
            // double beyond that range is undefined.
            if (d < -9.2e18 || d > 9.2e18) return std::monostate{};
            int64_t n = int64_t(d);
            return type == AttributeType::Integer32 ? int64_t(int32_t(n)) : n;
        }
        case AttributeType::Double:
        case AttributeType::Date:
            if (!asNumber(d)) return std::monostate{};
            return d;
    }
    return std::monostate{};
}

// Chooses the SQLite type by the kind the value holds, not by the attribute. Indexes start at 1,
// and true is written as 1, which lets booleans be compared as numbers in a query.
void bindValue(sqlite::Statement& s, int index, const AttributeValue& v) {
    if (auto* b = std::get_if<bool>(&v)) s.bindInt(index, *b ? 1 : 0);
    else if (auto* i = std::get_if<int64_t>(&v)) s.bindInt(index, *i);
    else if (auto* d = std::get_if<double>(&v)) s.bindDouble(index, *d);
    else if (auto* t = std::get_if<std::string>(&v)) s.bindText(index, *t);
    else s.bindNull(index);
}

// Columns count from 0 here, unlike the bind indexes. NULL is tested first because SQLite's
// numeric getters report it as 0, which would blur none and zero.
AttributeValue readColumn(const sqlite::Statement& s, int column, AttributeType type) {
    if (s.columnIsNull(column)) return std::monostate{};
    switch (type) {
        case AttributeType::String: return s.columnText(column).value_or("");
        case AttributeType::Boolean: return s.columnInt(column) != 0;
        // Narrowed the same way as in coerce, so a value read from the store matches one set
        // through setValue.
        case AttributeType::Integer32: return int64_t(int32_t(s.columnInt(column)));
        case AttributeType::Integer64: return s.columnInt(column);
        case AttributeType::Double:
        case AttributeType::Date: return s.columnDouble(column);
    }
    return std::monostate{};
}

// Orders two values as SQLite does: none first, then numbers, then texts.
int compareValues(const AttributeValue& a, const AttributeValue& b) {
    // Booleans rank with the numbers, so true and 1 compare as equal.
    auto rank = [](const AttributeValue& v) {
        if (std::holds_alternative<std::monostate>(v)) return 0;
        if (std::holds_alternative<std::string>(v)) return 2;
        return 1;
    };
    int ra = rank(a), rb = rank(b);
    // Different ranks settle the order without looking at the contents: the number 5 comes before
    // the text "1".
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 0) return 0;
    if (ra == 2) {
        // The comparison goes byte by byte, like SQLite's default collation, so a sort in memory
        // agrees with ORDER BY.
        int c = std::get<std::string>(a).compare(std::get<std::string>(b));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    auto num = [](const AttributeValue& v) {
        if (auto* x = std::get_if<bool>(&v)) return *x ? 1.0 : 0.0;
        if (auto* x = std::get_if<int64_t>(&v)) return double(*x);
        return std::get<double>(v);
    };
    double x = num(a), y = num(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// One flag for the whole process, shared by all contexts. It is created on first use and not
// freed, so it stays usable during static destruction; the registered callback sets it back to
// false.
std::atomic<bool>& failsSaves() {
    static std::atomic<bool>* flag = [] {
        auto* made = new std::atomic<bool>(false);
        registerSingletonReset([made] { made->store(false); });
        return made;
    }();
    return *flag;
}

// Numeric kinds are not told apart: true, 1 and 1.0 are equal here. Callers that care about the
// kind compare index() too.
bool valuesEqual(const AttributeValue& a, const AttributeValue& b) { return compareValues(a, b) == 0; }

// Meant for descriptions, not for SQL: texts are quoted without escaping, and 0.5 prints as
// 0.500000.
std::string valueText(const AttributeValue& v) {
    if (std::holds_alternative<std::monostate>(v)) return "nil";
    if (auto* b = std::get_if<bool>(&v)) return *b ? "1" : "0";
    if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto* d = std::get_if<double>(&v)) return fmt::format("{:f}", *d);
    return fmt::format("\"{}\"", std::get<std::string>(v));
}

// The four ordering operators are also pasted into the SQL of executeFetchRequest, so their text
// must stay valid there. That method writes "=" itself and handles NotEqual separately.
const char* opText(Predicate::Op op) {
    switch (op) {
        case Predicate::Op::Equal: return "==";
        case Predicate::Op::NotEqual: return "!=";
        case Predicate::Op::Less: return "<";
        case Predicate::Op::LessOrEqual: return "<=";
        case Predicate::Op::Greater: return ">";
        case Predicate::Op::GreaterOrEqual: return ">=";
    }
    return "==";
}

}  // namespace

// ---- Model ----------------------------------------------------------------------------------

const AttributeDescription* EntityDescription::attribute(std::string_view n) const {
    // The returned pointer looks into the attributes vector and is good only while that vector is
    // left unchanged.
    for (const auto& a : attributes)
        if (a.name == n) return &a;
    return nullptr;
}

ManagedObjectModel::ManagedObjectModel(std::string name, int64_t version, std::vector<EntityDescription> entities)
    : name_(std::move(name)), version_(version), entities_(std::move(entities)) {}

// Takes the entities as given. The checks on names and duplicates are in fromBytes, so a direct
// caller must pass valid, distinct identifiers, as they end up in SQL text.
ManagedObjectModelPtr ManagedObjectModel::create(std::string name, int64_t version, std::vector<EntityDescription> entities) {
    return std::make_shared<const ManagedObjectModel>(std::move(name), version, std::move(entities));
}

// ManagedObject stores this pointer, which stays good as long as the model lives.
const EntityDescription* ManagedObjectModel::entity(std::string_view n) const {
    for (const auto& e : entities_)
        if (e.name == n) return &e;
    return nullptr;
}

// Builds the model entry by entry and stops at the first invalid one, so a caller gets a complete
// model or an error, never a part of one.
Result<ManagedObjectModelPtr> ManagedObjectModel::fromBytes(std::string_view bytes) {
    auto decoded = plist::decode(bytes);
    if (!decoded) return persistenceError(kPersistenceErrorModelInvalid, "the model is not a property list");
    const plist::Value& root = *decoded;
    if (!root.isDictionary()) return persistenceError(kPersistenceErrorModelInvalid, "the model is not a dictionary");
    auto name = root.getString("name");
    if (!name || !isIdentifier(*name)) return persistenceError(kPersistenceErrorModelInvalid, "the model has no valid name");
    // A missing version counts as 0, and setUpSchema compares that number with the one in the
    // store.
    int64_t version = root.getInt("version").value_or(0);
    auto entities = root.getArray("entities");
    if (!entities || entities->size() == 0)
        return persistenceError(kPersistenceErrorModelInvalid, "the model has no entities");
    std::vector<EntityDescription> out;
    for (size_t i = 0; i < entities->size(); ++i) {
        const plist::Value& ev = (*entities)[i];
        EntityDescription e;
        auto en = ev.getString("name");
        if (!en || !isIdentifier(*en))
            return persistenceError(kPersistenceErrorModelInvalid, fmt::format("entity {} has no valid name", i));
        // Two entities of one name would share a table, so the second is refused.
        for (const auto& other : out)
            if (other.name == *en) return persistenceError(kPersistenceErrorModelInvalid, "entity named twice: " + *en);
        e.name = *en;
        e.className = ev.getString("className").value_or(*en);
        auto attrs = ev.getArray("attributes");
        // The array has to be present but may be empty; the entity's table then has just Z_PK and
        // Z_OPT.
        if (!attrs) return persistenceError(kPersistenceErrorModelInvalid, "entity without attributes: " + *en);
        for (size_t j = 0; j < attrs->size(); ++j) {
            const plist::Value& av = (*attrs)[j];
            auto an = av.getString("name");
            auto at = av.getString("type");
            // The type is looked up only after it is known to be there, and a failed lookup
            // returns here, so the second lookup below can be dereferenced.
            if (!an || !isIdentifier(*an) || !at || !typeFromName(*at))
                return persistenceError(kPersistenceErrorModelInvalid,
                                        fmt::format("attribute {} of {} is not valid", j, *en));
            if (e.attribute(*an)) return persistenceError(kPersistenceErrorModelInvalid, "attribute named twice: " + *an);
            e.attributes.push_back({*an, *typeFromName(*at), av.getBool("indexed").value_or(false)});
        }
        out.push_back(std::move(e));
    }
    return create(*name, version, std::move(out));
}

// For "Calendar.momd" the file read is Calendar.momd/Calendar.mom: stem() drops the extension, "/"
// adds a path part, and += appends the text without a separator.
Result<ManagedObjectModelPtr> ManagedObjectModel::load(const fs::path& momdPath) {
    fs::path file = momdPath / momdPath.stem();
    file += ".mom";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return persistenceError(kPersistenceErrorModelInvalid, "no model file at " + file.string());
    auto value = plist::readFile(file);
    if (!value) return persistenceError(kPersistenceErrorModelInvalid, "cannot read the model " + file.string());
    // The value is encoded again so that fromBytes applies the same checks to a file as to bytes
    // from elsewhere.
    auto bytes = plist::encodeXml(*value);
    if (!bytes) return persistenceError(kPersistenceErrorModelInvalid, "cannot read the model " + file.string());
    return fromBytes(*bytes);
}

// ---- Objects --------------------------------------------------------------------------------

struct ManagedObject::Private {};

// Private is completed in this source file, so code elsewhere cannot construct the argument, while
// make_shared here can. The entity must belong to the model, because model_ is what keeps the raw
// pointer alive. Both vectors get one slot per attribute.
ManagedObject::ManagedObject(ManagedObjectModelPtr model, const EntityDescription* entity, Private)
    : model_(std::move(model)), entity_(entity), values_(entity->attributes.size()), snapshot_(entity->attributes.size()) {}

// An unknown key yields a default AttributeValue rather than an error.
AttributeValue ManagedObject::value(std::string_view key) const {
    size_t i = attributeIndex(*entity_, key);
    return i == SIZE_MAX ? AttributeValue{} : values_[i];
}

// An unknown key is ignored. A value whose kind does not fit the attribute replaces the old one
// with none, as coerce decides.
void ManagedObject::setValue(std::string_view key, AttributeValue v) {
    size_t i = attributeIndex(*entity_, key);
    if (i == SIZE_MAX) return;
    values_[i] = coerce(entity_->attributes[i].type, std::move(v));
    // Setting a value back to what the snapshot holds takes it off the changed set: with "A" in
    // the row, "B" then "A" leaves nothing to save.
    if (valuesEqual(values_[i], snapshot_[i]) && values_[i].index() == snapshot_[i].index()) changed_.erase(i);
    else changed_.insert(i);
    // The context is told even when the edit undid an earlier one; its hasChanges sorts that out.
    // Once the context is gone, the object can still be edited but nobody records it.
    if (auto context = context_.lock()) context->noteChanged(shared_from_this());
}

// Numbers are not turned into text; they give nullopt.
std::optional<std::string> ManagedObject::stringValue(std::string_view key) const {
    AttributeValue v = value(key);
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return std::nullopt;
}

// Doubles and dates lose their fraction, so 2.9 reads as 2, and infinities or NaN give nullopt.
std::optional<int64_t> ManagedObject::integerValue(std::string_view key) const {
    AttributeValue v = value(key);
    if (auto* i = std::get_if<int64_t>(&v)) return *i;
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    if (auto* d = std::get_if<double>(&v)) return std::isfinite(*d) ? std::optional<int64_t>(int64_t(*d)) : std::nullopt;
    return std::nullopt;
}

std::optional<double> ManagedObject::doubleValue(std::string_view key) const {
    AttributeValue v = value(key);
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* i = std::get_if<int64_t>(&v)) return double(*i);
    if (auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

// Any number other than zero is true, 0.5 included. Texts give nullopt.
std::optional<bool> ManagedObject::boolValue(std::string_view key) const {
    AttributeValue v = value(key);
    if (auto* b = std::get_if<bool>(&v)) return *b;
    if (auto* i = std::get_if<int64_t>(&v)) return *i != 0;
    if (auto* d = std::get_if<double>(&v)) return *d != 0;
    return std::nullopt;
}

// An empty optional is passed on as a default AttributeValue. The setters below do likewise and
// leave conversion to the attribute's type to setValue.
void ManagedObject::setString(std::string_view key, std::optional<std::string> v) {
    setValue(key, v ? AttributeValue(std::move(*v)) : AttributeValue());
}
void ManagedObject::setInteger(std::string_view key, std::optional<int64_t> v) {
    setValue(key, v ? AttributeValue(*v) : AttributeValue());
}
void ManagedObject::setDouble(std::string_view key, std::optional<double> v) {
    setValue(key, v ? AttributeValue(*v) : AttributeValue());
}
void ManagedObject::setBool(std::string_view key, std::optional<bool> v) {
    setValue(key, v ? AttributeValue(*v) : AttributeValue());
}

// Gives text such as: Event 7 {title = "Lunch"; allDay = 0}. It also appears in the conflict
// errors of save.
std::string ManagedObject::description() const {
    std::string out = fmt::format("{} {} {{", entity_->name, objectID_);
    for (size_t i = 0; i < values_.size(); ++i) {
        out += fmt::format("{}{} = {}", i ? "; " : "", entity_->attributes[i].name, valueText(values_[i]));
    }
    return out + "}";
}

// ---- Predicates -----------------------------------------------------------------------------

PredicatePtr Predicate::compare(std::string attribute, Op op, AttributeValue value) {
    return std::make_shared<const Predicate>(std::vector<Comparison>{{std::move(attribute), op, std::move(value)}});
}

// Flattens all parts into one list of comparisons that must all hold. Null entries are skipped,
// and an empty result matches every object, which executeFetchRequest uses when a request has no
// predicate.
PredicatePtr Predicate::andPredicates(std::vector<PredicatePtr> predicates) {
    std::vector<Comparison> all;
    for (const auto& p : predicates)
        if (p) all.insert(all.end(), p->comparisons().begin(), p->comparisons().end());
    return std::make_shared<const Predicate>(std::move(all));
}

// Judges unsaved values in memory the way the WHERE clause in executeFetchRequest judges rows. The
// two must change together, or a fetch would treat pending objects and stored rows differently.
bool Predicate::evaluate(const ManagedObject& object) const {
    for (const auto& c : comparisons_) {
        AttributeValue v = object.value(c.attribute);
        bool vNone = std::holds_alternative<std::monostate>(v);
        bool cNone = std::holds_alternative<std::monostate>(c.value);
        bool ok = false;
        switch (c.op) {
            // None equals only none. In NotEqual, none against 5 holds, while none against none
            // does not.
            case Op::Equal: ok = (vNone || cNone) ? (vNone && cNone) : compareValues(v, c.value) == 0; break;
            case Op::NotEqual: ok = (vNone || cNone) ? (vNone != cNone) : compareValues(v, c.value) != 0; break;
            default:
                // An ordering against none does not hold; the break leaves ok false, as SQL drops
                // a row whose comparison yields NULL.
                if (vNone || cNone) break;
                {
                    int r = compareValues(v, c.value);
                    ok = (c.op == Op::Less && r < 0) || (c.op == Op::LessOrEqual && r <= 0) ||
                         (c.op == Op::Greater && r > 0) || (c.op == Op::GreaterOrEqual && r >= 0);
                }
        }
        if (!ok) return false;
    }
    return true;
}

std::string Predicate::description() const {
    if (comparisons_.empty()) return "TRUEPREDICATE";
    std::string out;
    for (size_t i = 0; i < comparisons_.size(); ++i) {
        const auto& c = comparisons_[i];
        out += fmt::format("{}{} {} {}", i ? " AND " : "", c.attribute, opText(c.op), valueText(c.value));
    }
    return out;
}

// ---- Store ----------------------------------------------------------------------------------

struct PersistentStoreCoordinator::Store {
    // Kept as the caller gave it; adding and destroying a store compare paths by their text parts,
    // without consulting the file system.
    fs::path path;
    std::unique_ptr<sqlite::Database> db;
};

PersistentStoreCoordinatorPtr PersistentStoreCoordinator::create(ManagedObjectModelPtr model) {
    return PersistentStoreCoordinatorPtr(new PersistentStoreCoordinator(std::move(model)));
}

PersistentStoreCoordinator::PersistentStoreCoordinator(ManagedObjectModelPtr model) : model_(std::move(model)) {}

// Defaulted here because deleting store_ needs the complete Store type.
PersistentStoreCoordinator::~PersistentStoreCoordinator() = default;

bool PersistentStoreCoordinator::hasStore() const { return store_ != nullptr; }

std::optional<fs::path> PersistentStoreCoordinator::storePath() const {
    if (!store_) return std::nullopt;
    return store_->path;
}

namespace {

// Called inside the transaction of addPersistentStore, so an error returned from any step fails
// the whole setup. It must return errors rather than carry on with a partly fitted schema.
Status setUpSchema(sqlite::Database& db, const ManagedObjectModel& model, const StoreOptions& options) {
    KESTROS_RETURN_IF_ERROR(
        db.exec("CREATE TABLE IF NOT EXISTS Z_METADATA (Z_MODEL TEXT NOT NULL, Z_VERSION INTEGER NOT NULL);"));
    std::optional<std::string> storedModel;
    int64_t storedVersion = 0;
    {
        // The block ends the reading statement before the schema is altered. A new store has no
        // row, so storedModel stays empty and the compatibility test below is skipped.
        auto read = db.prepare("SELECT Z_MODEL, Z_VERSION FROM Z_METADATA LIMIT 1;");
        if (!read) return read.error();
        if (read->step() == sqlite::kRow) {
            storedModel = read->columnText(0);
            storedVersion = read->columnInt(1);
        }
    }
    // Both options are needed; one alone counts as no migration.
    const bool migrate = options.migratePersistentStoresAutomatically && options.inferMappingModelAutomatically;
    // Any difference counts, whether the stored version is older or newer. With migration on, even
    // another model name is accepted.
    if (storedModel && (*storedModel != model.name() || storedVersion != model.version()) && !migrate) {
        return persistenceError(kPersistenceErrorStoreIncompatible,
                                fmt::format("the store holds model {} version {}, not {} version {}", *storedModel,
                                            storedVersion, model.name(), model.version()));
    }
    for (const auto& e : model.entities()) {
        auto columns = db.tableColumns(tableName(e));
        if (!columns) return columns.error();
        // No columns means the table does not exist yet.
        if (columns->empty()) {
            // AUTOINCREMENT keeps SQLite from reusing the key of a deleted row, so an old
            // objectID_ cannot come to mean a new row. Z_OPT is the row's version, which save
            // raises with each update.
            std::string sql = fmt::format("CREATE TABLE {} (Z_PK INTEGER PRIMARY KEY AUTOINCREMENT, Z_OPT INTEGER NOT NULL DEFAULT 1",
                                          tableName(e));
            for (const auto& a : e.attributes) sql += fmt::format(", {} {}", columnName(a), sqlType(a.type));
            KESTROS_RETURN_IF_ERROR(db.exec(sql + ");"));
        } else {
            for (const auto& a : e.attributes) {
                // Only names are compared. A column whose type differs in the model is left as it
                // is, and columns the model no longer names stay in the table.
                if (std::find(columns->begin(), columns->end(), columnName(a)) != columns->end()) continue;
                if (!migrate) {
                    return persistenceError(kPersistenceErrorStoreIncompatible,
                                            fmt::format("the store lacks {}.{}", e.name, a.name));
                }
                // A lightweight migration: an added attribute reads as none in the old rows.
                KESTROS_RETURN_IF_ERROR(
                    db.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {};", tableName(e), columnName(a), sqlType(a.type))));
            }
        }
        // Runs for new and existing tables alike, after the columns exist. IF NOT EXISTS makes
        // reopening harmless; an attribute "start" of "Event" gets the index Z_Event_Zstart.
        for (const auto& a : e.attributes) {
            if (!a.indexed) continue;
            KESTROS_RETURN_IF_ERROR(db.exec(fmt::format("CREATE INDEX IF NOT EXISTS {}_{} ON {} ({});", tableName(e),
                                                        columnName(a), tableName(e), columnName(a))));
        }
    }
    // Clearing first keeps the table at one row, which the LIMIT 1 read above relies on. It comes
    // last, so the recorded version describes tables that already fit the model.
    KESTROS_RETURN_IF_ERROR(db.exec("DELETE FROM Z_METADATA;"));
    auto write = db.prepare("INSERT INTO Z_METADATA (Z_MODEL, Z_VERSION) VALUES (?1, ?2);");
    if (!write) return write.error();
    write->bindText(1, model.name()).bindInt(2, model.version());
    if (write->step() != sqlite::kDone) return db.error("write the store's metadata");
    return {};
}

// Sets corruption apart from other failures, so that a caller can react to a damaged file
// differently from, say, a locked one. The SQLite error stays attached as the underlying one.
Error storeOpenError(const Error& e, const fs::path& path) {
    int code = (e.code() == kSqliteCorrupt || e.code() == kSqliteNotADatabase) ? kPersistenceErrorStoreCorrupt
                                                                                 : kPersistenceErrorStoreIO;
    Error out = persistenceError(code, fmt::format("cannot open the store {}: {}", path.string(), e.localizedDescription()));
    out.setUnderlying(e);
    return out;
}

}  // namespace

Status PersistentStoreCoordinator::addPersistentStore(const fs::path& storePath, const StoreOptions& options) {
    if (store_) {
        // Adding the same path again succeeds without doing anything; the options of the second
        // call are not applied.
        if (store_->path == storePath) return {};
        return persistenceError(kPersistenceErrorStoreIO, "the coordinator has a store already");
    }
    std::error_code ec;
    // The folder is not created here. A bare file name has an empty parent path and is refused
    // too.
    if (!fs::is_directory(storePath.parent_path(), ec))
        return persistenceError(kPersistenceErrorStoreIO, "no folder for the store " + storePath.string());
    auto db = sqlite::Database::open(storePath);
    if (!db) return storeOpenError(db.error(), storePath);
    {
        // A file whose schema reads can still have damaged pages.
        auto check = (*db)->prepare("PRAGMA quick_check(1);");
        if (!check) return storeOpenError(check.error(), storePath);
        // quick_check answers with a single row "ok" when it finds no problem; its argument of 1
        // ends the report at the first one, which is enough for a yes or no.
        if (check->step() != sqlite::kRow || check->columnText(0).value_or("") != "ok")
            return persistenceError(kPersistenceErrorStoreCorrupt, "the store's pages are damaged: " + storePath.string());
    }
    Status schema = (*db)->transaction([&] { return setUpSchema(**db, *model_, options); });
    if (!schema) {
        // Errors of this domain, such as an incompatible model, keep their code. Wrapping them
        // would turn them into general I/O errors.
        if (schema.error().domain() == kPersistenceErrorDomain) return schema;
        return storeOpenError(schema.error(), storePath);
    }
    // Set only after all checks have passed, so a failed attempt leaves the coordinator without a
    // store and can be repeated.
    store_ = std::make_unique<Store>(Store{storePath, std::move(*db)});
    return {};
}

Status PersistentStoreCoordinator::destroyPersistentStore(const fs::path& storePath) {
    // The database object goes before its files do. A path that is not open here can be destroyed
    // as well.
    if (store_ && store_->path == storePath) store_.reset();
    std::error_code ec;
    std::string failed;
    // SQLite keeps its journals beside the database under these suffixes; one left behind could be
    // applied to a new file of the same name.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        fs::path p = storePath;
        p += suffix;
        // A missing file is not an error: remove returns false and leaves ec clear. After a real
        // failure the loop still tries the rest and reports all failures together.
        fs::remove(p, ec);
        if (ec) failed += fmt::format("{}{}: {}", failed.empty() ? "" : "; ", p.string(), ec.message());
    }
    if (!failed.empty()) return persistenceError(kPersistenceErrorDestroyFailed, "cannot remove " + failed);
    return {};
}

// ---- Context --------------------------------------------------------------------------------

ManagedObjectContextPtr ManagedObjectContext::create() { return ManagedObjectContextPtr(new ManagedObjectContext()); }

ManagedObjectContext::~ManagedObjectContext() = default;

void ManagedObjectContext::setPersistentStoreCoordinator(PersistentStoreCoordinatorPtr coordinator) {
    coordinator_ = std::move(coordinator);
}

// An expired entry gives null just as an unknown key does; the next fetch of that row then
// overwrites it.
ManagedObjectPtr ManagedObjectContext::registeredObject(const EntityDescription& entity, int64_t objectID) {
    auto it = registered_.find({entity.name, objectID});
    if (it == registered_.end()) return nullptr;
    return it->second.lock();
}

// Runs a query, maps rows to registered objects, then adjusts the list for unsaved changes if
// asked. Entity and attribute names are checked first, since the SQL building below dereferences
// the lookups.
Result<std::vector<ManagedObjectPtr>> ManagedObjectContext::executeFetchRequest(const FetchRequest& request) {
    if (!coordinator_ || !coordinator_->store())
        return persistenceError(kPersistenceErrorNoStore, "the context has no store");
    const EntityDescription* entity = coordinator_->model()->entity(request.entityName);
    if (!entity) return persistenceError(kPersistenceErrorValidation, "no entity " + request.entityName);
    static const PredicatePtr kAll = Predicate::andPredicates({});
    const Predicate& predicate = request.predicate ? *request.predicate : *kAll;
    for (const auto& c : predicate.comparisons())
        if (!entity->attribute(c.attribute)) return persistenceError(kPersistenceErrorValidation, "no attribute " + c.attribute);
    for (const auto& s : request.sortDescriptors)
        if (!entity->attribute(s.attribute)) return persistenceError(kPersistenceErrorValidation, "no attribute " + s.attribute);

    // True for a pending change of any entity in the context, not just the requested one.
    bool pending = request.includesPendingChanges && hasChanges();
    // The two bookkeeping columns come first, so attribute i is read from column i + 2.
    std::string sql = "SELECT Z_PK, Z_OPT";
    for (const auto& a : entity->attributes) sql += ", " + columnName(a);
    sql += " FROM " + tableName(*entity);
    // Points at values inside the predicate, which outlives the statement.
    std::vector<const AttributeValue*> binds;
    for (size_t i = 0; i < predicate.comparisons().size(); ++i) {
        const auto& c = predicate.comparisons()[i];
        std::string col = columnName(*entity->attribute(c.attribute));
        bool none = std::holds_alternative<std::monostate>(c.value);
        std::string term;
        // In SQL "= NULL" is not true for any row, so none needs IS NULL or IS NOT NULL. An
        // ordering against none becomes the constant 0, which matches nothing.
        if (none) {
            if (c.op == Predicate::Op::Equal) term = col + " IS NULL";
            else if (c.op == Predicate::Op::NotEqual) term = col + " IS NOT NULL";
            else term = "0";
        } else {
            binds.push_back(&c.value);
            // Numbered by bound values, not by comparisons, since a none takes no parameter:
            // "title == nil AND start > 5" gives "Ztitle IS NULL AND Zstart > ?1".
            int n = int(binds.size());
            // NULL != 5 is NULL in SQL and would drop the row, while Predicate::evaluate counts
            // none as different from 5. The extra test makes both agree.
            if (c.op == Predicate::Op::NotEqual) term = fmt::format("({} IS NULL OR {} != ?{})", col, col, n);
            else term = fmt::format("{} {} ?{}", col, c.op == Predicate::Op::Equal ? "=" : opText(c.op), n);
        }
        sql += (i ? " AND " : " WHERE ") + term;
    }
    if (!request.sortDescriptors.empty()) {
        sql += " ORDER BY ";
        for (size_t i = 0; i < request.sortDescriptors.size(); ++i) {
            const auto& s = request.sortDescriptors[i];
            sql += fmt::format("{}{} {}", i ? ", " : "", columnName(*entity->attribute(s.attribute)), s.ascending ? "ASC" : "DESC");
        }
        // The key breaks ties, so rows with equal sort values come back in the same order each
        // time.
        sql += ", Z_PK ASC";
    }
    // With pending changes the limit has to wait for the end: given a limit of 2 and the first row
    // deleted in the context, the third row is needed to fill the result.
    if (request.fetchLimit > 0 && !pending) sql += fmt::format(" LIMIT {}", request.fetchLimit);
    sql += ";";

    auto& db = *coordinator_->store()->db;
    auto statement = db.prepare(sql);
    if (!statement) return statement.error();
    for (size_t i = 0; i < binds.size(); ++i) bindValue(*statement, int(i + 1), *binds[i]);
    std::vector<ManagedObjectPtr> out;
    int rc;
    while ((rc = statement->step()) == sqlite::kRow) {
        int64_t pk = statement->columnInt(0);
        // A row whose object is still in use gives that same object, so its holders share one set
        // of values.
        ManagedObjectPtr object = registeredObject(*entity, pk);
        std::vector<AttributeValue> row(entity->attributes.size());
        for (size_t i = 0; i < row.size(); ++i) row[i] = readColumn(*statement, int(i + 2), entity->attributes[i].type);
        if (!object) {
            object = std::make_shared<ManagedObject>(coordinator_->model(), entity, ManagedObject::Private{});
            object->objectID_ = pk;
            object->context_ = weak_from_this();
            registered_[{entity->name, pk}] = object;
            object->values_ = row;
        } else if (object->changed_.empty() && !object->deleted_) {
            // Only an object without edits or deletion takes over the row's values; otherwise its
            // unsaved state is kept.
            object->values_ = row;
        }
        // Snapshot and version move to the row just read even when edits were kept, so a later
        // save checks for conflicts against this read.
        object->snapshot_ = std::move(row);
        object->version_ = statement->columnInt(1);
        out.push_back(std::move(object));
    }
    // Any end other than done is an error, and the objects gathered so far are not returned.
    if (rc != sqlite::kDone) return db.error("fetch " + entity->name);
    if (!pending) return out;

    // As the context sees them: deleted objects leave, changed ones are judged by their values,
    // inserted and changed ones that match join.
    std::erase_if(out, [&](const ManagedObjectPtr& o) { return o->deleted_ || (!o->changed_.empty() && !predicate.evaluate(*o)); });
    // Entities are compared by address, which works for objects made from this coordinator's
    // model. The search keeps out objects the query already delivered.
    auto consider = [&](const ManagedObjectPtr& o) {
        if (&o->entity() != entity || o->deleted_ || !predicate.evaluate(*o)) return;
        if (std::find(out.begin(), out.end(), o) == out.end()) out.push_back(o);
    };
    for (const auto& o : inserted_) consider(o);
    for (const auto& o : updatedOrDeleted_) consider(o);
    // Joined objects were appended at the end, so the list is sorted again. The stable sort keeps
    // the key order among equal rows from the query.
    if (!request.sortDescriptors.empty()) {
        std::stable_sort(out.begin(), out.end(), [&](const ManagedObjectPtr& a, const ManagedObjectPtr& b) {
            for (const auto& s : request.sortDescriptors) {
                int c = compareValues(a->value(s.attribute), b->value(s.attribute));
                if (c != 0) return s.ascending ? c < 0 : c > 0;
            }
            return false;
        });
    }
    if (request.fetchLimit > 0 && out.size() > request.fetchLimit) out.resize(request.fetchLimit);
    return out;
}

// Returns null without a coordinator or for an unknown entity, but needs no store yet. The object
// gets its key and its registration when save commits.
ManagedObjectPtr ManagedObjectContext::insertNewObjectForEntityForName(std::string_view entityName) {
    if (!coordinator_) return nullptr;
    const EntityDescription* entity = coordinator_->model()->entity(entityName);
    if (!entity) return nullptr;
    auto object = std::make_shared<ManagedObject>(coordinator_->model(), entity, ManagedObject::Private{});
    object->inserted_ = true;
    object->context_ = weak_from_this();
    inserted_.push_back(object);
    return object;
}

// Takes back a deletion, or lists an object with the context. Null and objects of another context
// are ignored.
void ManagedObjectContext::insertObject(const ManagedObjectPtr& object) {
    if (!object || object->context_.lock().get() != this) return;
    if (object->deleted_) {
        object->deleted_ = false;
        // A key of 0 means the object was never stored. deleteObject removed it from inserted_, so
        // it has to be put back there.
        if (object->objectID_ == 0) {
            object->inserted_ = true;
            inserted_.push_back(object);
        }
    }
    // Listed at most once. Being listed writes nothing in itself, as save skips objects whose
    // changed set is empty.
    if (!object->inserted_ && std::find(updatedOrDeleted_.begin(), updatedOrDeleted_.end(), object) == updatedOrDeleted_.end())
        updatedOrDeleted_.push_back(object);
}

// Called by setValue. Inserted objects are written whole and deleted ones are not updated, so
// neither needs listing.
void ManagedObjectContext::noteChanged(const ManagedObjectPtr& object) {
    if (object->inserted_ || object->deleted_) return;
    if (std::find(updatedOrDeleted_.begin(), updatedOrDeleted_.end(), object) == updatedOrDeleted_.end())
        updatedOrDeleted_.push_back(object);
}

void ManagedObjectContext::deleteObject(const ManagedObjectPtr& object) {
    if (!object || object->context_.lock().get() != this || object->deleted_) return;
    object->deleted_ = true;
    // The store does not know an object that was only inserted, so it just leaves the list and no
    // DELETE is issued.
    if (object->inserted_) {
        object->inserted_ = false;
        std::erase(inserted_, object);
        return;
    }
    // The list's strong pointer keeps the object alive until save has removed its row.
    if (std::find(updatedOrDeleted_.begin(), updatedOrDeleted_.end(), object) == updatedOrDeleted_.end())
        updatedOrDeleted_.push_back(object);
}

// An object stays listed after its edits are undone, so each one is asked rather than counting the
// list.
bool ManagedObjectContext::hasChanges() const {
    if (!inserted_.empty()) return true;
    return std::any_of(updatedOrDeleted_.begin(), updatedOrDeleted_.end(), [](const ManagedObjectPtr& o) { return o->hasChanges(); });
}

void ManagedObjectContext::setFailsSavesForTesting(bool fail) { failsSaves().store(fail); }

// Works in two phases: the transaction writes rows and notes the results, and the objects are
// updated only once it has succeeded. A failed save therefore leaves all pending changes in place
// for another try.
Status ManagedObjectContext::save() {
    // With nothing to write, save succeeds even without a store or with the test flag set.
    if (!hasChanges()) return {};
    if (!coordinator_ || !coordinator_->store())
        return persistenceError(kPersistenceErrorNoStore, "the context has no store");
    if (failsSaves().load()) return persistenceError(kPersistenceErrorStoreIO, "saves fail (test)");
    auto& db = *coordinator_->store()->db;
    // The outcome of one write, held aside until the commit; values can differ from the object's
    // own after a merge.
    struct Written {
        ManagedObjectPtr object;
        int64_t objectID;
        int64_t version;
        std::vector<AttributeValue> values;
    };
    std::vector<Written> written;
    std::vector<ManagedObjectPtr> dropped;  // rows the store deleted meanwhile

    Status s = db.transaction([&]() -> Status {
        for (const auto& o : updatedOrDeleted_) {
            const EntityDescription& e = o->entity();
            // A deletion compares no versions and ignores the merge policy. A row already gone
            // also ends as done, so it is no error.
            if (o->deleted_) {
                auto del = db.prepare(fmt::format("DELETE FROM {} WHERE Z_PK = ?1;", tableName(e)));
                if (!del) return del.error();
                del->bindInt(1, o->objectID_);
                if (del->step() != sqlite::kDone) return db.error("delete from " + e.name);
                continue;
            }
            // Skips objects whose edits went back to the snapshot.
            if (o->changed_.empty()) continue;
            // Only the version precedes the attributes here, so attribute i is column i + 1, not i
            // + 2 as in a fetch.
            std::string select = "SELECT Z_OPT";
            for (const auto& a : e.attributes) select += ", " + columnName(a);
            auto current = db.prepare(fmt::format("{} FROM {} WHERE Z_PK = ?1;", select, tableName(e)));
            if (!current) return current.error();
            current->bindInt(1, o->objectID_);
            std::vector<AttributeValue> values = o->values_;
            int64_t version = o->version_;
            int rc = current->step();
            // The row is gone. Under the Error policy the whole save fails; otherwise the object
            // is dropped and its edits are lost.
            if (rc == sqlite::kDone) {
                if (mergePolicy_ == MergePolicy::Error)
                    return persistenceError(kPersistenceErrorValidation, "the row was deleted meanwhile: " + o->description());
                dropped.push_back(o);
                continue;
            }
            if (rc != sqlite::kRow) return db.error("read " + e.name);
            int64_t storeVersion = current->columnInt(0);
            // A different Z_OPT means someone else wrote the row since this object read it.
            if (storeVersion != o->version_) {
                if (mergePolicy_ == MergePolicy::Error)
                    return persistenceError(kPersistenceErrorValidation, "the row changed meanwhile: " + o->description());
                // Say the snapshot is title A, notes X; the store now has title B, notes X; the
                // object has title C, notes Y. StoreTrumps writes B and Y, ObjectTrumps writes C
                // and Y. An attribute changed in the store alone takes the stored value under
                // both.
                for (size_t i = 0; i < e.attributes.size(); ++i) {
                    AttributeValue stored = readColumn(*current, int(i + 1), e.attributes[i].type);
                    bool storeChanged = !valuesEqual(stored, o->snapshot_[i]) || stored.index() != o->snapshot_[i].index();
                    if (mergePolicy_ == MergePolicy::StoreTrumps && storeChanged) values[i] = stored;
                    if (mergePolicy_ == MergePolicy::ObjectTrumps && !o->changed_.count(i)) values[i] = stored;
                }
            }
            // Counts on from the store's version, not the object's: with 3 in the object and 5 in
            // the store, the row gets 6.
            version = storeVersion + 1;
            // Writes all attributes, merged ones included. The version is ?1, attributes start at
            // ?2 and the key comes last: three attributes use ?2 to ?4 and the key ?5.
            std::string update = fmt::format("UPDATE {} SET Z_OPT = ?1", tableName(e));
            for (size_t i = 0; i < e.attributes.size(); ++i) update += fmt::format(", {} = ?{}", columnName(e.attributes[i]), i + 2);
            update += fmt::format(" WHERE Z_PK = ?{};", e.attributes.size() + 2);
            auto up = db.prepare(update);
            if (!up) return up.error();
            up->bindInt(1, version);
            for (size_t i = 0; i < values.size(); ++i) bindValue(*up, int(i + 2), values[i]);
            up->bindInt(int(values.size() + 2), o->objectID_);
            if (up->step() != sqlite::kDone) return db.error("update " + e.name);
            written.push_back({o, o->objectID_, version, std::move(values)});
        }
        for (const auto& o : inserted_) {
            const EntityDescription& e = o->entity();
            // The fixed version 1 must match the 1 noted in Written below, or the next update
            // would look like a conflict.
            std::string cols = "Z_OPT", params = "1";
            for (size_t i = 0; i < e.attributes.size(); ++i) {
                cols += ", " + columnName(e.attributes[i]);
                params += fmt::format(", ?{}", i + 1);
            }
            // RETURNING delivers the new key as a result row, so the first step has to give a row
            // and a second one has to finish the statement.
            auto ins = db.prepare(fmt::format("INSERT INTO {} ({}) VALUES ({}) RETURNING Z_PK;", tableName(e), cols, params));
            if (!ins) return ins.error();
            for (size_t i = 0; i < o->values_.size(); ++i) bindValue(*ins, int(i + 1), o->values_[i]);
            if (ins->step() != sqlite::kRow) return db.error("insert into " + e.name);
            int64_t pk = ins->columnInt(0);
            if (ins->step() != sqlite::kDone) return db.error("insert into " + e.name);
            written.push_back({o, pk, 1, o->values_});
        }
        return {};
    });
    if (!s) return s;

    // Committed: the objects now stand as the store holds them.
    for (auto& w : written) {
        ManagedObject& o = *w.object;
        // New objects can be registered only now that they have a key; later fetches then find
        // this same object.
        if (o.inserted_) {
            o.inserted_ = false;
            registered_[{o.entityName(), w.objectID}] = w.object;
        }
        o.objectID_ = w.objectID;
        o.version_ = w.version;
        // Copied before the next line moves the vector away. After a merge this is where the
        // object takes on the stored values.
        o.values_ = w.values;
        o.snapshot_ = std::move(w.values);
        o.changed_.clear();
    }
    // Unregistered so that a lookup by this key no longer finds them; their deleted_ flag stays
    // set.
    for (const auto& o : updatedOrDeleted_) {
        if (o->deleted_) registered_.erase({o->entityName(), o->objectID_});
    }
    // Objects whose row had vanished end up in the same state as ones deleted here.
    for (const auto& o : dropped) {
        o->deleted_ = true;
        o->changed_.clear();
        registered_.erase({o->entityName(), o->objectID_});
    }
    // Cleared last, because the loops above still read the lists. This drops the context's strong
    // pointers, so objects nobody else holds end here.
    inserted_.clear();
    updatedOrDeleted_.clear();
    return {};
}

}  // namespace kestros::calendar
