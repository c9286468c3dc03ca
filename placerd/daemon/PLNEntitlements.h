#pragma once

// The entitlements the installer reads, each with one set of typing rules.

#include <optional>
#include <string>
#include <vector>

#include "placerd/daemon/PLNErrors.h"

bool PLNGetBooleanEntitlement(const std::optional<PLNValue>& entitlements, const std::string& key, bool defaultValue);
bool PLNHasUpgradeEnabledEntitlement(const std::optional<PLNValue>& e);
bool PLNHasContainerRequiredEntitlement(const std::optional<PLNValue>& e);
bool PLNHasNoContainerEntitlement(const std::optional<PLNValue>& e);
bool PLNHasPlatformApplicationEntitlement(const std::optional<PLNValue>& e);
bool PLNHasSystemContainerEntitlement(const std::optional<PLNValue>& e);
bool PLNHasQPCServicesEnabledEntitlement(const std::optional<PLNValue>& e);
bool PLNHasBetaReportsActiveEntitlement(const std::optional<PLNValue>& e);
std::optional<std::vector<std::string>> PLNCommonCopyGroupEntitlement(const std::optional<PLNValue>& e, const std::string& key);
std::optional<std::vector<std::string>> PLNCopyApplicationGroupsEntitlement(const std::optional<PLNValue>& e);
bool PLNHasApplicationGroupsEntitlement(const std::optional<PLNValue>& e);
std::optional<std::vector<std::string>> PLNCopySystemGroupContainersEntitlement(const std::optional<PLNValue>& e);
bool PLNHasSystemGroupContainersEntitlement(const std::optional<PLNValue>& e);
std::optional<std::string> PLNCopyApplicationIdentifierEntitlement(const std::optional<PLNValue>& e);
std::optional<PLNValue> PLNCopyPreviousApplicationIdentifiersEntitlement(const std::optional<PLNValue>& e);
bool PLNHasVPNEntitlement(const std::optional<PLNValue>& e);
std::optional<PLNValue> PLNCopyPlaceholderEntitlements(const fs::path& bundleURL);
