// "Vellum Accelerated Render Invocation Suite", version 3: the host's accelerated renderer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "QPix.h"

extern "C" {

constexpr const char* kAcceleratedRenderInvocationSuiteName =
    "Vellum Accelerated Render Invocation Suite";
constexpr int32_t kAcceleratedRenderInvocationSuiteVersion = 3;

/// Completion adapter the record names: (adapter context, unused, frame or null, status).
typedef void (*AcceleratedRenderCompletionFunction)(void* context, void* unused, QPixHandle frame,
                                                    int32_t status);

#pragma pack(push, 1)
/// The record handed to StartRender; packed, 75 bytes.
struct AcceleratedRenderRecord {
    int64_t time;
    int32_t width;
    int32_t height;
    uint32_t parNumerator;
    uint32_t parDenominator;
    int32_t pixelFormat;
    int32_t formatValueB;
    uint16_t zero;
    AcceleratedRenderCompletionFunction completion;
    void* completionContext;
    uint32_t renderID;  ///< 0 on the way in, written by the host
    uint8_t qualityFlag;
    uint8_t renderSettings[16];
    int32_t renderValue140;
};
#pragma pack(pop)
static_assert(sizeof(void*) == 8, "the host boundary is 64-bit");
static_assert(sizeof(AcceleratedRenderRecord) == 75, "AcceleratedRenderRecord is 75 bytes");
static_assert(offsetof(AcceleratedRenderRecord, width) == 8, "record layout");
static_assert(offsetof(AcceleratedRenderRecord, height) == 12, "record layout");
static_assert(offsetof(AcceleratedRenderRecord, parNumerator) == 16, "record layout");
static_assert(offsetof(AcceleratedRenderRecord, parDenominator) == 20, "record layout");
static_assert(offsetof(AcceleratedRenderRecord, pixelFormat) == 24, "record layout");
static_assert(offsetof(AcceleratedRenderRecord, formatValueB) == 28, "record layout");
static_assert(offsetof(AcceleratedRenderRecord, zero) == 32, "record layout");
static_assert(offsetof(AcceleratedRenderRecord, completion) == 34, "record layout");
static_assert(offsetof(AcceleratedRenderRecord, completionContext) == 42, "record layout");
static_assert(offsetof(AcceleratedRenderRecord, renderID) == 50, "record layout");
static_assert(offsetof(AcceleratedRenderRecord, qualityFlag) == 54, "record layout");
static_assert(offsetof(AcceleratedRenderRecord, renderSettings) == 55, "record layout");
static_assert(offsetof(AcceleratedRenderRecord, renderValue140) == 71, "record layout");

/// Size of the UTF-16 buffer that receives a renderer's display name.
constexpr int kRendererNameLength = 256;

struct AcceleratedRenderInvocationSuite {
    /// Slot 0: the active renderer's identifier as 36 characters of GUID text and a zero,
    /// into a 37-byte buffer; all zero digits when none is active.
    int32_t (*GetActiveRendererID)(char* rendererID);
    /// Slot 1: open a renderer handle; negative = refused.
    int32_t (*OpenRenderer)(const char* pluginID, uint32_t requestRenderID, int32_t one,
                            uint32_t* handle);
    /// Slot 2: close a handle opened through slot 1.
    int32_t (*CloseRenderer)(uint32_t handle);
    /// Slot 3: start a render; on success the host has written the render ID into the record
    /// and later calls the record's completion adapter once.
    int32_t (*StartRender)(uint32_t handle, AcceleratedRenderRecord* record);
    /// Slot 4: cancel a render started through slot 3.
    int32_t (*CancelRender)(uint32_t handle, uint32_t renderID);
    void (*reserved5)(void);
    void (*reserved6)(void);
    /// Slot 7: display name (UTF-16, NUL-terminated, 256 units) of the renderer `rendererID`.
    int32_t (*GetRendererName)(const char* rendererID, char16_t* name);
};
/// The slot numbers of the functions above, as the host and its logs count them.
enum AcceleratedRenderInvocationSuiteSlot : int32_t {
    kAcceleratedRenderInvocationSuite_GetActiveRendererID = 0,
    kAcceleratedRenderInvocationSuite_OpenRenderer = 1,
    kAcceleratedRenderInvocationSuite_CloseRenderer = 2,
    kAcceleratedRenderInvocationSuite_StartRender = 3,
    kAcceleratedRenderInvocationSuite_CancelRender = 4,
    kAcceleratedRenderInvocationSuite_GetRendererName = 7,
};
// The host finds each function by its slot.
static_assert(offsetof(AcceleratedRenderInvocationSuite, GetActiveRendererID) ==
                  kAcceleratedRenderInvocationSuite_GetActiveRendererID * sizeof(void (*)()),
              "slot 0");
static_assert(offsetof(AcceleratedRenderInvocationSuite, OpenRenderer) ==
                  kAcceleratedRenderInvocationSuite_OpenRenderer * sizeof(void (*)()),
              "slot 1");
static_assert(offsetof(AcceleratedRenderInvocationSuite, CloseRenderer) ==
                  kAcceleratedRenderInvocationSuite_CloseRenderer * sizeof(void (*)()),
              "slot 2");
static_assert(offsetof(AcceleratedRenderInvocationSuite, StartRender) ==
                  kAcceleratedRenderInvocationSuite_StartRender * sizeof(void (*)()),
              "slot 3");
static_assert(offsetof(AcceleratedRenderInvocationSuite, CancelRender) ==
                  kAcceleratedRenderInvocationSuite_CancelRender * sizeof(void (*)()),
              "slot 4");
static_assert(offsetof(AcceleratedRenderInvocationSuite, GetRendererName) ==
                  kAcceleratedRenderInvocationSuite_GetRendererName * sizeof(void (*)()),
              "slot 7");

}  // extern "C"
