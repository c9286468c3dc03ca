#pragma once
// The one list of message keys whose values are secrets (PINs, PUKs, passwords, authentication
// challenges and results, APN and IMS credentials), and the one of identifiers. Every log line of the client service that
// writes a whole request, reply or event goes through describeForLog, so the values never reach
// a log at any depth of the dictionary.
#include <string>

#include "kestros/qpc/Api.h"

bool isSecretLogKey(const char* key);
// Keys whose values identify the subscriber, the device or a party (IMEI, IMSI, ICCID, device ids,
// phone numbers): logged only masked, as the other logs of the daemon do.
bool isIdentifierLogKey(const char* key);
// The platform's description of the object with every secret value replaced by "<masked>" and
// every identifier masked to its length and last two characters.
std::string describeForLog(const kestros::qpc::qpc_object_t& object);
