#pragma once

// The wire codec moved to the protocol-buffer runtime module; kept so existing includes build.
#include "kestros/pb/Wire.h"
