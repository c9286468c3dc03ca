#pragma once

// The fixture of the event provider's tests: the providers' shared fixture (device root, manual
// clock and scheduler, recording host, the plug-in's texts, the calendar log) with one event
// calendar, and functions that make store notifications and read what the server saw.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PeltoCalendar/AGXPSTEventProvider.h"
#include "PeltoCalendar/tests/ProviderTestSupport.h"
#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/calendar/CalendarLibrary.h"
#include "kestros/calendar/CalendarNotifications.h"
#include "kestros/calendar/RemoteMutator.h"
#include "kestros/postrel/DataProviderHost.h"

namespace peltocalendar::testing {

using Function = pst::PSTDataProviderFunction;
using Fields = AGXCalendarItemAlertInfo::Fields;

class EventTest : public ProviderTest {
protected:
    void SetUp() override {
        ProviderTest::SetUp();
        cal::CalRemoteMutator::resetForTesting();
        host_ = &host();
        logs_ = &calendarLog();
        store_ = store();
        calendar_ = calendar(kestros::calendar::kEntityTypeEvent);
        ASSERT_TRUE(calendar_);
    }

    void TearDown() override {
        provider_.reset();
        store_.reset();
        calendar_.reset();
        cal::CalRemoteMutator::resetForTesting();
        ProviderTest::TearDown();
    }

    // An event provider as the server makes it: made, loaded, its monitor's first reload done;
    // without load, only made.
    template <class Provider = AGXPSTEventProvider>
    std::shared_ptr<Provider> makeEventProvider(bool load = true) {
        std::shared_ptr<Provider> provider = load ? makeProvider<Provider>() : std::make_shared<Provider>();
        drain();
        provider_ = provider;
        return provider;
    }

    using ProviderTest::addEvent;
    // A saved event of the home calendar, read back from the store.
    std::shared_ptr<cal::CalEvent> addEvent(const std::string& title, double start, double end,
                                            bool invitation = false, bool canBeRespondedTo = true) {
        auto event = cal::CalEvent::create();
        event->setTitle(title);
        event->setCalendar(calendar_);
        event->setStartDate(start);
        event->setEndDate(end);
        event->setInvitation(invitation);
        event->setCanBeRespondedTo(canBeRespondedTo);
        if (invitation) event->setInvitationStatus(cal::kCalInvitationStatusNew);
        EXPECT_TRUE(store_->saveEvent(event, cal::kCalSpanAllEvents).ok());
        return store_->eventWithIdentifier(event->uniqueIdentifier());
    }

    // A notification saved to the database (the monitor reports it at its next reload).
    cal::CalNotification& saveNotification(const std::shared_ptr<cal::CalNotification>& notification) {
        EXPECT_TRUE(store_->saveNotification(notification).ok());
        return *notification;
    }

    static std::shared_ptr<cal::CalNotification> notification(int64_t type, const std::string& uri,
                                                              const std::string& title = "Planning") {
        auto n = cal::CalNotification::create(type);
        n->setURI(uri);
        n->setTitle(title);
        n->setIdentity({"Ada Lind", "ada@example.test"});
        return n;
    }

    // The monitor reads the database again and the provider loads its table (as a change would).
    void reloadMonitorAndTable(const std::shared_ptr<AGXPSTEventProvider>& provider) {
        provider->notificationMonitor()->attemptReloadSynchronously(true);
        drain();
        provider->loaderQueue()->sync([&] { provider->_loadNotifications(); });
        drain();
    }

    std::vector<pst::PSTDataProviderCall> calls(Function function) const { return host_->calls(function); }
    size_t count(Function function) const { return host_->calls(function).size(); }
    std::vector<std::string> withdrawnRecordIDs() const {
        std::vector<std::string> ids;
        for (const auto& call : host_->calls(Function::WithdrawBulletinsWithRecordID)) ids.push_back(call.recordID);
        return ids;
    }

    // An alert info of an event ("x-quillon-calevent://evt-1" unless the filler names another).
    static AGXCalendarItemAlertInfoPtr alertInfo(const std::function<void(Fields&)>& fill) {
        Fields fields;
        fields.entityID = "x-quillon-calevent://evt-1";
        if (fill) fill(fields);
        return AGXCalendarItemAlertInfo::create(std::move(fields));
    }

    static std::vector<std::string> identifiers(const std::vector<pst::PSTActionPtr>& actions) {
        std::vector<std::string> ids;
        for (const auto& action : actions) ids.push_back(action ? action->identifier : "(null)");
        return ids;
    }

    // The localized text of the plug-in's table.
    static std::string text(const std::string& key) { return AGXPluginBundle()->localizedString(key); }

    pst::PSTRecordingDataProviderHost* host_ = nullptr;
    cal::CalLogCapture* logs_ = nullptr;
    std::shared_ptr<cal::CalStore> store_;
    std::shared_ptr<cal::CalCalendar> calendar_;
    std::shared_ptr<AGXPSTEventProvider> provider_;
};

}  // namespace peltocalendar::testing
