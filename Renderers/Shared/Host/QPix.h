// Host frame buffers, as the QPix suites pass them.
#pragma once

extern "C" {
/// Opaque host frame buffer; the handle is a pointer to it (null = no frame).
struct QPixFrameBuffer;
typedef QPixFrameBuffer* QPixHandle;
}
