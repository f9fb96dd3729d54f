// The process-wide suite tables and the pool of per-host basic suites (internal to the
// stand-in host).
#pragma once

#include <cstddef>
#include <cstdint>

#include "SPBasicSuite.h"

namespace refhost {

class Host;
enum class SuiteId : uint8_t;

/// The static function table of a suite (never null for the six suites; null for Basic).
const void* SuiteTable(SuiteId suite);
/// The version of the suite's table.
int32_t SuiteVersion(SuiteId suite);

/// Claims a basic suite that routes to `host`; returns its pool position, or the shared
/// position kBasicSuitePoolSize (routing to the installed host) when the pool is full.
size_t ClaimBasicSuite(Host* host);
/// Gives a pool position back.
void FreeBasicSuite(size_t position);
/// The basic suite at a pool position.
SPBasicSuite* BasicSuiteAt(size_t position);

}  // namespace refhost
