#pragma once

// The shared log capture of all tests.
#include "logging/tests/logcapture.h"
