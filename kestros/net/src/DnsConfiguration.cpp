/*
 * Keeps the device's DNS configuration in files and hands out C-style copies of it. A property
 * list set by a program takes precedence over the resolver file, and what is read becomes a
 * description that is then laid out as records full of pointers. Each copy owns all the memory its
 * records point into and lives in a table until the caller frees it. Setting a configuration or
 * loading a resolver file rewrites the files under a mutex, then posts a notification once the
 * lock is released.
 */
#include "kestros/net/DnsConfiguration.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "SharedFiles.h"

namespace kestros::net {

namespace {

// Set by a program or kestrosctl for the whole device, beside the route table.
constexpr const char* kDnsFile = "/tmp/net/dns.plist";

// Guards reading and writing the configuration files within this process. It is taken before
// `copiesMutex` when both are needed; keep that order, or two threads could deadlock.
std::mutex currentMutex;

std::optional<uint64_t> fileTime(const std::filesystem::path& path) {
    std::error_code ec;
    auto t = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return uint64_t(t.time_since_epoch().count());
}

// The device's configuration now, with a generation that moves with each change.
struct Current {
    // No value means that no configuration is available. A description with empty lists is
    // something else: a configuration that has no resolvers.
    std::optional<DnsConfigurationDescription> description;
    uint64_t generation = 1;
};

// Callers hold `currentMutex`. If the property list exists it decides alone: when it cannot be
// read, the result is none, without falling back to the resolver file. With neither file present
// the result is an empty description with generation 1.
Current readCurrent() {
    Current c;
    c.description = DnsConfigurationDescription{};
    auto file = root::path(kDnsFile);
    if (auto t = fileTime(file)) {
        auto read = plist::readFile(file);
        // The stored generation wins; the file's modification time is used when the key is absent
        // or the file cannot be read.
        c.generation = read.ok() ? read.value().getUInt("generation").value_or(*t) : *t;
        std::optional<DnsConfigurationDescription> d;
        if (read.ok()) d = dnsDescriptionFromPlist(read.value());
        if (!d) {
            KESTROS_LOG(log::kErr, "the DNS configuration {} does not read as one: none", file.string());
            c.description.reset();
        } else if (read.value().getBool("unavailable").value_or(false)) {
            c.description.reset();
        } else {
            c.description = std::move(d);
        }
        return c;
    }
    auto resolver = root::path(kResolverFile);
    // This file carries no generation, so its modification time takes that place. If the text
    // cannot be read, the empty description set at the top stays.
    if (auto t = fileTime(resolver)) {
        c.generation = *t;
        auto text = root::readFile(resolver, 1 << 20);
        if (text.ok()) c.description = parseResolverFile(text.value());
    }
    return c;
}

// A copy and everything its records point into, kept in copies() until freed.
struct Owned {
    // Deques are used because appending to one leaves its existing elements where they are. The
    // records hold raw pointers to these elements, which a growing vector would invalidate.
    dns_config_t config{};
    std::deque<std::string> strings;
    std::deque<kernel::sockaddr_storage> addresses;
    std::deque<dns_sortaddr_t> sorts;
    std::deque<dns_resolver_t> records;
    std::deque<std::vector<kernel::sockaddr*>> serverLists;
    std::deque<std::vector<const char*>> searchLists;
    std::deque<std::vector<dns_sortaddr_t*>> sortLists;
    std::vector<dns_resolver_t*> defaults, scoped;

    // An absent text becomes a null pointer, while an empty one becomes a pointer to an empty
    // string, so the difference reaches the caller.
    const char* text(const std::optional<std::string>& s) {
        if (!s) return nullptr;
        return strings.emplace_back(*s).c_str();
    }

    // Each list is filled completely before its `data()` is taken, since a later append could move
    // the array. Empty lists are given as a null pointer with a count of 0.
    dns_resolver_t* record(const DnsResolverDescription& d) {
        auto& r = records.emplace_back();
        r.domain = text(d.domain);
        auto& servers = serverLists.emplace_back();
        for (auto& n : d.nameservers) {
            kernel::sockaddr_storage a;
            // Names that are not numeric addresses are left out and the count follows: three
            // entries with one unreadable give `n_nameserver` 2.
            if (!kernel::numericHostAddress(n, &a)) continue;
            servers.push_back(reinterpret_cast<kernel::sockaddr*>(&addresses.emplace_back(a)));
        }
        r.n_nameserver = int32_t(servers.size());
        r.nameserver = servers.empty() ? nullptr : servers.data();
        r.port = d.port;
        auto& search = searchLists.emplace_back();
        for (auto& s : d.search) search.push_back(strings.emplace_back(s).c_str());
        r.n_search = int32_t(search.size());
        r.search = search.empty() ? nullptr : search.data();
        auto& sorts_ = sortLists.emplace_back();
        for (auto& s : d.sortaddr) sorts_.push_back(&sorts.emplace_back(s));
        r.n_sortaddr = int32_t(sorts_.size());
        r.sortaddr = sorts_.empty() ? nullptr : sorts_.data();
        r.options = text(d.options);
        r.timeout = d.timeout;
        r.search_order = d.searchOrder;
        r.if_index = d.ifIndex;
        r.flags = d.flags;
        r.reach_flags = d.reachFlags;
        return &r;
    }
};

std::mutex copiesMutex;
// Keyed by the address of the `config` inside each `Owned`, which is the very pointer the caller
// holds. Moving the `unique_ptr` into the map does not move the object, so that address stays
// valid.
std::map<dns_config_t*, std::unique_ptr<Owned>>& copies() {
    static auto* m = new std::map<dns_config_t*, std::unique_ptr<Owned>>;
    return *m;
}

}  // namespace

// Returns null when the configuration is unavailable. Otherwise the caller must pass the result to
// `dns_configuration_free`, as the table keeps the copy alive until then. Later configuration
// changes do not alter a copy already given out.
dns_config_t* dns_configuration_copy() {
    std::lock_guard lock(currentMutex);
    Current c = readCurrent();
    if (!c.description) return nullptr;
    auto owned = std::make_unique<Owned>();
    for (auto& d : c.description->resolvers) owned->defaults.push_back(owned->record(d));
    for (auto& d : c.description->scopedResolvers) owned->scoped.push_back(owned->record(d));
    // Counts and array pointers are set only after both loops, when the two vectors have stopped
    // growing.
    owned->config.n_resolver = int32_t(owned->defaults.size());
    owned->config.resolver = owned->defaults.empty() ? nullptr : owned->defaults.data();
    owned->config.n_scoped_resolver = int32_t(owned->scoped.size());
    owned->config.scoped_resolver = owned->scoped.empty() ? nullptr : owned->scoped.data();
    owned->config.generation = c.generation;
    dns_config_t* config = &owned->config;
    std::lock_guard copiesLock(copiesMutex);
    copies()[config] = std::move(owned);
    return config;
}

// Erasing the entry destroys the records, strings and addresses together, so no pointer taken from
// the copy may be used afterwards. A pointer that is not in the table erases nothing.
void dns_configuration_free(dns_config_t* config) {
    if (!config) return;
    std::lock_guard lock(copiesMutex);
    copies().erase(config);
}

const char* dns_configuration_notify_key() { return kDnsConfigurationNotifyKey; }

namespace {

// Runs of blanks count as one separator and produce no empty words. Carriage return is among them,
// so a line ending in CR LF does not leave a stray character on its last word.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) out.emplace_back(line.substr(start, i - start));
    }
    return out;
}

// Accepts only numeric IPv4 text; for anything else, IPv6 included, it returns false and leaves
// `out` untouched.
bool ipv4(const std::string& text, uint8_t out[4]) {
    kernel::sockaddr_storage a;
    if (!kernel::numericHostAddress(text, &a) || a.ss_family != kernel::kFamilyInet) return false;
    std::memcpy(out, &reinterpret_cast<const kernel::sockaddr_in*>(&a)->sin_addr, 4);
    return true;
}

plist::Value strings(const std::vector<std::string>& list) {
    std::vector<plist::Value> out;
    for (auto& s : list) out.emplace_back(s);
    return plist::Value::array(std::move(out));
}

// A missing key gives an empty list, and elements that are not strings are dropped without failing
// the rest.
std::vector<std::string> stringsOf(const plist::Value& d, const char* key) {
    std::vector<std::string> out;
    if (auto a = d.getArray(key))
        for (auto& e : a->elements())
            if (e.isString()) out.push_back(e.stringValue());
    return out;
}

// An absent domain or options text is left out instead of being written empty, so that reading it
// back gives nullopt again.
plist::Value resolverToPlist(const DnsResolverDescription& r) {
    std::vector<plist::Entry> e;
    if (r.domain) e.emplace_back("domain", plist::Value(*r.domain));
    e.emplace_back("nameservers", strings(r.nameservers));
    e.emplace_back("port", plist::Value::integer(uint64_t(r.port)));
    e.emplace_back("search", strings(r.search));
    std::vector<plist::Value> sorts;
    for (auto& s : r.sortaddr) {
        // Each sort entry is stored as 8 bytes, the 4 of the address and then the 4 of the mask.
        // `resolverFromPlist` relies on this layout.
        std::vector<uint8_t> bytes(s.address, s.address + 4);
        bytes.insert(bytes.end(), s.mask, s.mask + 4);
        sorts.push_back(plist::Value::data(bytes));
    }
    e.emplace_back("sortaddr", plist::Value::array(std::move(sorts)));
    if (r.options) e.emplace_back("options", plist::Value(*r.options));
    e.emplace_back("timeout", plist::Value::integer(uint64_t(r.timeout)));
    e.emplace_back("searchOrder", plist::Value::integer(uint64_t(r.searchOrder)));
    e.emplace_back("ifIndex", plist::Value::integer(uint64_t(r.ifIndex)));
    e.emplace_back("flags", plist::Value::integer(uint64_t(r.flags)));
    e.emplace_back("reachFlags", plist::Value::integer(uint64_t(r.reachFlags)));
    return plist::Value::dictionary(std::move(e));
}

// Only a value that is not a dictionary is refused. Missing numbers become 0 and missing lists
// become empty, so a sparse dictionary still gives a resolver.
std::optional<DnsResolverDescription> resolverFromPlist(const plist::Value& d) {
    if (!d.isDictionary()) return std::nullopt;
    DnsResolverDescription r;
    r.domain = d.getString("domain");
    r.nameservers = stringsOf(d, "nameservers");
    // Clamps instead of truncating: 4294967296 becomes 4294967295, where a plain cast would give
    // 0. The port is treated likewise, so 70000 becomes 65535.
    auto word = [&](const char* key) { return uint32_t(std::min<uint64_t>(d.getUInt(key).value_or(0), UINT32_MAX)); };
    r.port = uint16_t(std::min<uint64_t>(d.getUInt("port").value_or(0), UINT16_MAX));
    r.search = stringsOf(d, "search");
    if (auto sorts = d.getArray("sortaddr"))
        for (auto& s : sorts->elements()) {
            auto bytes = s.isData() ? std::optional(s.dataValue()) : std::nullopt;
            // Both copies below read 4 bytes, so an entry of any other length is skipped.
            if (!bytes || bytes->size() != 8) continue;
            dns_sortaddr_t one;
            std::memcpy(one.address, bytes->data(), 4);
            std::memcpy(one.mask, bytes->data() + 4, 4);
            r.sortaddr.push_back(one);
        }
    r.options = d.getString("options");
    r.timeout = word("timeout");
    r.searchOrder = word("searchOrder");
    r.ifIndex = word("ifIndex");
    r.flags = word("flags");
    r.reachFlags = word("reachFlags");
    return r;
}

}  // namespace

// Nameservers, sort entries and options add up over repeated lines, whereas a later `domain` or
// `search` line replaces the earlier one. Unknown keywords and keywords without a value are
// ignored, so parsing has no failure result.
DnsConfigurationDescription parseResolverFile(std::string_view text) {
    DnsResolverDescription r;
    std::optional<std::string> domain;
    std::vector<std::string> options;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (size_t c = line.find_first_of("#;"); c != std::string_view::npos) line = line.substr(0, c);
        auto w = words(line);
        if (w.size() < 2) continue;
        if (w[0] == "nameserver") {
            kernel::sockaddr_storage a;
            if (kernel::numericHostAddress(w[1], &a)) r.nameservers.push_back(w[1]);
        } else if (w[0] == "domain") {
            domain = w[1];
        } else if (w[0] == "search") {
            r.search.assign(w.begin() + 1, w.end());
        } else if (w[0] == "sortlist") {
            for (size_t i = 1; i < w.size(); ++i) {
                dns_sortaddr_t s{};
                std::string address = w[i], mask = "255.255.255.255";
                if (size_t slash = address.find('/'); slash != std::string::npos) {
                    mask = address.substr(slash + 1);
                    address.resize(slash);
                }
                if (ipv4(address, s.address) && ipv4(mask, s.mask)) r.sortaddr.push_back(s);
            }
        } else if (w[0] == "options") {
            for (size_t i = 1; i < w.size(); ++i) {
                options.push_back(w[i]);
                if (w[i].rfind("timeout:", 0) == 0) {
                    uint32_t value = 0;
                    // The prefix "timeout:" has 8 characters, so a length of 9 to 17 leaves one to
                    // nine digits. "timeout:30" has length 10 and the loop builds 3, then 30;
                    // "timeout:3x" clears the flag and leaves the timeout as it was.
                    bool digits = w[i].size() > 8 && w[i].size() <= 17;
                    for (size_t k = 8; digits && k < w[i].size(); ++k) {
                        if (w[i][k] < '0' || w[i][k] > '9') digits = false;
                        else value = uint32_t(std::min<uint64_t>(uint64_t(value) * 10 + uint64_t(w[i][k] - '0'), UINT32_MAX));
                    }
                    if (digits) r.timeout = value;
                }
            }
        }
    }
    // The `domain` line only stands in for a missing search list; it is not stored as the
    // resolver's own domain.
    if (r.search.empty() && domain) r.search.push_back(*domain);
    if (!options.empty()) {
        std::string joined;
        for (auto& o : options) joined += (joined.empty() ? "" : " ") + o;
        r.options = joined;
    }
    DnsConfigurationDescription d;
    // The file's resolver serves every name (no domain of its own), first in order.
    r.searchOrder = 1;
    // A file holding nothing but options or a sort list yields no resolver at all.
    if (!r.nameservers.empty() || !r.search.empty()) d.resolvers.push_back(std::move(r));
    return d;
}

// An absent list stays empty, and elements that are not dictionaries are dropped. Only a top-level
// value of another kind gives nullopt.
std::optional<DnsConfigurationDescription> dnsDescriptionFromPlist(const plist::Value& value) {
    if (!value.isDictionary()) return std::nullopt;
    DnsConfigurationDescription d;
    for (auto [key, list] : {std::pair{"resolvers", &d.resolvers}, std::pair{"scopedResolvers", &d.scopedResolvers}}) {
        auto a = value.getArray(key);
        if (!a) continue;
        for (auto& e : a->elements())
            if (auto r = resolverFromPlist(e)) list->push_back(std::move(*r));
    }
    return d;
}

// The generation is not part of the result; `setSimulatedDnsConfiguration` adds it when it writes
// the file.
plist::Value dnsDescriptionToPlist(const DnsConfigurationDescription& description) {
    std::vector<plist::Value> resolvers, scoped;
    for (auto& r : description.resolvers) resolvers.push_back(resolverToPlist(r));
    for (auto& r : description.scopedResolvers) scoped.push_back(resolverToPlist(r));
    return plist::Value::dictionary(
        {{"resolvers", plist::Value::array(std::move(resolvers))}, {"scopedResolvers", plist::Value::array(std::move(scoped))}});
}

// Passing nullopt records that no configuration is available, which differs from passing a
// description without resolvers. Returns false, and posts nothing, if the directory or the file
// cannot be written.
bool setSimulatedDnsConfiguration(std::optional<DnsConfigurationDescription> description) {
    bool ok;
    {
        std::lock_guard lock(currentMutex);
        auto file = root::path(kDnsFile);
        // Reading the old generation and writing the new one under the same lock keeps two threads
        // from using the same number. A stored 7 becomes 8; with no files yet, 1 becomes 2.
        uint64_t generation = readCurrent().generation + 1;
        plist::Value value = description ? dnsDescriptionToPlist(*description)
                                         : plist::Value::dictionary({{"unavailable", plist::Value(true)}});
        std::vector<plist::Entry> entries(value.entries().begin(), value.entries().end());
        entries.emplace_back("generation", plist::Value::integer(generation));
        // Mode 01777 lets every user create files there, while the sticky bit restricts who may
        // remove them. The file is written only if the directory step succeeded.
        ok = root::createDirectories(file.parent_path(), 01777).ok() &&
             detail::writeSharedFile(file, plist::Value::dictionary(std::move(entries)), plist::Format::Xml).ok();
        if (!ok) KESTROS_LOG(log::kErr, "cannot write the DNS configuration {}", file.string());
    }
    // Posted after the lock's scope has ended, when the new file is already in place for whoever
    // reacts by reading it.
    if (ok) notify::notify_post(kDnsConfigurationNotifyKey);
    return ok;
}

// `hostPath` is read as given, while the destination goes through `root::path`. The source is read
// before the lock is taken, so a failure there leaves the current configuration untouched.
bool loadResolverFile(const std::string& hostPath) {
    auto text = root::readFile(hostPath, 1 << 20);
    if (!text.ok()) {
        KESTROS_LOG(log::kErr, "cannot read the resolver file {}", hostPath);
        return false;
    }
    bool ok;
    {
        std::lock_guard lock(currentMutex);
        auto device = root::path(kResolverFile);
        // Passing an error code makes the removal below report through it instead of throwing;
        // removing a file that does not exist is no error.
        std::error_code ec;
        ok = root::createDirectories(device.parent_path()).ok() &&
             detail::writeSharedFile(device, text.value()).ok();
        // The copied file is the configuration now, not one set before.
        std::filesystem::remove(root::path(kDnsFile), ec);
        if (!ok) KESTROS_LOG(log::kErr, "cannot write the resolver file {}", device.string());
    }
    if (ok) notify::notify_post(kDnsConfigurationNotifyKey);
    return ok;
}

}  // namespace kestros::net
