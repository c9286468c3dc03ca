#include "Telvane/Source/CarrierBundles/CarrierBundleServer.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"

namespace plist = kestros::plist;

namespace {
void info(const std::string& text) { makeStaticLogger("cb.server").write(fku::level::kInfo, text); }

std::optional<plist::Value> criteriaOf(const plist::Value& request) {
    return request.getDictionary("kMatchingCriteria");
}

BundleType typeOf(const plist::Value& request) {
    const plist::Value* v = request.get("kBundleType");
    return v && v->isNumber() ? static_cast<BundleType>(static_cast<uint8_t>(v->asInt64())) : BundleType::kUnknown;
}
}  // namespace

std::shared_ptr<CarrierBundleServer> CarrierBundleServer::create(UpdateCheck check) {
    auto server = std::shared_ptr<CarrierBundleServer>(new CarrierBundleServer(std::move(check)));
    server->queue_->async([] { info("Initializing Carrier Bundle Interface Server"); });
    return server;
}

CarrierBundleServer::CarrierBundleServer(UpdateCheck check)
    : queue_(kestros::dispatch::Queue::createSerial("CarrierBundleServer")),
      updateQueue_(kestros::dispatch::Queue::createSerial("com.quillon.telvane.carrier_bundle_update_handler")),
      check_(std::move(check)) {}

plist::Value CarrierBundleServer::bundleDictionary(const BundleFile& file, bool withPaths) {
    plist::Dictionary d;
    d.set("kNameOfBundle", plist::Value(file.getBundleFileName()));
    d.set("kBundleIdentifier", plist::Value(BundleFile::copyBundleID(file.getMatchedPath()).value_or("")));
    d.set("kMatchedPath", plist::Value(file.getMatchedPath()));
    d.set("kResolvedPath", plist::Value(file.getResolvedPath()));
    d.set("kBundleVersion", plist::Value(file.copyMatchedBundleVersion().value_or("")));
    if (withPaths) {
        d.set("kLinkingPath", plist::Value(file.getLinkingPath()));
        d.set("kPrefFile", plist::Value(file.getPreferencesFile()));
        d.set("kCarrierFilePathName", plist::Value(file.getCarrierPlist()));
    }
    d.set("kBundleTechnologyType", plist::Value(static_cast<int64_t>(file.getTechType())));
    return d.freeze();
}

plist::Value CarrierBundleServer::handleCommand(const plist::Value& request) {
    const std::string command = request.getString("kBundleCommand").value_or("");
    info("Received command at the server: " + command);
    plist::Value reply;
    if (command == "kInitialize") {
        queue_->sync([&] {
            info("Initializing the bundles");
            auto files = manager_.initialize();
            reply = plist::Value::dictionary({{"kDefaultBundle", bundleDictionary(files[0], true)},
                                              {"kCarrierBundle", bundleDictionary(files[1], true)},
                                              {"kOperatorBundle", bundleDictionary(files[2], true)},
                                              {"kBootstrapBundle", bundleDictionary(files[3], true)}});
            info("Reply dictionary after initialization: " + reply.description());
        });
    } else if (command == "kMatchBundle") {
        queue_->sync([&] {
            const BundleType type = typeOf(request);
            if (type == BundleType::kUnknown) {
                info("Unknown bundle type in the match bundle request");
                return;
            }
            auto criteria = criteriaOf(request);
            info("Matching the " + toString(type) + "  bundle with criteria: " +
                 describeForLog(criteria));
            const plist::Value* tech = request.get("kWirelessTechnology");
            const auto technology = tech && tech->isNumber() ? static_cast<uint32_t>(tech->asUInt64()) : 0u;
            auto [result, file] = manager_.matchBundleWithInfo(type, criteria, WirelessTechnologyList(technology));
            plist::Dictionary d(bundleDictionary(file, true));
            d.set("kBundleMatchResult", plist::Value(static_cast<int64_t>(result)));
            reply = d.freeze();
            info("Reply dictionary after matching the carrier bundle: " + reply.description());
        });
    } else if (command == "kLookupBundle") {
        queue_->sync([&] {
            const BundleType type = typeOf(request);
            if (type == BundleType::kUnknown) {
                info("Unknown bundle type in the lookup bundle request");
                return;
            }
            auto criteria = criteriaOf(request);
            info("Looking up " + toString(type) + " bundle with the criteria: " +
                 describeForLog(criteria));
            auto [found, file] = manager_.lookupBundle(type, criteria);
            reply = bundleDictionary(file, false);
            info("Reply dictionary after lookup bundle for " + toString(type) + ": " + reply.description());
        });
    } else if (command == "kRescanCarrierBundles") {
        const bool reset = request.getBool("kResetBundleMatches").value_or(false);
        auto self = shared_from_this();
        queue_->async([self, reset] {
            if (reset) {
                info("Deleting bundle links");
                self->manager_.deleteBundleLinks();
            }
            info("Recanning the carrier bundles in the file system");
            self->manager_.rescan();
        });
    } else if (command == "kCheckBundleUpdate") {
        auto criteria = criteriaOf(request);
        const plist::Value* t = request.get("kUpdateTrigger");
        const auto trigger = static_cast<BundleUpdateCheckTrigger>(t && t->isNumber() ? uint8_t(t->asInt64()) : 0);
        auto self = shared_from_this();
        queue_->async([self, criteria, trigger] {
            info("Checking for update with criteria: " + describeForLog(criteria));
            if (self->updateInProgress_) {
                info("Carrier bundle update is already in progress, ignoring this request");
                return;
            }
            self->updateInProgress_ = true;
            self->updateQueue_->async([self, criteria, trigger] {
                BundleUpdateResults results;
                if (self->check_) results = self->check_(criteria, trigger);
                event::carrier::bundle_update_results.fire(results);
                self->queue_->async([self] { self->updateInProgress_ = false; });
            });
        });
    } else if (command == "kDumpState") {
        auto self = shared_from_this();
        queue_->async([self] {
            info("Dumping carrier and default bundle states");
            self->manager_.dumpState();
        });
    }
    return reply;
}
