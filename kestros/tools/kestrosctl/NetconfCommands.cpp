// kestrosctl netconf, dns and proxies: the device's configuration store, DNS configuration and
// proxy settings, which every program of the device reads and hears change.

#include <iostream>
#include <string>

#include "Commands.h"
#include "kestros/net/DnsConfiguration.h"
#include "kestros/net/DynamicStore.h"
#include "kestros/net/SystemProxies.h"
#include "kestros/plist/Serialization.h"

namespace kestrosctl {

namespace {

namespace net = kestros::net;
namespace plist = kestros::plist;

// Reads and writes three kinds of network settings through the kestros::net functions, keeping
// nothing in this process. A command is chosen by its first word together with the exact number of
// arguments, and whatever matches no form ends in the usage text and status 1. Values arrive as
// JSON text, are decoded to property-list values and checked before anything is written. The store
// and the proxies are printed as JSON again, the DNS configuration as lines of text.
const char* kNetconfUsage = "usage: kestrosctl netconf sync | netconf set KEY JSON | netconf remove KEY | netconf show [KEY]\n";
const char* kDnsUsage = "usage: kestrosctl dns load FILE | dns set JSON | dns none | dns show\n";
const char* kProxiesUsage = "usage: kestrosctl proxies set JSON | proxies clear | proxies show\n";

// The host's resolver file, which sync copies under the device root.
constexpr const char* kHostResolverFile = "/etc/resolv.conf";

// Prints the usage text alone, without the error line that fail would add.
int usage(const char* text) {
    std::cerr << text;
    return 1;
}

// Shared by netconf show and proxies show; a value that cannot be encoded as JSON is reported as
// an error and nothing is printed for it.
int show(const plist::Value& value) {
    auto json = plist::encodeJson(value);
    if (!json.ok()) return fail("cannot show the value: " + json.error().description());
    std::cout << json.value() << "\n";
    return 0;
}

}  // namespace

int runNetconf(const Args& args) {
    if (args.size() == 1 && args[0] == "sync") {
        auto interfaces = net::hostInterfaces();
        // Sync is two separate writes. If the resolver file cannot be copied afterwards, the
        // command fails but the interface services stay in the store.
        if (!net::publishInterfaceServices(interfaces)) return fail("cannot write the configuration store");
        std::cout << interfaces.size() << " interface service(s) in the store\n";
        if (!net::loadResolverFile(kHostResolverFile)) return fail(std::string("cannot copy ") + kHostResolverFile);
        std::cout << "resolver file copied\n";
        return 0;
    }
    // The JSON has to reach the tool as one argument. Unquoted in a shell, {"a": 1} splits at the
    // space, which makes four arguments in place of three and ends in the usage text.
    if (args.size() == 3 && args[0] == "set") {
        auto value = plist::decodeJson(args[2]);
        if (!value.ok()) return fail("netconf set: invalid JSON: " + value.error().description());
        if (!net::DynamicStore::setValue(args[1], value.value())) return fail("cannot write the configuration store");
        return 0;
    }
    if (args.size() == 2 && args[0] == "remove") {
        if (!net::DynamicStore::removeValue(args[1])) return fail("cannot write the configuration store");
        return 0;
    }
    if (!args.empty() && args[0] == "show" && args.size() <= 2) {
        // The lookup below returns a pointer into this copy, so the copy has to live until show
        // has printed the value.
        plist::Value all = net::DynamicStore::copyAll();
        if (args.size() == 1) return show(all);
        const plist::Value* value = all.get(args[1]);
        if (!value) return fail("no such key: " + args[1]);
        return show(*value);
    }
    return usage(kNetconfUsage);
}

int runDns(const Args& args) {
    if (args.size() == 2 && args[0] == "load") {
        if (!net::loadResolverFile(args[1])) return fail("cannot load the resolver file " + args[1]);
        return 0;
    }
    if (args.size() == 2 && args[0] == "set") {
        auto value = plist::decodeJson(args[1]);
        if (!value.ok()) return fail("dns set: invalid JSON: " + value.error().description());
        // Valid JSON is not enough: this second step refuses a value that does not describe a DNS
        // configuration, before the write.
        auto description = net::dnsDescriptionFromPlist(value.value());
        if (!description) return fail("dns set: not a DNS configuration (a dictionary with \"resolvers\")");
        if (!net::setSimulatedDnsConfiguration(*description)) return fail("cannot write the DNS configuration");
        return 0;
    }
    if (args.size() == 1 && args[0] == "none") {
        // An empty optional goes through the same setter as a real description, so dns none and
        // dns set replace each other.
        if (!net::setSimulatedDnsConfiguration(std::nullopt)) return fail("cannot write the DNS configuration");
        return 0;
    }
    if (args.size() == 1 && args[0] == "show") {
        // The caller owns this copy and has to give it to dns_configuration_free. The resolvers
        // and their strings are read through it, so both loops must finish before the free.
        net::dns_config_t* config = net::dns_configuration_copy();
        // Having no configuration is a normal answer with status 0, not a failure.
        if (!config) {
            std::cout << "no DNS configuration\n";
            return 0;
        }
        auto print = [](const char* kind, const net::dns_resolver_t* r) {
            // The domain and the options may be null, and streaming a null character pointer is
            // undefined, so a dash is printed instead.
            std::cout << kind << " domain=" << (r->domain ? r->domain : "-") << " order=" << r->search_order
                      << " if_index=" << r->if_index << " nameservers=" << r->n_nameserver << " search=";
            // A comma goes before every name but the first: the names a and b print as search=a,b,
            // and an empty list prints nothing after the equals sign.
            for (int32_t i = 0; i < r->n_search; ++i) std::cout << (i ? "," : "") << r->search[i];
            std::cout << " options=" << (r->options ? r->options : "-") << "\n";
        };
        for (int32_t i = 0; i < config->n_resolver; ++i) print("resolver", config->resolver[i]);
        for (int32_t i = 0; i < config->n_scoped_resolver; ++i) print("scoped", config->scoped_resolver[i]);
        net::dns_configuration_free(config);
        return 0;
    }
    return usage(kDnsUsage);
}

int runProxies(const Args& args) {
    if (args.size() == 2 && args[0] == "set") {
        auto value = plist::decodeJson(args[1]);
        if (!value.ok()) return fail("proxies set: invalid JSON: " + value.error().description());
        // Stricter than netconf set, which stores whatever JSON value it is given.
        if (!value.value().isDictionary()) return fail("proxies set: the settings are a dictionary");
        if (!net::setSimulatedSystemProxies(value.value())) return fail("cannot write the proxy settings");
        return 0;
    }
    if (args.size() == 1 && args[0] == "clear") {
        // Clearing writes an empty dictionary, the same as proxies set with {}.
        if (!net::setSimulatedSystemProxies(plist::Value::dictionary({}))) return fail("cannot write the proxy settings");
        return 0;
    }
    if (args.size() == 1 && args[0] == "show") {
        auto proxies = net::copySystemProxies();
        // Unlike dns show, an empty result here is an error with a failing status.
        if (!proxies) return fail("the proxy settings cannot be read");
        return show(*proxies);
    }
    return usage(kProxiesUsage);
}

}  // namespace kestrosctl
