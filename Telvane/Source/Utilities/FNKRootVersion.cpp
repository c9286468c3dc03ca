/*
 * Hands each caller its own copy of one fixed text.
 */
#include "Telvane/Source/Utilities/FNKRootVersion.h"

std::string FNKGetRootVersionString() { return "Fonika-3694"; }
