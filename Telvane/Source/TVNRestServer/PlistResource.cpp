#include "Telvane/Source/TVNRestServer/PlistResource.h"

#include <optional>
#include <utility>

#include "QRM/Source/Common/QRMLogModule.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/qpc/Convert.h"

namespace q = kestros::qpc;
namespace prefs = kestros::prefs;
using q::qpc_object_t;

namespace {

const fku::StaticLogger& log() {
    static const fku::StaticLogger logger = makeStaticLogger("rest");
    return logger;
}

// The key of a single-segment path ("/Key"); nullopt for anything else.
std::optional<std::string> keyOf(const std::string& path) {
    auto split = fku::rest::splitPath(path);
    if (!split || split->first.empty() || !split->second.empty()) return std::nullopt;
    return split->first;
}

bool hasPlistForm(const qpc_object_t& value) {
    return fku::rest::isNullValue(value) || q::toPlist(value).ok();
}

}  // namespace

PlistResource::PlistResource(std::string domain)
    : domain_(std::move(domain)), inner_(std::make_shared<fku::PropertyRestResource>(true)) {
    load();
}

PlistResource::~PlistResource() = default;

void PlistResource::load() {
    const prefs::Value values = prefs::copyMultiple({}, domain_, prefs::kCurrentUser, prefs::kAnyHost);
    for (const auto& [key, value] : values.entries()) {
        const std::string path = "/" + key;
        // A key the bus cannot address stays in the file untouched.
        if (!keyOf(path)) continue;
        fku::SimpleSetterRestContext context(
            fku::rest::createRestMessage(fku::rest::kSet, fku::rest::kInternalAuthor, path, q::fromPlist(value)));
        inner_->handleMessage(context, path);
    }
}

bool PlistResource::handleMessage(fku::RestResourceContext& context, const std::string& path) {
    if (context.getRestOperation() == fku::rest::kSet) {
        // Refused before the inner resource keeps anything, so the node never holds a value the
        // domain does not.
        if (!keyOf(path) || !hasPlistForm(context.getRestValue())) {
            FKU_LOG(log(), fku::level::kWarning) << "Refused set below the preference node " << domain_
                                                 << ": not a single key or no property-list value";
            return false;
        }
    }
    const bool inner = inner_->handleMessage(context, path);
    const bool own = RestResource::handleMessage(context, path);
    return inner || own;
}

void PlistResource::connectionClosed(const q::qpc_connection_t& connection) { inner_->connectionClosed(connection); }

bool PlistResource::handleRestMessage_SET(fku::RestResourceContext&, const std::string& path) {
    auto key = keyOf(path);
    if (!key) return false;
    fku::SimpleSetterRestContext get(
        fku::rest::createRestMessage(fku::rest::kGet, fku::rest::kInternalAuthor, path, q::qpc_null_create()));
    inner_->handleMessage(get, path);

    std::optional<prefs::Value> stored;
    if (!fku::rest::isNullValue(get.result())) {
        auto converted = q::toPlist(get.result());
        if (converted.ok()) stored = std::move(converted).value();
    }
    auto status = prefs::setValue(*key, stored, domain_, prefs::kCurrentUser, prefs::kAnyHost);
    if (!status.ok()) FKU_LOG(log(), fku::level::kError) << "Failed to write " << *key << " to " << domain_;
    prefs::synchronize(domain_, prefs::kCurrentUser, prefs::kAnyHost);
    return true;
}
