#pragma once
// Carrier-bundle names and the best match: a name is "prefix[_GID1-x][_GID2-y][_ID-z]", scored
// against the SIM's matching information; candidates come from a bundle location (a folder) or
// from a collection (a dictionary whose keys are names).
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

struct BundleMatchCandidate {
    std::string candidate;  // folder path for a location, the key for a collection
    double score = 0;
    bool includeCookie = false;
    bool empty() const { return candidate.empty(); }
    std::string description() const;
};

struct BundleMatch {
    BundleMatchCandidate allowedMatch;
    BundleMatchCandidate cookieMatch{{}, 0, true};
    std::string description() const;
};

std::optional<kestros::plist::Value> parseCarrierBundleName(const std::string& name);
double scoreCarrierBundleName(const kestros::plist::Value& parsedName, const kestros::plist::Value& matchingInfo);
std::optional<std::string> copyMatchPrefix(const kestros::plist::Value& matchingInfo);
kestros::plist::Value makeBootstrapMatchingInfo(const kestros::plist::Value& matchingInfo);

// The cached listing of a location (absolute path, no final "/"), or none.
std::optional<kestros::plist::Value> copyCachedDirectoryContents(const std::string& location);
std::optional<std::vector<std::string>> findCarrierBundleCandidates(const std::string& prefix,
                                                                    const std::string& location);
std::optional<std::vector<std::string>> matchCarrierBundleByPrefix(const std::optional<std::string>& prefix,
                                                                   const std::optional<kestros::plist::Value>& collection);
bool isValidCarrierBundle(const std::string& path);
bool isCandidateSupportedOnDevice(const std::string& path);

BundleMatch findBestMatch(const std::optional<std::string>& prefix, const std::optional<kestros::plist::Value>& info,
                          const std::string& location, bool skipDeviceCheck);
BundleMatch findBestMatchInCollection(const std::optional<std::string>& prefix,
                                      const std::optional<kestros::plist::Value>& info,
                                      const std::optional<kestros::plist::Value>& collection, bool skipDeviceCheck);
// True when other ranks above current (both candidates of a location).
bool isBetterBundleMatch(const BundleMatchCandidate& current, const BundleMatchCandidate& other);
