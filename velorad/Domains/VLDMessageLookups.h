#pragma once

// The daemon's access to the user's text messages: every query runs on the one serial queue
// "VLDIMSPIQueue", which stays suspended while a query is outstanding, so queries never overlap.
// Completions run on the global queue the messages service answers on (or on "VLDIMSPIQueue"
// when a query could not be started).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/contacts/ContactStore.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/messages/MessagesService.h"
#include "kestros/vco/VCOClasses.h"

// What a message's domain object carries as its identifier, before the row identifier.
inline constexpr const char* kVLDSmsIdentifierPrefix = "x-quillon-sms:guid=";

const kestros::dispatch::QueuePtr& VLDGetIMSPIQueue();

// How long a query may stay unanswered before it completes NO and the queue goes on; a later
// answer is dropped.
inline constexpr kestros::time::Duration kVLDMessagesQueryTimeout = std::chrono::seconds(10);

using VLDMessagesCompletion =
    std::function<void(bool success, std::optional<std::vector<kestros::messages::Message>> messages)>;
// At most 50 unread messages.
void VLDFetchUnreadMessages(VLDMessagesCompletion completion);
// The message whose row identifier follows kVLDSmsIdentifierPrefix in the URL.
void VLDFetchMessagesForURL(std::optional<std::string> url, VLDMessagesCompletion completion);
// The row identifier of such a URL; -1 without the prefix or a decimal number after it.
int64_t VLDRowIdentifierForMessageURL(const std::string& url);
// Marking, on "VLDIMSPIQueue" like every other call into the messages service.
void VLDMarkMessageAsRead(const kestros::messages::Message& message);
void VLDMarkMessageAsPlayed(const kestros::messages::Message& message);

// A person named by the display name, reached at the handle: an e-mail address when the handle
// holds "@", else a phone number; only the name without a handle.
std::shared_ptr<kestros::vco::VCOPerson> VLDCreateAcePersonForHandle(const std::optional<std::string>& displayName,
                                                                    const std::optional<std::string>& handle);
// The sender or a recipient of a message as a person attribute, with the contact's names when the
// handle names a contact.
std::shared_ptr<kestros::vco::VCOPersonAttribute> VLDCreatePersonAttributeForHandle(
    const kestros::messages::Handle& handle, const std::shared_ptr<kestros::contacts::ContactStore>& store);
