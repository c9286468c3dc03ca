#pragma once
// A bus node mirrored into a preference domain (current user, any host): the domain's values are
// loaded at construction, and every set of a key below the node is written to the domain and
// synchronised at once (a null value removes the key). Observers are served by the inner
// property resource as for any other property.
//
// Keys are single path segments ("/tvn/prefs-nb/Key"); a set of a deeper path or of a value that
// has no property-list form is refused, so that the node and the domain never disagree.
#include <memory>
#include <string>

#include "kestros/fku/RestResource.h"

class PlistResource : public fku::RestResource {
public:
    explicit PlistResource(std::string domain);
    ~PlistResource() override;

    bool handleMessage(fku::RestResourceContext& context, const std::string& path) override;
    void connectionClosed(const kestros::qpc::qpc_connection_t& connection) override;
    bool handleRestMessage_SET(fku::RestResourceContext& context, const std::string& path) override;

    const std::string& getDomain() const { return domain_; }

private:
    void load();

    const std::string domain_;
    const std::shared_ptr<fku::PropertyRestResource> inner_;
};
