#pragma once

// The prediction framework's shim: a client hands it the items it could show (dictionaries with
// an identifier, an expert type and an expert proposal), gets back a ranking context, and later
// gives feedback for that context with the items the user visited. The ranking here puts the
// items visited most often first (ties keep the given order). Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::augurel {

// Keys of an item dictionary.
inline constexpr const char* AGRItemIdentifierKey = "AGRItemIdentifier";
inline constexpr const char* AGRItemExpertTypeKey = "AGRItemExpertType";
inline constexpr const char* AGRItemExpertProposalKey = "AGRItemExpertProposal";
// The expert type of an item that has no expert of its own: it is ranked by prediction alone.
inline constexpr const char* AGRExpertTypeByPrediction = "AGRExpertTypeByPrediction";
// The proposal of an item whose expert gave no detail.
plist::Value AGRNoDetailProposal();

class RankingContext {
public:
    uint64_t serial = 0;
    // The identifiers ranked, best first, at most the number asked for.
    std::vector<std::string> rankedIdentifiers;
    std::vector<plist::Value> items;
};
using RankingContextPtr = std::shared_ptr<const RankingContext>;

class Shim {
public:
    // Empty paths keep the shim's state in memory only.
    static std::shared_ptr<Shim> create(std::string databasePath, std::string modelPath, std::string propertyListPath);

    // Items that are not dictionaries with a string identifier take no part in the ranking.
    RankingContextPtr rankItems(const std::vector<plist::Value>& items, bool metaInformation, size_t numberOfRankedItems);
    // False (and nothing learnt) without a context.
    bool feedback(const RankingContextPtr& context, const std::vector<plist::Value>& visitedItems);

    struct Feedback {
        RankingContextPtr context;
        std::vector<plist::Value> visited;
    };
    // What the shim was told, for the simulated service's observers.
    std::vector<RankingContextPtr> rankings() const;
    std::vector<Feedback> feedbacks() const;
    std::map<std::string, size_t> visitCounts() const;
    const std::string& databasePath() const { return databasePath_; }

    Shim(std::string databasePath, std::string modelPath, std::string propertyListPath)
        : databasePath_(std::move(databasePath)), modelPath_(std::move(modelPath)), plistPath_(std::move(propertyListPath)) {}

private:
    mutable std::mutex m_;
    std::string databasePath_, modelPath_, plistPath_;
    uint64_t nextSerial_ = 1;
    std::map<std::string, size_t> visits_;
    std::vector<RankingContextPtr> rankings_;
    std::vector<Feedback> feedbacks_;
};
using ShimPtr = std::shared_ptr<Shim>;

// The shims made in this process, last first (for tests and the simulator's controls).
std::vector<ShimPtr> shimsMade();
void resetForTests();

}  // namespace kestros::augurel
