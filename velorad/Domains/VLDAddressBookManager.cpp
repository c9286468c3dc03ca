#include "velorad/Domains/VLDAddressBookManager.h"

#include "kestros/af/AFLog.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Queue;
namespace contacts = kestros::contacts;
namespace vco = kestros::vco;

std::shared_ptr<VLDAddressBookManager> VLDAddressBookManager::initWithDelegate(
    std::weak_ptr<VLDAddressBookManagerDelegate> delegate) {
    std::shared_ptr<VLDAddressBookManager> manager(new VLDAddressBookManager);
    manager->delegate_ = std::move(delegate);
    std::weak_ptr<VLDAddressBookManager> weak = manager;
    Queue::global()->async([weak] {
        Queue::main()->async([weak] {
            auto self = weak.lock();
            if (!self) return;
            kestros::notify::NotificationCenter::defaultCenter().addObserver(
                contacts::kContactStoreMeCardDidChangeNotification, nullptr, Queue::main(),
                [weak](const kestros::notify::Notification&) {
                    if (auto s = weak.lock()) s->meCardChanged();
                },
                self.get());
        });
    });
    return manager;
}

VLDAddressBookManager::~VLDAddressBookManager() {
    kestros::notify::NotificationCenter::defaultCenter().removeObservers(this);
}

std::shared_ptr<contacts::ContactStore> VLDAddressBookManager::_abAssistantManager() {
    if (!store_) store_ = contacts::ContactStore::open();
    return store_;
}

void VLDAddressBookManager::getMeCardsAndSources(std::function<void(VLDMeCards, VLDContactSources)> completion) {
    auto self = shared_from_this();
    Queue::main()->async([self, completion = std::move(completion)] {
        auto store = self->_abAssistantManager();
        VLDMeCards meCards;
        VLDContactSources sources;
        if (store) {
            if (auto me = store->meCard()) meCards = std::vector{VLDAcePersonForContact(*me)};
            for (const auto& s : store->sources()) {
                auto source = vco::VCOABSource::create();
                source->setIdentifier(s.identifier);
                source->setName(s.name);
                source->setSourceType(s.type);
                sources.push_back(source);
            }
        }
        if (completion) completion(std::move(meCards), std::move(sources));
    });
}

void VLDAddressBookManager::meCardChanged() {
    std::weak_ptr<VLDAddressBookManager> weak = weak_from_this();
    getMeCardsAndSources([weak](VLDMeCards meCards, VLDContactSources sources) {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate_.lock()) delegate->addressBookManagerDidUpdateData(*self, meCards, sources);
    });
}

std::shared_ptr<vco::VCOPerson> VLDAcePersonForContact(const contacts::Contact& contact) {
    auto person = vco::VCOPerson::create();
    person->setIdentifier(contact.identifier);
    if (!contact.fullName.empty()) person->setFullName(contact.fullName);
    if (!contact.givenName.empty()) person->setFirstName(contact.givenName);
    if (!contact.familyName.empty()) person->setLastName(contact.familyName);
    if (!contact.middleName.empty()) person->setMiddleName(contact.middleName);
    if (!contact.nickname.empty()) person->setNickName(contact.nickname);
    std::vector<std::shared_ptr<vco::VCOEmail>> emails;
    for (const auto& e : contact.emailAddresses) {
        auto email = vco::VCOEmail::create();
        email->setEmailAddress(e.value);
        email->setLabel(e.label);
        emails.push_back(email);
    }
    if (!emails.empty()) person->setEmails(emails);
    std::vector<std::shared_ptr<vco::VCOPhone>> phones;
    for (const auto& p : contact.phoneNumbers) {
        auto phone = vco::VCOPhone::create();
        phone->setNumber(p.value);
        phone->setLabel(p.label);
        phones.push_back(phone);
    }
    if (!phones.empty()) person->setPhones(phones);
    return person;
}
