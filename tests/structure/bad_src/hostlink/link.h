#pragma once
// The host link reaching up into rendering and into the tools: both refused.
#include "render/view.h"
#include "tools/host/commands.h"
