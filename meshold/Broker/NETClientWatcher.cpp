#include "meshold/Broker/NETClientWatcher.h"
