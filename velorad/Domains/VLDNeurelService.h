#pragma once

// The service of the custom-vocabulary sync plug-in: for every application registered with the
// sync service it reports the files the application left in its vocabulary data store, and drops
// the applications that are gone from the registry.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velorad/Daemon/VLDService.h"

inline constexpr const char* kVLDNeurelSyncPluginIdentifier = "com.quillon.velora.NeurelSyncPlugin";
// The sync key of every application slot's custom vocabulary.
inline constexpr const char* kVLDVocabularyUpdatesSyncKey = "com.quillon.velora.vocabularyupdates";

class VLDNeurelService : public VLDService {
public:
    // The service when the sync plug-in is installed in the plug-in folder; none otherwise.
    static std::shared_ptr<VLDNeurelService> serviceIfInstalled();

    // The plug-in's identifier, whatever its bundle says.
    std::string identifier() const override { return kVLDNeurelSyncPluginIdentifier; }
    std::vector<std::string> syncAnchorKeys() const override { return {kVLDVocabularyUpdatesSyncKey}; }
    // Bundle identifier -> the names of its data-store entries; applications whose store is empty
    // are left out, those without one are unregistered.
    std::map<std::string, std::vector<std::string>> customVocabSyncInfo() const override;
};
