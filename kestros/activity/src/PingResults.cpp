#include "kestros/activity/PingResults.h"

#include <sstream>

namespace kestros::activity {

std::shared_ptr<KRPingResults> KRPingResults::create() { return std::make_shared<KRPingResults>(); }

std::shared_ptr<KRPingResults> KRPingResults::copy() const {
    auto c = create();
    std::lock_guard l(m_);
    c->devices_ = devices_;
    c->average_ = average_;
    c->count_ = count_;
    return c;
}

void KRPingResults::clear() {
    std::lock_guard l(m_);
    devices_.clear();
    average_ = 0;
    count_ = 0;
}

void KRPingResults::addDevice(const std::string& device) {
    std::lock_guard l(m_);
    devices_.try_emplace(device);
}

void KRPingResults::setStatus(const std::string& device, int status) {
    std::lock_guard l(m_);
    devices_[device].status = status;
}

void KRPingResults::setError(const std::string& device, const Error& error) {
    std::lock_guard l(m_);
    devices_[device].error = error;
}

void KRPingResults::updatePingAverageWithInterval(double seconds) {
    // A broken clock reading must not poison the average.
    if (!(seconds >= 0) || seconds == std::numeric_limits<double>::infinity()) return;
    std::lock_guard l(m_);
    ++count_;
    average_ += (seconds - average_) / double(count_);
}

std::map<std::string, KRPingResults::DeviceResult> KRPingResults::devices() const {
    std::lock_guard l(m_);
    return devices_;
}

double KRPingResults::averagePingInterval() const {
    std::lock_guard l(m_);
    return average_;
}

uint64_t KRPingResults::pingCount() const {
    std::lock_guard l(m_);
    return count_;
}

plist::Value KRPingResults::dictionary() const {
    std::lock_guard l(m_);
    plist::Dictionary devices;
    for (auto& [id, r] : devices_) {
        plist::Dictionary d;
        d.set("status", plist::Value(int64_t(r.status)));
        if (r.error) {
            d.set("errorDomain", plist::Value(r.error->domain()));
            d.set("errorCode", plist::Value(r.error->code()));
            d.set("errorDescription", plist::Value(r.error->localizedDescription()));
        }
        devices.set(id, std::move(d).freeze());
    }
    plist::Dictionary out;
    out.set("devices", std::move(devices).freeze());
    out.set("average", plist::Value(average_));
    out.set("count", plist::Value(int64_t(count_)));
    return std::move(out).freeze();
}

std::shared_ptr<KRPingResults> KRPingResults::fromDictionary(const plist::Value& value) {
    if (!value.isDictionary()) return nullptr;
    auto r = create();
    if (auto devices = value.getDictionary("devices")) {
        for (auto& entry : devices->entries()) {
            DeviceResult dr;
            if (entry.second.isDictionary()) {
                dr.status = int(entry.second.getInt("status").value_or(Unknown));
                auto domain = entry.second.getString("errorDomain");
                auto code = entry.second.getInt("errorCode");
                if (domain && code) {
                    dr.error = Error(*domain, *code, entry.second.getString("errorDescription").value_or(""));
                }
            }
            r->devices_[entry.first] = dr;
        }
    }
    auto count = value.getInt("count").value_or(0);
    auto average = value.getDouble("average").value_or(0);
    if (count > 0 && average >= 0) {
        r->count_ = uint64_t(count);
        r->average_ = average;
    }
    return r;
}

std::string KRPingResults::description() const {
    std::lock_guard l(m_);
    std::ostringstream s;
    s << "<KRPingResults: " << devices_.size() << " devices, average " << average_ << " s over " << count_ << ">";
    return s.str();
}

}  // namespace kestros::activity
