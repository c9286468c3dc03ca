// Keyed archives read against an allowed-class set: a refused class never reaches its factory,
// any bytes give an object graph or an error, and a graph that decodes archives again to the
// same graph.
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"

using namespace kestros;
using namespace kestros::plist;

namespace {

class Leaf : public Archivable {
public:
    int64_t n = 0;
    double d = 0;
    bool b = false;
    std::string s;
    Bytes bytes;
    std::string className() const override { return "FuzzLeaf"; }
    void encodeWithCoder(Archiver& c) const override {
        c.encodeInt("n", n);
        c.encodeDouble("d", d);
        c.encodeBool("b", b);
        c.encodeString("s", s);
        c.encodeData("bytes", bytes);
    }
    static Result<std::shared_ptr<Leaf>> decode(Unarchiver& c) {
        auto l = std::make_shared<Leaf>();
        l->n = c.decodeInt("n").value_or(0);
        l->d = c.decodeDouble("d").value_or(0);
        l->b = c.decodeBool("b").value_or(false);
        l->s = c.decodeString("s").value_or("");
        l->bytes = c.decodeData("bytes").value_or(Bytes{});
        return l;
    }
};

class Node : public Archivable {
public:
    std::vector<std::shared_ptr<const Archivable>> children;
    std::shared_ptr<const Archivable> first;
    Value extra;
    std::string className() const override { return "FuzzNode"; }
    std::vector<std::string> superclassNames() const override { return {"FuzzBase"}; }
    void encodeWithCoder(Archiver& c) const override {
        c.encodeObjects("children", children);
        c.encodeObject("first", first);
        c.encodeValue("extra", extra);
    }
    static Result<std::shared_ptr<Node>> decode(Unarchiver& c) {
        auto n = std::make_shared<Node>();
        if (c.containsValue("children")) {
            auto kids = c.decodeObjects("children");
            if (!kids) return kids.error();
            for (auto& k : *kids) n->children.push_back(k);
        }
        if (c.containsValue("first")) {
            auto f = c.decodeObject("first");
            if (!f) return f.error();
            n->first = *f;
        }
        n->extra = c.decodeValue("extra").value_or(Value());
        return n;
    }
};

// Registered but never allowed: its factory must not run.
class Forbidden : public Archivable {
public:
    std::string className() const override { return "FuzzForbidden"; }
    void encodeWithCoder(Archiver&) const override {}
    static Result<std::shared_ptr<Forbidden>> decode(Unarchiver&) { fuzz::fail("refused class was decoded"); }
};

// The graph as a value, for comparing a graph with its copy; shared nodes are expanded up to a
// budget so that a wide diamond of shared references stays cheap.
Value shape(const std::shared_ptr<const Archivable>& o, int& budget) {
    if (!o) return "nil";
    if (--budget < 0) return "...";
    if (auto l = std::dynamic_pointer_cast<const Leaf>(o))
        return Value::array({l->n, l->d, l->b, l->s, Value::data(l->bytes)});
    auto n = std::dynamic_pointer_cast<const Node>(o);
    if (!n) fuzz::fail("decoded an object of an unknown class");
    Array kids;
    for (auto& k : n->children) kids.append(shape(k, budget));
    return Value::array({kids.freeze(), shape(n->first, budget), n->extra});
}

const std::set<std::string> kAllowed = {"FuzzLeaf", "FuzzNode"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    registerArchivableClass<Leaf>("FuzzLeaf");
    registerArchivableClass<Node>("FuzzNode");
    registerArchivableClass<Forbidden>("FuzzForbidden");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz::kMaxInput) return 0;
    std::span<const uint8_t> bytes(data, size);
    (void)unarchiveValue(bytes);
    auto root = unarchive(bytes, kAllowed);
    if (!root) {
        if (root.error().domain() != kErrorDomain) fuzz::fail("error outside the plist domain");
        return 0;
    }
    int budget = 4096;
    Value before = shape(*root, budget);
    auto again = archivedData(std::shared_ptr<const Archivable>(*root));
    if (!again) {
        // Only a graph nested deeper than the codecs carry may be refused.
        if (again.error().code() != int64_t(ErrorCode::TooDeep)) fuzz::fail("re-archiving failed:", again.error().localizedDescription());
        return 0;
    }
    auto copy = unarchive(*again, kAllowed);
    if (!copy) fuzz::fail("a re-archived graph does not decode:", copy.error().localizedDescription());
    budget = 4096;
    if (!(shape(*copy, budget) == before)) fuzz::fail("re-archived graph differs");
    return 0;
}
