#include "meshold/Broker/NETClient.h"
