#include "velorad/Daemon/VLDClientConnection.h"

VLDClientConnection::VLDClientConnection(const kestros::qpc::ObjectConnection::Ptr& connection) : connection_(connection) {}

void VLDClientConnection::connectionDisconnected() { connected_ = false; }
