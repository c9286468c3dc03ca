#include "velorad/Daemon/VLDSettingsClient.h"

VLDSettingsClient::VLDSettingsClient(const kestros::qpc::ObjectConnection::Ptr& connection) : connection_(connection) {}

void VLDSettingsClient::connectionDisconnected() { connected_ = false; }
