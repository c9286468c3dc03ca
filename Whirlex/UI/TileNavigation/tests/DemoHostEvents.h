#pragma once
// The shop's demo host as the navigation tests play it: it hears the shell's events as another
// process would, each as "event argument" (the event's trailing colon dropped).
#include <string>
#include <vector>

#include "kestros/notify/DistributedCenter.h"
#include "kestros/wlx/RetailDemoSupport.h"

namespace whirlex::testing {

inline bool listenAsDemoHost(std::vector<std::string>& heard) {
    return bool(kestros::notify::DistributedCenter::defaultCenter().addObserver(
        kestros::retaildemo::kRetailDemoShellEventNotification, std::nullopt, nullptr,
        [&heard](const kestros::notify::DistributedNotification& n) {
            auto e = n.userInfo.getString("event").value_or("?");
            if (!e.empty() && e.back() == ':') e.pop_back();
            if (auto a = n.userInfo.getString("argument")) e += " " + *a;
            heard.push_back(e);
        }));
}

}  // namespace whirlex::testing
