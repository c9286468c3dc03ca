/*
 * Keeps yes/no answers in one property list as service → bundle identifier → bool, with no copy
 * cached in memory. Each public call that touches the list takes the process lock and reads the
 * file afresh; the two that change it build a new dictionary and write the whole file back under
 * that same lock, so no update in this process is lost between read and write.
 */
#include "kestros/privacy/PrivacyConsent.h"

#include <filesystem>
#include <mutex>

#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::privacy {

namespace fs = std::filesystem;

namespace {

// Not recursive: load() and store() leave locking to their callers, and taking it again inside
// them would deadlock.
std::mutex& lock() {
    static std::mutex m;
    return m;
}

fs::path file() { return root::path(kConsentFile); }

// The stored answers: service → bundle identifier → bool. A file that is missing or not of that
// shape counts as no answers at all.
plist::Value load() {
    auto v = plist::readFile(file());
    if (!v || !v->isDictionary()) return plist::Value::dictionary({});
    return *v;
}

Status store(const plist::Value& all) {
    std::error_code ec;
    // The result in ec is not examined; if the directory could not be made, the write below fails
    // and reports it.
    fs::create_directories(file().parent_path(), ec);
    auto st = plist::writeFile(file(), all, plist::Format::Binary);
    if (!st) return Error(kPrivacyErrorDomain, kPrivacyWriteFailed, st.error().description());
    return {};
}

}  // namespace

// A plain listing: setAnswer() does not check names against it, and a reset walks the stored
// entries instead.
const std::vector<std::string>& allServices() {
    static const std::vector<std::string> services{kServiceLocation, kServiceAddressBook, kServiceCalendar,
                                                   kServiceReminders, kServicePhotos, kServiceMicrophone,
                                                   kServiceCamera, kServiceMotion};
    return services;
}

Status setAnswer(std::string_view service, std::string_view bundleIdentifier, bool granted) {
    if (service.empty() || bundleIdentifier.empty())
        return Error(kPrivacyErrorDomain, kPrivacyBadName, "empty service or bundle identifier");
    std::lock_guard l(lock());
    plist::Dictionary all(load());
    // A service with no entry yet, or one whose entry is not a dictionary, starts from an empty
    // one.
    plist::Dictionary answers(all.freeze().getDictionary(service).value_or(plist::Value::dictionary({})));
    answers.set(std::string(bundleIdentifier), granted);
    all.set(std::string(service), answers.freeze());
    return store(all.freeze());
}

std::optional<bool> answer(std::string_view service, std::string_view bundleIdentifier) {
    std::lock_guard l(lock());
    auto answers = load().getDictionary(service);
    if (!answers) return std::nullopt;
    return answers->getBool(bundleIdentifier);
}

Status resetAllServices(std::string_view bundleIdentifier, const std::string& bundlePath) {
    if (bundleIdentifier.empty()) return Error(kPrivacyErrorDomain, kPrivacyBadName, "empty bundle identifier");
    auto info = plist::readFile(fs::path(bundlePath) / "Info.plist");
    // Checked before the lock and the store are touched, so a refused reset changes nothing.
    if (!info || info->getString("CFBundleIdentifier") != bundleIdentifier)
        return Error(kPrivacyErrorDomain, kPrivacyNoBundle,
                     "no bundle of " + std::string(bundleIdentifier) + " at " + bundlePath);
    std::lock_guard l(lock());
    const plist::Value stored = load();
    plist::Dictionary all;
    bool changed = false;
    for (const auto& [service, answers] : stored.entries()) {
        // Entries without this app are carried over as they are, even ones of another shape.
        if (!answers.isDictionary() || !answers.contains(bundleIdentifier)) {
            all.set(service, answers);
            continue;
        }
        plist::Dictionary kept;
        for (const auto& [app, granted] : answers.entries())
            if (app != bundleIdentifier) kept.set(app, granted);
        // The service stays even when emptied: resetting A in Location {A, B}, Microphone {A}
        // leaves Location {B}, Microphone {}.
        all.set(service, kept.freeze());
        changed = true;
    }
    // Nothing to forget is a success, and the file is not written.
    if (!changed) return {};
    KESTROS_LOG(log::kInfo, "privacy: answers of {} reset", bundleIdentifier);
    return store(all.freeze());
}

}  // namespace kestros::privacy
