#include "velorad/Domains/VLDAlarmStore.h"

#include "kestros/af/AFLog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/timeapp/TimeApp.h"

namespace {

namespace af = kestros::af;
namespace dispatch = kestros::dispatch;
namespace timeapp = kestros::timeapp;
using kestros::Error;

void onMain(dispatch::Block b) { dispatch::Queue::main()->async(std::move(b)); }
void onGlobal(dispatch::Block b) { dispatch::Queue::global(dispatch::Priority::Default)->async(std::move(b)); }

// Main queue: the model alarm takes the task alarm's values (not its identifier).
void applyTaskAlarm(timeapp::Alarm& m, const VLDTaskAlarm& a) {
    m.hour = a.hourOfDay;
    m.minute = a.minuteOfHour;
    m.daySetting = a.daysOfWeek;
    m.title = a.label;
    m.isActive = a.isEnabled();
}

}  // namespace

Error _vld_alarmStoreErrorWithCode(int64_t code) { return Error(kVLDAlarmStoreErrorDomain, code); }

bool VLDAlarmQuery::matchesAlarm(const VLDTaskAlarm& alarm) const {
    if (searchOptions_ & kVLDAlarmSearchIdentifier)
        return criteria_.identifier && alarm.identifier && *criteria_.identifier == *alarm.identifier;
    if ((searchOptions_ & kVLDAlarmSearchLabel) && criteria_.label && (!alarm.label || *alarm.label != *criteria_.label))
        return false;
    if ((searchOptions_ & kVLDAlarmSearchDaysOfWeek) && criteria_.daysOfWeek != alarm.daysOfWeek) return false;
    if ((searchOptions_ & kVLDAlarmSearchHourOfDay) && criteria_.hourOfDay != alarm.hourOfDay) return false;
    if ((searchOptions_ & kVLDAlarmSearchMinuteOfHour) && criteria_.minuteOfHour != alarm.minuteOfHour) return false;
    if ((searchOptions_ & kVLDAlarmSearchEnabled) && criteria_.isEnabled() != alarm.isEnabled()) return false;
    return true;
}

// ---- conversions ----------------------------------------------------------------------------------

void VLDPeltoAlarmStore::_vld_getAlarmsForPeltoAlarms(std::vector<std::shared_ptr<timeapp::Alarm>> alarms,
                                                      std::function<void(std::vector<VLDTaskAlarm>)> handler) {
    onMain([alarms = std::move(alarms), handler = std::move(handler)]() mutable {
        std::vector<VLDTaskAlarm> out;
        out.reserve(alarms.size());
        for (const auto& m : alarms) {
            if (!m) continue;
            VLDTaskAlarm a;
            a.enabled = m->isActive;
            a.daysOfWeek = m->daySetting;
            a.hourOfDay = m->hour;
            a.minuteOfHour = m->minute;
            a.label = m->title;
            a.identifier = m->alarmId;
            out.push_back(std::move(a));
        }
        onGlobal([out = std::move(out), handler = std::move(handler)]() mutable { handler(std::move(out)); });
    });
}

void VLDPeltoAlarmStore::_vld_getAlarmForPeltoAlarm(std::shared_ptr<timeapp::Alarm> alarm,
                                                    std::function<void(VLDTaskAlarm)> handler) {
    _vld_getAlarmsForPeltoAlarms({std::move(alarm)}, [handler = std::move(handler)](std::vector<VLDTaskAlarm> alarms) {
        handler(alarms.empty() ? VLDTaskAlarm{} : std::move(alarms.front()));
    });
}

void VLDPeltoAlarmStore::_vld_getPeltoAlarmRepresentation(const VLDTaskAlarm& alarm,
                                                          std::function<void(std::shared_ptr<timeapp::Alarm>)> handler) {
    onMain([alarm, handler = std::move(handler)]() mutable {
        auto m = timeapp::Alarm::initWithDefaultValues();
        applyTaskAlarm(*m, alarm);
        onGlobal([m = std::move(m), handler = std::move(handler)]() mutable { handler(std::move(m)); });
    });
}

// ---- the store over the time app ----------------------------------------------------------------

void VLDPeltoAlarmStore::getSystemAlarmStoreWithCompletionHandler(std::function<void(std::shared_ptr<VLDAlarmStoring>)> handler) {
    onMain([handler = std::move(handler)]() mutable {
        auto model = timeapp::AlarmModel::sharedAlarmModel();
        onGlobal([model = std::move(model), handler = std::move(handler)]() mutable {
            handler(std::make_shared<VLDPeltoAlarmStore>(std::move(model)));
        });
    });
}

void VLDGetAlarmStore(std::function<void(std::shared_ptr<VLDAlarmStoring>)> handler) {
    VLDPeltoAlarmStore::getSystemAlarmStoreWithCompletionHandler(std::move(handler));
}

void VLDPeltoAlarmStore::addAlarm(const VLDTaskAlarm& alarm, AlarmHandler handler) {
    auto model = model_;
    _vld_getPeltoAlarmRepresentation(alarm, [model, handler = std::move(handler)](std::shared_ptr<timeapp::Alarm> m) mutable {
        onMain([model, m = std::move(m), handler = std::move(handler)]() mutable {
            if (!model->addAlarm(m)) {
                af::AFLog(4, af::AFLogContext::Service, "Alarm store: the time app refused the new alarm");
                if (handler)
                    onGlobal([handler = std::move(handler)] {
                        handler(std::nullopt, _vld_alarmStoreErrorWithCode(kVLDAlarmStoreErrorAlarmRefused));
                    });
                return;
            }
            if (!handler) return;
            // The converted alarm carries the identifier the model gave it.
            _vld_getAlarmForPeltoAlarm(std::move(m), [handler = std::move(handler)](VLDTaskAlarm a) { handler(std::move(a), std::nullopt); });
        });
    });
}

void VLDPeltoAlarmStore::deleteAlarmsWithIdentifiers(const std::vector<std::string>& identifiers, ErrorHandler handler) {
    onMain([model = model_, identifiers, handler = std::move(handler)]() mutable {
        size_t missing = 0;
        for (const auto& id : identifiers) {
            if (auto m = model->alarmWithId(id)) {
                model->deleteAlarm(m);
            } else {
                ++missing;
            }
        }
        std::optional<Error> error;
        if (missing) {
            af::AFLog(4, af::AFLogContext::Service, "Alarm store: {} of {} alarms to delete were not found", missing, identifiers.size());
            error = _vld_alarmStoreErrorWithCode(kVLDAlarmStoreErrorAlarmNotFound);
        }
        if (handler) onGlobal([handler = std::move(handler), error = std::move(error)] { handler(error); });
    });
}

void VLDPeltoAlarmStore::updateAlarms(const std::vector<VLDTaskAlarm>& alarms, AlarmsHandler handler) {
    onMain([model = model_, alarms, handler = std::move(handler)]() mutable {
        std::vector<std::shared_ptr<timeapp::Alarm>> kept;
        bool refused = false;
        for (const auto& a : alarms) {
            if (!a.identifier) continue;
            auto found = model->alarmWithId(*a.identifier);
            if (!found) continue;
            // Changed on a copy: a refused update leaves the model's alarm as it was.
            auto m = std::make_shared<timeapp::Alarm>(*found);
            applyTaskAlarm(*m, a);
            if (!model->updateAlarm(m)) {
                refused = true;
                continue;
            }
            kept.push_back(std::move(m));
        }
        if (refused) af::AFLog(4, af::AFLogContext::Service, "Alarm store: the time app refused an alarm update");
        if (!handler) return;
        std::optional<Error> error;
        if (refused) error = _vld_alarmStoreErrorWithCode(kVLDAlarmStoreErrorAlarmRefused);
        _vld_getAlarmsForPeltoAlarms(std::move(kept), [handler = std::move(handler), error](std::vector<VLDTaskAlarm> out) {
            handler(std::move(out), error);
        });
    });
}

void VLDPeltoAlarmStore::fetchAlarmsMatchingAnyOfQueries(const std::vector<VLDAlarmQuery>& queries, AlarmsHandler handler) {
    // The model's list is read on the main queue too, like every other touch of the model.
    onMain([model = model_, queries, handler = std::move(handler)]() mutable {
        _vld_getAlarmsForPeltoAlarms(model->alarms(), [queries = std::move(queries), handler = std::move(handler)](std::vector<VLDTaskAlarm> all) {
            std::vector<VLDTaskAlarm> out;
            for (auto& a : all) {
                for (const auto& q : queries) {
                    if (q.matchesAlarm(a)) {
                        out.push_back(std::move(a));
                        break;
                    }
                }
            }
            if (handler) handler(std::move(out), std::nullopt);
        });
    });
}

void VLDPeltoAlarmStore::fetchAlarmsMeetingCriteria(const VLDTaskAlarm& criteria, uint32_t searchOptions, AlarmsHandler handler) {
    fetchAlarmsMatchingAnyOfQueries({VLDAlarmQuery(criteria, searchOptions)}, std::move(handler));
}

void VLDPeltoAlarmStore::fetchAlarmsWithIdentifiers(const std::vector<std::string>& identifiers, AlarmsHandler handler) {
    std::vector<VLDAlarmQuery> queries;
    for (const auto& id : identifiers) {
        VLDTaskAlarm criteria;
        criteria.identifier = id;
        queries.emplace_back(criteria, kVLDAlarmSearchIdentifier);
    }
    fetchAlarmsMatchingAnyOfQueries(queries, std::move(handler));
}

// ---- the store of a device without the time app -------------------------------------------------

namespace {
void failAlarms(VLDAlarmStoring::AlarmsHandler handler) {
    if (handler) onGlobal([handler = std::move(handler)] { handler({}, VLDUnavailableAlarmStore::_createUnavailableError()); });
}
}  // namespace

void VLDUnavailableAlarmStore::addAlarm(const VLDTaskAlarm&, AlarmHandler handler) {
    if (handler) onGlobal([handler = std::move(handler)] { handler(std::nullopt, _createUnavailableError()); });
}
void VLDUnavailableAlarmStore::deleteAlarmsWithIdentifiers(const std::vector<std::string>&, ErrorHandler handler) {
    if (handler) onGlobal([handler = std::move(handler)] { handler(_createUnavailableError()); });
}
void VLDUnavailableAlarmStore::updateAlarms(const std::vector<VLDTaskAlarm>&, AlarmsHandler handler) { failAlarms(std::move(handler)); }
void VLDUnavailableAlarmStore::fetchAlarmsMatchingAnyOfQueries(const std::vector<VLDAlarmQuery>&, AlarmsHandler handler) {
    failAlarms(std::move(handler));
}
void VLDUnavailableAlarmStore::fetchAlarmsMeetingCriteria(const VLDTaskAlarm&, uint32_t, AlarmsHandler handler) {
    failAlarms(std::move(handler));
}
void VLDUnavailableAlarmStore::fetchAlarmsWithIdentifiers(const std::vector<std::string>&, AlarmsHandler handler) {
    failAlarms(std::move(handler));
}
