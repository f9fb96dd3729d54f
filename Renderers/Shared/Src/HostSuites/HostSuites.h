// The host suites the renderer calls, each behind one cached accessor. The accessors ask the
// plug-in's suite registry the first time and answer from their cache afterwards.
#pragma once

#include "AcceleratedRenderInvocationSuite.h"
#include "MemoryManagerSuite.h"
#include "QPixCacheSuite.h"
#include "QPixSuite.h"
#include "VideoSegmentRenderSuite.h"
#include "VideoSegmentSuite.h"

/// "Vellum Video Segment Suite" version 6, or null when unavailable.
const VideoSegmentSuite* GetVideoSegmentSuite();
/// "Vellum Video Segment Render Suite" version 5, or null when unavailable.
const VideoSegmentRenderSuite* GetVideoSegmentRenderSuite();
/// "Vellum Accelerated Render Invocation Suite" version 3, or null when unavailable.
const AcceleratedRenderInvocationSuite* GetAcceleratedRenderInvocationSuite();
/// "Quarry QPix Suite" version 1, or null when unavailable.
const QPixSuite* GetQPixSuite();
/// "Quarry QPix Cache Suite" version 6, or null when unavailable.
const QPixCacheSuite* GetQPixCacheSuite();
/// "Quarry Memory Manager Suite" version 4, or null when unavailable.
const MemoryManagerSuite* GetMemoryManagerSuite();
