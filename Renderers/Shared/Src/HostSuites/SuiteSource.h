// Where the cached accessors acquire their suites. The framework owns the accessors; the
// plug-in that holds the suite registry connects it here when it is initialised, so the
// dependency runs from the renderer to the framework only.
#pragma once

/// Acquires suite `name` of `version` into *suite; 0 on success, otherwise the failure.
using SuiteAcquireFunction = int (*)(const char* name, int version, const void** suite);

/// Makes `acquire` the source of every accessor; null disconnects it.
void SetSuiteSource(SuiteAcquireFunction acquire);

/// Asks the connected source; kSuiteRegistryNotInitialized, leaving *suite untouched, when
/// none is connected.
int AcquireFromSuiteSource(const char* name, int version, const void** suite);
