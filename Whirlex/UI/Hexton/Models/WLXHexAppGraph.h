#pragma once

// Which app stands on which hex of the icon field. The graph keeps the field compact and
// connected around the clock at the origin: it picks a good empty hex for a new app, closes the gap
// a removed app leaves, re-seats icons left lonely or cut off, pushes icons aside during a drag
// (and reverts that preview), reshapes itself to match another arrangement, checks its own
// integrity and archives itself. Every change is reported to one delegate (the field view).
// Main thread only; no locks.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Whirlex/UI/Hexton/Models/WLXHex.h"
#include "kestros/base/Error.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Value.h"

namespace whirlex {

inline constexpr const char* kWLXClockBundleIdentifier = "com.quillon.whirlex.clock";

class WLXHexAppNode : public kestros::plist::Archivable {
public:
    static constexpr const char* kClassName = "WLXHexAppNode";

    // A made-up identifier "com.quillon.unknown.<uuid>", at (0, 0).
    WLXHexAppNode();
    explicit WLXHexAppNode(std::string bundleIdentifier, WLX::Hex hex = {})
        : bundleIdentifier_(std::move(bundleIdentifier)), hex_(hex), savedHex_(hex) {}
    static std::string fakeBundle();

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    void setBundleIdentifier(std::string b) { bundleIdentifier_ = std::move(b); }
    WLX::Hex hex() const { return hex_; }
    void setHex(WLX::Hex h) { hex_ = h; }
    WLX::Hex savedHex() const { return savedHex_; }
    void setSavedHex(WLX::Hex h) { savedHex_ = h; }

    bool valid() const { return !bundleIdentifier_.empty(); }
    bool moved() const { return !(hex_ == savedHex_); }
    void commitHex() { savedHex_ = hex_; }

    size_t hash() const { return std::hash<std::string>()(bundleIdentifier_); }
    bool isEqual(const WLXHexAppNode* other) const;
    // "App: <bundle>: hex: {q, r}".
    std::string description() const;
    virtual std::shared_ptr<WLXHexAppNode> copy() const;

    std::string className() const override { return kClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    // Archives come from the phone: a node without "Bundle" or "Position" is refused.
    static kestros::Result<std::shared_ptr<WLXHexAppNode>> decode(kestros::plist::Unarchiver& coder);

protected:
    virtual bool isKindOfMyClass(const WLXHexAppNode&) const { return true; }

private:
    std::string bundleIdentifier_;
    WLX::Hex hex_;
    WLX::Hex savedHex_;
};

using WLXHexAppNodePtr = std::shared_ptr<WLXHexAppNode>;
using WLXHexAppNodes = std::vector<WLXHexAppNodePtr>;

class WLXHexAppGraph;

class WLXHexAppGraphDelegate {
public:
    virtual ~WLXHexAppGraphDelegate() = default;
    // Each list may be absent (nullptr). Added nodes carry their final hexes; moved nodes are those
    // whose hex changed.
    virtual void hexAppGraph(WLXHexAppGraph& graph, const WLXHexAppNodes* added, const WLXHexAppNodes* removed,
                             const WLXHexAppNodes* moved) = 0;
};

class WLXHexAppGraph : public kestros::plist::Archivable {
public:
    static constexpr const char* kClassName = "WLXHexAppGraph";
    // Nodes known connected to (C) or cut off from (X) the origin; caches filled as a side effect.
    using NodeSet = std::unordered_set<const WLXHexAppNode*>;
    using HexSet = std::unordered_set<WLX::Hex, WLX::HexHash>;

    WLXHexAppGraph() = default;
    // A graph with a copy of every node; the delegate is not copied.
    std::shared_ptr<WLXHexAppGraph> copy() const;

    // Queries.
    WLXHexAppNodePtr nodeAtHex(WLX::Hex h) const;
    bool containsNodeAtHex(WLX::Hex h) const { return nodes_.count(h) != 0; }
    WLXHexAppNodePtr nodeWithBundleIdentifier(const std::string& bundle) const;
    WLXHexAppNodes allNodes() const;
    size_t count() const { return nodesByBundle_.size(); }
    // "Graph: {bundle = node; ...}".
    std::string description() const;
    float normalizedHorizontalRadius();
    float normalizedVerticalRadius();

    int32_t neighborCountOfHex(WLX::Hex h, int32_t minimum, int32_t range) const;
    int32_t directNeighborCountOfHex(WLX::Hex h) const { return neighborCountOfHex(h, INT32_MAX, 1); }
    bool hexHasAtLeastNNearbyNodes(WLX::Hex h, int32_t n, int32_t range) const {
        return neighborCountOfHex(h, n, range) >= n;
    }
    bool isLonelyHex(WLX::Hex h) const { return h.length() >= 2 && neighborCountOfHex(h, 2, 1) < 2; }
    WLX::Hex firstGoodEmptyHex() const;

    bool integrityCheck() const { return integrityCheckIgnoringNode(nullptr, true); }
    bool integrityCheckIgnoringNode(const WLXHexAppNode* ignored, bool shouldCheckNeighbors) const;
    bool checkNode(const WLXHexAppNode& node, NodeSet& connected, NodeSet& disconnected) const;
    bool checkHexes(const HexSet& hexes, NodeSet& connected, NodeSet& disconnected) const;
    NodeSet disconnectedNodesCheckingHexes(const HexSet& hexes) const;

    // Changes.
    WLXHexAppNodePtr addNodeWithBundleIdentifier(const std::string& bundle);
    bool addNode(const WLXHexAppNodePtr& node);
    void removeNode(const WLXHexAppNodePtr& node);
    void removeNodeAtHex(WLX::Hex h);
    void removeNodeWithoutReflow(const WLXHexAppNodePtr& node);
    void collapseToHex(WLX::Hex h, const WLXHexAppNode* ignoring);
    void collapseLonelyNodes(const WLXHexAppNodes& lonely);
    void collapseLonelyNodes(const WLXHexAppNodes& lonely, NodeSet& connected, NodeSet& disconnected);
    void moveNode(const WLXHexAppNodePtr& node, WLX::Hex target, bool final);
    void commitMove();
    void revertMove();
    void moveNodeToHex(const WLXHexAppNodePtr& node, WLX::Hex h);
    void setNodeToHex(const WLXHexAppNodePtr& node, WLX::Hex h);
    void setNodeObjectForKey(const WLXHexAppNodePtr& node, WLX::Hex h);
    void removeNodeObjectForKey(WLX::Hex h);
    void calculateNeighborCounts();
    void incrementNeighborCountsForHex(WLX::Hex h);
    void decrementNeighborCountsForHex(WLX::Hex h);
    void updateNormalizedRadius();
    void resetToDefaults(WLXHexAppGraph& defaults);
    void changeToMatch(const WLXHexAppGraph& other);

    // Archives. A keyed archive {"Version": 1, "Nodes": set of nodes}; decoding validates the nodes
    // and the whole graph before it is handed out, as archives come from the phone.
    static constexpr bool supportsSecureCoding() { return true; }
    std::string className() const override { return kClassName; }
    void encodeWithCoder(kestros::plist::Archiver& coder) const override;
    static kestros::Result<std::shared_ptr<WLXHexAppGraph>> decode(kestros::plist::Unarchiver& coder);
    kestros::Result<kestros::plist::Bytes> archivedData() const;
    // None for data that does not decode into a sound graph (logged).
    static std::shared_ptr<WLXHexAppGraph> unarchive(std::span<const uint8_t> data);
    // Classes the archive may hold; registered with the archive class registry on first use.
    static const std::set<std::string>& allowedArchiveClasses();

    // {bundle: [q, r]}.
    kestros::plist::Value archiveToPropertyList() const;
    static std::shared_ptr<WLXHexAppGraph> unarchiveFromPropertyList(const kestros::plist::Value& object);
    bool initFromPropertyList(const kestros::plist::Value& dictionary);

    std::weak_ptr<WLXHexAppGraphDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<WLXHexAppGraphDelegate> d) { delegate_ = std::move(d); }
    const std::map<std::string, WLXHexAppNodePtr>& nodesByBundle() const { return nodesByBundle_; }
    void setNodesByBundle(std::map<std::string, WLXHexAppNodePtr> n) { nodesByBundle_ = std::move(n); }
    const WLXHexAppNodes& changedNodes() const { return changedNodes_; }
    void setChangedNodes(WLXHexAppNodes n) { changedNodes_ = std::move(n); }
    bool neighborCountValid() const { return neighborCountValid_; }

private:
    void noteChanged(const WLXHexAppNodePtr& node);
    void eraseEntry(WLX::Hex h);
    void removeEntryAtHex(WLX::Hex h, const WLXHexAppNodePtr& node, const char* operation);
    void tellDelegate(const WLXHexAppNodes* added, const WLXHexAppNodes* removed, const WLXHexAppNodes* moved);
    // Walks a path from `from`, carrying nodes one cell on; the dragged node lands first.
    WLX::Hex carryAlongPath(const WLXHexAppNodePtr& dragged, WLX::Hex from, WLX::Hex to);

    bool neighborCountValid_ = true;
    bool normalizedRadiusDirty_ = true;
    float normalizedHorizontalRadius_ = 0;
    float normalizedVerticalRadius_ = 0;
    // The nodes are owned by the bundle index; the map shares them so that a node left only in the
    // map (an archive naming one bundle twice) never dangles.
    std::unordered_map<WLX::Hex, WLXHexAppNodePtr, WLX::HexHash> nodes_;
    std::unordered_map<WLX::Hex, int32_t, WLX::HexHash> neighborCounts_;
    std::weak_ptr<WLXHexAppGraphDelegate> delegate_;
    std::map<std::string, WLXHexAppNodePtr> nodesByBundle_;
    WLXHexAppNodes changedNodes_;
};

}  // namespace whirlex
