/*
 * Answers a client's data-context queries from plain public fields that a test fills in directly.
 * Once installed as the process's provider, it is called on the client's own thread; each query
 * looks for a scripted error first and only then reads the fields. Nothing here takes a lock, so a
 * test must not change the script while another thread may be calling. Changing a field notifies
 * nobody: the test calls post() after it to make clients ask again.
 */
#pragma once

// A scripted daemon side for the data-context calls, for the tests of their clients: contexts with
// interface names and data status, offered services, service-to-interface mapping, registration
// state, an error per call, and a record of activation requests. Install it with install(); post()
// delivers a notification to the open connections that registered for it.

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kestros/telephony/FNKServerConnection.h"

namespace kestros::telephony::testing {

class DataContextStandIn : public FNKDataContextProvider, public std::enable_shared_from_this<DataContextStandIn> {
public:
    struct Context {
        // None makes the name query succeed without a name, unlike an index out of range, which is
        // an error.
        std::optional<std::string> interfaceName;
        plist::Value status;  // null: the query answers no dictionary
    };

    static std::shared_ptr<DataContextStandIn> install() {
        auto s = std::make_shared<DataContextStandIn>();
        setDataContextProvider(s);
        return s;
    }
    // Affects connections opened later; those already open go on using this object.
    static void uninstall() { setDataContextProvider(nullptr); }

    // Script.
    std::vector<Context> contexts;
    std::vector<std::string> offered;                       // availability list
    std::map<std::string, std::string> serviceInterfaces;   // service type -> interface name
    bool home = true;
    bool answerHome = true;                                 // false leaves the out flag unset
    std::string registration = kFNKRegistrationStatusRegisteredHome;
    // Keys are the names passed to failed(), such as "CopyDataStatus"; any other key has no
    // effect. An entry with domain 0 makes the call report success while leaving its out value
    // unwritten. open() does not look here, it has refuseOpen.
    std::map<std::string, FNKStatus> failures;              // call name -> status it answers
    bool refuseOpen = false;

    // Record.
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, bool>> activations;  // service type, active

    void post(const std::string& name, const plist::Value& info = plist::Value::dictionary({})) {
        deliverDataContextNotification(name, info);
    }

    FNKStatus open(const std::string& identifier) override {
        if (refuseOpen) return {kFNKErrorDomainPosix, 61};
        // Reached only by accepted opens, so a refused identifier leaves no record.
        opened.push_back(identifier);
        return {};
    }
    FNKStatus getDataServiceAvailability(plist::Value* out) override {
        if (auto f = failed("GetDataServiceAvailability")) return *f;
        // With nothing offered, the answer is still a dictionary, holding an empty array.
        std::vector<plist::Value> list(offered.begin(), offered.end());
        *out = plist::Value::dictionary({{kFNKRegistrationDataConnectionServices, plist::Value::array(list)}});
        return {};
    }
    FNKStatus getPacketContextCount(int32_t* count) override {
        if (auto f = failed("GetPacketContextCount")) return *f;
        *count = static_cast<int32_t>(contexts.size());
        return {};
    }
    FNKStatus isDataAttached(bool* attached) override {
        if (auto f = failed("IsDataAttached")) return *f;
        *attached = true;
        return {};
    }
    FNKStatus copyPacketContextInterfaceName(int32_t index, std::optional<std::string>* name) override {
        if (auto f = failed("CopyPacketContextInterfaceName")) return *f;
        // With two contexts, 0 and 1 are answered, while -1 and 2 get the error and leave the name
        // untouched.
        if (index < 0 || static_cast<size_t>(index) >= contexts.size()) return {kFNKErrorDomainTelephony, 22};
        *name = contexts[index].interfaceName;
        return {};
    }
    FNKStatus copyDataStatus(int32_t context, plist::Value* out) override {
        if (auto f = failed("CopyDataStatus")) return *f;
        if (context < 0 || static_cast<size_t>(context) >= contexts.size()) return {kFNKErrorDomainTelephony, 22};
        *out = contexts[context].status;
        return {};
    }
    FNKStatus copyPacketContextInterfaceNameByServiceType(const std::string& serviceType,
                                                          std::optional<std::string>* name) override {
        if (auto f = failed("CopyPacketContextInterfaceNameByServiceType")) return *f;
        auto it = serviceInterfaces.find(serviceType);
        // An unmapped service type is an error, not a success without a name.
        if (it == serviceInterfaces.end()) return {kFNKErrorDomainTelephony, 2};
        *name = it->second;
        return {};
    }
    FNKStatus setPacketProtocolActiveByServiceType(const std::string& serviceType, int, bool active) override {
        if (auto f = failed("SetPacketProtocolActiveByServiceType")) return *f;
        // Only records the request, after the failure check; contexts and serviceInterfaces stay
        // as they were, so the test scripts the outcome itself.
        activations.emplace_back(serviceType, active);
        return {};
    }
    FNKStatus isInHomeCountry(bool* out) override {
        if (auto f = failed("IsInHomeCountry")) return *f;
        // When skipped, the call still succeeds and the caller's initial value stands.
        if (answerHome) *out = home;
        return {};
    }
    FNKStatus getRegistrationStatus(std::string* status) override {
        if (auto f = failed("GetRegistrationStatus")) return *f;
        *status = registration;
        return {};
    }

private:
    // None means no error is scripted and the query should go on to its normal answer.
    std::optional<FNKStatus> failed(const std::string& call) const {
        auto it = failures.find(call);
        if (it == failures.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace kestros::telephony::testing
