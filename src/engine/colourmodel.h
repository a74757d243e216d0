#pragma once
// The colour model lives with the fixture profiles, where the fixture library needs it too.

#include "show/colourmodel.h"
