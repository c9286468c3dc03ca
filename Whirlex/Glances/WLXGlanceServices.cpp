#include "Whirlex/Glances/WLXGlanceServices.h"
