#include "kestros/audio/SpeechSynthesis.h"

#include <mutex>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::audio {

namespace {

constexpr size_t kMaxCatalogueBytes = 512 * 1024;

std::mutex gLock;
bool gHeld = false;
std::vector<std::function<void()>> gHeldReplies;
const bool gResetRegistered = [] {
    registerSingletonReset([] {
        std::lock_guard l(gLock);
        gHeld = false;
        gHeldReplies.clear();
    });
    return true;
}();

std::optional<plist::Value> catalogue() {
    auto path = root::path(kVSVoiceCataloguePath);
    auto bytes = root::readFile(path, kMaxCatalogueBytes);
    if (!bytes) return std::nullopt;
    auto v = plist::decode(std::string_view(*bytes));
    if (!v || !v->isDictionary()) {
        log::message(log::kErr, "speech: the voice catalogue {} does not read", path.string());
        return std::nullopt;
    }
    return std::move(*v);
}

std::vector<std::string> strings(const plist::Value* v) {
    std::vector<std::string> out;
    if (!v || !v->isArray()) return out;
    for (const auto& e : v->elements())
        if (e.isString()) out.push_back(e.stringValue());
    return out;
}

std::vector<VSVoiceAsset> localAssets() {
    std::vector<VSVoiceAsset> out;
    auto c = catalogue();
    if (!c) return out;
    const plist::Value* assets = c->get("LocalAssets");
    if (!assets || !assets->isArray()) return out;
    for (const auto& e : assets->elements()) {
        if (!e.isDictionary()) continue;
        VSVoiceAsset a;
        a.name = e.getString("Name");
        a.languages = strings(e.get("Languages"));
        a.gender = e.getInt("Gender").value_or(0);
        a.footprint = e.getInt("Footprint").value_or(0);
        a.contentVersion = e.getString("ContentVersion");
        a.masteredVersion = e.getString("MasteredVersion");
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace

std::vector<std::string> VSAvailableOutputLanguages() {
    auto c = catalogue();
    return c ? strings(c->get("OutputLanguages")) : std::vector<std::string>();
}

void VSGetLocalVoiceAssets(std::function<void(std::vector<VSVoiceAsset>)> reply) {
    if (!reply) return;
    auto answer = [reply = std::move(reply)] {
        dispatch::Queue::global(dispatch::Priority::Default)->async([reply] { reply(localAssets()); });
    };
    {
        std::lock_guard l(gLock);
        if (gHeld) {
            gHeldReplies.push_back(std::move(answer));
            return;
        }
    }
    answer();
}

void testing::holdLocalVoiceAssetQueries(bool hold) {
    std::vector<std::function<void()>> release;
    {
        std::lock_guard l(gLock);
        gHeld = hold;
        if (!hold) release.swap(gHeldReplies);
    }
    for (auto& r : release) r();
}

}  // namespace kestros::audio
