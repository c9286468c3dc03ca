#include "velorad/Domains/VLDSpeechProfile.h"

#include "kestros/af/AFLog.h"
#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/vco/VCOClasses.h"
#include "velorad/Daemon/VLDService.h"
#include "velorad/Daemon/VLDServiceManager.h"
#include "velorad/Domains/VLDBundleService.h"
#include "velorad/Domains/VLDSyncChunkInfo.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::plist::Value;
namespace vco = kestros::vco;

namespace {

std::optional<std::string> appDisplayName(const vco::VCOAppInfo& app, const std::string& locale) {
    const auto names = app.displayNames();
    auto lookup = [&](const std::string& key) -> std::optional<std::string> {
        if (!names || !names->isDictionary()) return std::nullopt;
        return names->getString(key);
    };
    auto name = lookup(locale);
    if (!name && !locale.empty()) {
        const auto at = locale.find('_');
        // Exactly two parts: the language alone may name it.
        if (at != std::string::npos && locale.find('_', at + 1) == std::string::npos) name = lookup(locale.substr(0, at));
    }
    if (!name) name = app.displayName();
    return name;
}

}  // namespace

std::optional<std::string> VLDSpeechTemplateName(const vco::AceObject& object) {
    if (dynamic_cast<const vco::VCOPerson*>(&object)) return std::string(kVLDSpeechContactTemplate);
    if (dynamic_cast<const vco::VCOAppInfo*>(&object)) return std::string(kVLDSpeechAppTemplate);
    return std::nullopt;
}

std::optional<std::map<std::string, std::string>> VLDSpeechUserData(const vco::AceObject& object, const std::string& locale) {
    std::map<std::string, std::string> words;
    auto put = [&](const char* key, const std::optional<std::string>& value) {
        if (value) words[key] = *value;
    };
    if (const auto* person = dynamic_cast<const vco::VCOPerson*>(&object)) {
        put("\\contact-first", person->firstName());
        put("\\contact-last", person->lastName());
        put("\\contact-middle", person->middleName());
        put("\\contact-nickname", person->nickName());
        return words;
    }
    if (const auto* app = dynamic_cast<const vco::VCOAppInfo*>(&object)) {
        put("\\app-first", appDisplayName(*app, locale));
        return words;
    }
    return std::nullopt;
}

void VLDSpeechProfile::parseSyncInfoToAdd(const std::vector<Value>& toAdd, const std::string& locale, UserData& userData) {
    for (const auto& dictionary : toAdd) {
        auto object = vco::AceObject::newAceObjectWithDictionary(dictionary);
        if (!object || !*object) {
            AFLog(4, AFLogContext::Daemon, "Skipping a sync object that does not read: {}",
                  object ? std::string("none") : object.error().description());
            continue;
        }
        auto name = VLDSpeechTemplateName(**object);
        if (!name) continue;
        auto words = VLDSpeechUserData(**object, locale);
        if (!words) continue;
        AFLog(7, AFLogContext::Daemon, "Adding {} to template={}", (*object)->description(), *name);
        userData[*name].push_back(std::move(*words));
    }
}

void VLDSpeechProfile::userDataForAnchorKeys(const std::vector<std::string>& keys, const VLDServiceManager& serviceManager,
                                             const std::string& locale, Completion completion) {
    userDataForAnchorKeys(
        keys, [&serviceManager](const std::string& key) -> std::shared_ptr<VLDService> {
            return serviceManager.newServiceForSyncAnchorKey(key);
        },
        locale, std::move(completion));
}

void VLDSpeechProfile::userDataForAnchorKeys(const std::vector<std::string>& keys, const ServiceForKey& serviceForKey,
                                             const std::string& locale, Completion completion) {
    auto userData = std::make_shared<UserData>();
    auto queue = kestros::dispatch::Queue::createSerial("SpeechProfileSync");
    kestros::dispatch::Group group;
    for (const auto& key : keys) {
        auto service = serviceForKey ? serviceForKey(key) : nullptr;
        if (!service) continue;
        group.enter();
        kestros::af::AFSyncInfo info;
        info.key = key;
        // A request that carries only the key: the service sends everything from the start. The
        // handler keeps the service alive until it is done, then lets it go (the service keeps
        // the handler, so holding it longer would keep both for ever).
        auto keep = std::make_shared<std::shared_ptr<VLDService>>(service);
        service->beginSyncForInfo(
            info, [keep, queue, group, userData, locale](std::shared_ptr<const VLDSyncChunkInfo> chunk,
                                                          VLDService::SyncContinue next, std::optional<kestros::Error>) mutable {
                queue->async([keep, group, userData, locale, chunk = std::move(chunk), next = std::move(next)]() mutable {
                    if (!*keep) return;  // a service that reports done twice
                    if (chunk && chunk->toAdd) parseSyncInfoToAdd(*chunk->toAdd, locale, *userData);
                    if (next) {
                        next(true);
                    } else {
                        keep->reset();
                        group.leave();
                    }
                });
            });
    }
    group.notify(queue, [userData, completion = std::move(completion)] {
        if (completion) completion(std::move(*userData));
    });
}
