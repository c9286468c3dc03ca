#pragma once
// What a client process of the client service may do: its platform entitlements reduced to the
// daemon's own entitlement ids (QpcEntitlement.h), sorted ascending, duplicates kept. Built once on
// the server queue when a process first connects, then only read (no lock).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

class TVNQpcServerEntitlementChecker {
public:
    virtual ~TVNQpcServerEntitlementChecker();

    // May the client call a request that requires `id`? 0 and 1 always; "spi" also covers 5-9;
    // 2, 24 and unknown ids never.
    virtual bool hasEntitlement(int32_t id) const;
    // May the client receive (register for) client event `event`? Out-of-range events never.
    virtual bool canReceiveEvent(int32_t event) const;
    // "supported=[name,name]"; the legacy form appends " (old-style)".
    virtual std::string describe() const = 0;

    // The names other parts of the daemon use for the same questions.
    bool isEntitled(int32_t id) const { return hasEntitlement(id); }
    bool isEntitledForEvent(int32_t event) const { return canReceiveEvent(event); }

    const std::vector<int32_t>& entitlements() const { return entitlements_; }

protected:
    explicit TVNQpcServerEntitlementChecker(std::vector<int32_t> sortedIds);
    std::string describeList() const;

private:
    std::vector<int32_t> entitlements_;
};

// The client carries the fine-grained array.
class NewStyleEntitlementChecker : public TVNQpcServerEntitlementChecker {
public:
    explicit NewStyleEntitlementChecker(std::vector<int32_t> sortedIds);
    std::string describe() const override;
};

// The client carries only individual boolean entitlements (or none).
class LegacyEntitlementChecker : public TVNQpcServerEntitlementChecker {
public:
    explicit LegacyEntitlementChecker(std::vector<int32_t> sortedIds);
    std::string describe() const override;
};

// The entitlement that carries the array of vocabulary names.
inline constexpr const char* kFineGrainedEntitlementKey = "com.quillon.Telvane.fine-grained";

// The peer's entitlements as the platform reports them for the connection (resolved per
// connection, so per audit token, never per bare pid). Given a QPC dictionary instead (the handle
// type is the same), builds from that dictionary.
std::unique_ptr<TVNQpcServerEntitlementChecker> makeEntitlementChecker(
    const kestros::qpc::qpc_connection_t& connection);
// From an entitlement dictionary; anything that is not a dictionary counts as none.
std::unique_ptr<TVNQpcServerEntitlementChecker> makeEntitlementChecker(const kestros::plist::Value& entitlements);
std::unique_ptr<TVNQpcServerEntitlementChecker> makeEntitlementCheckerFromDictionary(
    const kestros::qpc::qpc_object_t& entitlements);

// Public twin of a call event: 1->175, 3->176, 4->177, 6->178, 7->179, 115->180; else 0.
int32_t publicCallEvent(int32_t event);
// Entitlement needed to receive an event; 2 (never granted) outside -3..181.
int32_t eventEntitlement(int32_t event);

// Every platform entitlement key a checker reads: the fine-grained key, then the old-style ones
// in the order they are checked.
const std::vector<const char*>& entitlementKeysRead();
