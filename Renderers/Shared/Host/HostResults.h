// Status codes that cross the host boundary: 0 is success, negative is failure.
#pragma once

#include <cstdint>

/// General failure of a wrapped host call.
constexpr int32_t kResultFailure = static_cast<int32_t>(0xA00F0001u);
/// An accessor was asked for a suite before the registry had a basic suite ("!Acq").
constexpr int32_t kSuiteRegistryNotInitialized = 0x21416371;
/// Timeline query: no segment covers the time.
constexpr int32_t kResultNoSegment = 11;
/// Timeline query: no sequence format has been read yet.
constexpr int32_t kResultNoSequenceFormat = 99;
/// Frame store: no pending render under the key.
constexpr int32_t kResultNoPendingRender = static_cast<int32_t>(0x80000000u);
