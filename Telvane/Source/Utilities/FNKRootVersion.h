#pragma once
// The daemon's version text. The global log header writes it and paired devices exchange and
// compare it for relayed calling, so its form stays "Fonika-<build>".
#include <string>

std::string FNKGetRootVersionString();
