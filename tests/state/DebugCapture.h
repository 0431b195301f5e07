// The debug capture now lives in tests/common; this name stays only until
// the play tests include "tests/common/DebugCapture.h" themselves.
#pragma once

#include "tests/common/DebugCapture.h"

using CDebugCapture = gftest::CDebugCapture;
