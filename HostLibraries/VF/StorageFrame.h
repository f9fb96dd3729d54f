// The library's IVideoFrame: a frame over shared PixelStorage.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Kelp/Allocated.h"
#include "VF/IVideoFrame.h"
#include "VF/VideoFrame.h"

namespace VF {

/// Identifier under which a StorageFrame answers QueryInterface with its own address, so the
/// library can recognise its frames: {19BF048E-0777-4C55-A14C-FE60A7667D55}.
constexpr zubcore::Guid kStorageFrameInterfaceID{0x19BF048E, 0x0777, 0x4C55, 0xA1, 0x4C, 0xFE,
                                                 0x60,       0xA7,   0x66,   0x7D, 0x55};

/// A reference-counted frame that keeps its PixelStorage alive; geometry and format come from
/// the storage, name, pixel aspect ratio and field processing are the frame's own.
class StorageFrame final : public IVideoFrame, public Kelp::Allocated<StorageFrame> {
public:
    /// `storage` must not be null. The count starts at 0; the creator takes the first reference.
    StorageFrame(std::shared_ptr<PixelStorage> storage, const zubmediatypes::PixelAspectRatio& par,
                 const std::string& name);

    void AddRef() override;
    void Release() override;
    /// Accepts kVideoFrameInterfaceID and kStorageFrameInterfaceID.
    int32_t QueryInterface(const zubcore::Guid& interfaceID, void** out) override;
    KelpUnknown* GetIdentity() override { return this; }

    int32_t GetWidth() const override { return storage_->width; }
    int32_t GetHeight() const override { return storage_->height; }
    int32_t GetRowBytes() const override { return storage_->rowBytes; }
    zubmediatypes::PixelAspectRatio GetPixelAspectRatio() const override;
    zubmediatypes::PixelFormat GetPixelFormat() const override { return storage_->format; }
    uint8_t* GetPixels() override;
    const uint8_t* GetConstPixels() const override;
    int32_t GetFieldProcessing() const override;
    void SetFieldProcessing(int32_t mode) override;
    void SetPixelAspectRatio(const zubmediatypes::PixelAspectRatio& par) override;
    int32_t GetBytesPerPixel() const override;
    size_t GetBufferSize() const override { return storage_->bytes.size(); }
    void SetName(const std::string& name) override;
    std::string GetName() const override;

    /// The shared storage.
    const std::shared_ptr<PixelStorage>& Storage() const { return storage_; }
    /// Frames alive in the process.
    static int64_t LiveCount();

private:
    ~StorageFrame() override;

    std::atomic<int32_t> count_{0};
    const std::shared_ptr<PixelStorage> storage_;
    std::atomic<uint64_t> pixelAspectRatio_;  // numerator in the high half
    std::atomic<int32_t> fieldProcessing_{0};
    mutable std::mutex nameMutex_;
    std::string name_;
};

}  // namespace VF
