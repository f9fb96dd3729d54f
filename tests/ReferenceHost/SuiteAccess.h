// Test helper: the stand-in host's suite tables, acquired through its basic suite the way the
// plug-in does, and released again when the helper goes.
#pragma once

#include <gtest/gtest.h>

#include "MemoryManagerSuite.h"
#include "ReferenceHost/Suites/Host.h"
#include "VideoSegmentRenderSuite.h"
#include "VideoSegmentSuite.h"

namespace refhost {

// Ties the three suite tables to a scope: one acquire for each in the constructor, one release for
// each in the destructor. The host must outlive this object, since the destructor still calls its
// basic suite.
struct SuiteAccess {
    explicit SuiteAccess(Host& host) : basic(host.BasicSuite()) {
        // One variable serves all three requests, so each result is cast and stored before the
        // next request overwrites it.
        const void* table = nullptr;
        EXPECT_EQ(basic->AcquireSuite(kVideoSegmentSuiteName, kVideoSegmentSuiteVersion, &table),
                  0);
        vs = static_cast<const VideoSegmentSuite*>(table);
        EXPECT_EQ(basic->AcquireSuite(kMemoryManagerSuiteName, kMemoryManagerSuiteVersion, &table),
                  0);
        mm = static_cast<const MemoryManagerSuite*>(table);
        EXPECT_EQ(basic->AcquireSuite(kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuiteVersion,
                                      &table),
                  0);
        rs = static_cast<const VideoSegmentRenderSuite*>(table);
    }
    // The releases do not depend on whether the acquires succeeded, because the host expects one
    // release even for a refused request.
    ~SuiteAccess() {
        basic->ReleaseSuite(kVideoSegmentSuiteName, kVideoSegmentSuiteVersion);
        basic->ReleaseSuite(kMemoryManagerSuiteName, kMemoryManagerSuiteVersion);
        basic->ReleaseSuite(kVideoSegmentRenderSuiteName, kVideoSegmentRenderSuiteVersion);
    }

    // Borrowed from the host and not owned here.
    SPBasicSuite* basic;
    const VideoSegmentSuite* vs = nullptr;
    const MemoryManagerSuite* mm = nullptr;
    const VideoSegmentRenderSuite* rs = nullptr;
};

}  // namespace refhost
