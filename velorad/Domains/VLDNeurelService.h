#pragma once

// The plug-in service of the custom-vocabulary sync plug-in: a bundle service like any other
// (its commands and syncs go to the plug-in host), except that it always answers the plug-in's
// identifier and that it reports, for every application registered with the sync service, the
// files the application left in its vocabulary data store, dropping the applications that are
// gone from the registry.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Domains/VLDBundleService.h"

class VLDNeurelService : public VLDBundleService {
public:
    static std::shared_ptr<VLDNeurelService> initWithBundlePath(std::string path, const kestros::plist::Value& info,
                                                                std::shared_ptr<const VLDPlugInEnvironment> environment = nullptr);
    using VLDBundleService::VLDBundleService;

    // The plug-in's identifier, whatever its bundle says.
    std::string identifier() const override { return kVLDNeurelSyncPluginIdentifier; }
    // Bundle identifier -> the names of its data-store entries; applications whose store is empty
    // are left out, those without one are unregistered.
    std::map<std::string, std::vector<std::string>> customVocabSyncInfo() const override;
};
