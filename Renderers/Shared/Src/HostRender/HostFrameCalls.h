// Small wrappers of the "Quarry QPix Suite" and "Quarry QPix Cache Suite" calls that the
// host-rendered nodes make. A suite the host does not offer reads as "no frame".
#pragma once

#include "QPix.h"
#include "zubcore/Guid.h"

/// Size of the frame-cache text: 36 characters of plug-in ID and a terminating zero.
constexpr int kFrameCacheTextSize = 37;

/// Writes the host frame-cache text of `frameKey` (its plug-in ID) into a zeroed buffer.
void MakeFrameCacheText(const zubcore::Guid& frameKey, char (&text)[kFrameCacheTextSize]);

/// Asks the host's frame cache (QPix cache suite slot 5) for the frame of `frameKey`.
/// Returns the buffer, which the caller must give back with DisposeHostFrame, or null when
/// the cache does not hold it, refuses, or the suite is missing.
QPixHandle FindHostCachedFrame(const zubcore::Guid& frameKey);

/// Gives a host frame buffer back (QPix suite slot 0). Null is ignored.
void DisposeHostFrame(QPixHandle frame);
