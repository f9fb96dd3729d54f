// Frame interface of the video-frame library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Kelp/KelpUnknown.h"
#include "zubmediatypes/PixelAspectRatio.h"
#include "zubmediatypes/PixelFormat.h"

namespace VF {

/// Interface identifier of IVideoFrame: {B607423E-E939-42B9-AD55-966079B05E15}.
constexpr zubcore::Guid kVideoFrameInterfaceID{0xB607423E, 0xE939, 0x42B9, 0xAD, 0x55, 0x96,
                                               0x60,       0x79,   0xB0,   0x5E, 0x15};

/// Result of the reserved operations.
constexpr int32_t kVideoFrameNotImplemented = static_cast<int32_t>(0xA00F0002u);

/// A reference-counted frame of pixels. Rows run top to bottom, `GetRowBytes` apart; each
/// pixel takes BytesPerPixel(GetPixelFormat()) bytes. Operations are listed in table order,
/// counting KelpUnknown's five (positions 0-4, the destructor as one entry) first; the
/// position is given with each. Reserved positions answer kVideoFrameNotImplemented.
/// Accessors are safe to call from several threads; writing pixels is the owner's business.
class IVideoFrame : public KelpUnknown {
public:
    /// 5: width in pixels.
    virtual int32_t GetWidth() const = 0;
    /// 6: height in pixels.
    virtual int32_t GetHeight() const = 0;
    /// 7: bytes from the start of one row to the next (at least width * bytes per pixel).
    virtual int32_t GetRowBytes() const = 0;
    /// 8: pixel aspect ratio of the frame.
    virtual zubmediatypes::PixelAspectRatio GetPixelAspectRatio() const = 0;
    /// 9: pixel format.
    virtual zubmediatypes::PixelFormat GetPixelFormat() const = 0;
    /// 10: first byte of the top row, writable (null for a frame without pixels).
    virtual uint8_t* GetPixels() = 0;
    /// 11: first byte of the top row, read-only.
    virtual const uint8_t* GetConstPixels() const = 0;
    /// 12: the field-processing mode (0 = none).
    virtual int32_t GetFieldProcessing() const = 0;
    /// 13: sets the field-processing mode; composers call it with 0 for finished frames.
    virtual void SetFieldProcessing(int32_t mode) = 0;
    /// 14: replaces the pixel aspect ratio.
    virtual void SetPixelAspectRatio(const zubmediatypes::PixelAspectRatio& par) = 0;
    /// 15: bytes per pixel.
    virtual int32_t GetBytesPerPixel() const = 0;
    /// 16: total bytes of pixel storage (rows * row bytes).
    virtual size_t GetBufferSize() const = 0;
    /// 17: replaces the frame's name.
    virtual void SetName(const std::string& name) = 0;
    /// 18-29: reserved.
    virtual int32_t Reserved18() { return kVideoFrameNotImplemented; }
    virtual int32_t Reserved19() { return kVideoFrameNotImplemented; }
    virtual int32_t Reserved20() { return kVideoFrameNotImplemented; }
    virtual int32_t Reserved21() { return kVideoFrameNotImplemented; }
    virtual int32_t Reserved22() { return kVideoFrameNotImplemented; }
    virtual int32_t Reserved23() { return kVideoFrameNotImplemented; }
    virtual int32_t Reserved24() { return kVideoFrameNotImplemented; }
    virtual int32_t Reserved25() { return kVideoFrameNotImplemented; }
    virtual int32_t Reserved26() { return kVideoFrameNotImplemented; }
    virtual int32_t Reserved27() { return kVideoFrameNotImplemented; }
    virtual int32_t Reserved28() { return kVideoFrameNotImplemented; }
    virtual int32_t Reserved29() { return kVideoFrameNotImplemented; }
    /// 30: the frame's name ("" when it has none).
    virtual std::string GetName() const = 0;

protected:
    ~IVideoFrame() override = default;
};

}  // namespace VF
