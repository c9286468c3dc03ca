#pragma once

// Words that help a speech recogniser: the wearer's contact names and app names, gathered by a
// full sync of the given sync keys against fresh instances of their domain services. Instead of
// going to the server, each added domain object becomes a small dictionary of words filed under
// its template name ("\NT-contact", "\NT-app"). All parsing and every change of the result happen
// on the serial queue "SpeechProfileSync"; the completion runs there too.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"
#include "kestros/vco/AceObject.h"

class VLDService;
class VLDServiceManager;

inline constexpr const char* kVLDSpeechContactTemplate = "\\NT-contact";
inline constexpr const char* kVLDSpeechAppTemplate = "\\NT-app";

// The template an object's words belong to; none for classes that give no words.
std::optional<std::string> VLDSpeechTemplateName(const kestros::vco::AceObject& object);
// The object's words for the locale; absent values leave their key out.
std::optional<std::map<std::string, std::string>> VLDSpeechUserData(const kestros::vco::AceObject& object,
                                                                    const std::string& locale);

class VLDSpeechProfile {
public:
    using WordDictionary = std::map<std::string, std::string>;
    using UserData = std::map<std::string, std::vector<WordDictionary>>;
    using Completion = std::function<void(UserData)>;
    // A new service instance for a sync key, or none.
    using ServiceForKey = std::function<std::shared_ptr<VLDService>(const std::string& key)>;

    // Syncs every key (in order) from the beginning with a new service of the registry and
    // collects the words of everything added.
    static void userDataForAnchorKeys(const std::vector<std::string>& keys, const VLDServiceManager& serviceManager,
                                      const std::string& locale, Completion completion);
    static void userDataForAnchorKeys(const std::vector<std::string>& keys, const ServiceForKey& serviceForKey,
                                      const std::string& locale, Completion completion);
    // Adds the words of one chunk's added objects; dictionaries that are no known object are
    // skipped with a log line.
    static void parseSyncInfoToAdd(const std::vector<kestros::plist::Value>& toAdd, const std::string& locale,
                                   UserData& userData);
};
