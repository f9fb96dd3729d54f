// The suite backends over one RenderService: every Host starts with them (MakeDefaultBackends).
#pragma once

#include "ReferenceHost/Suites/SuiteBackends.h"

namespace refhost {

/// Backends for the render suite's slots 9, 14 and 16, the accelerated renderer, QPix slot 0
/// and QPix cache slot 5, all four sharing one new RenderService.
SuiteBackends MakeRenderBackends();

}  // namespace refhost
