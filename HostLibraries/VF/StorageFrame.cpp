/*
 * Implements a reference-counted video frame over shared pixel storage. The frame holds one share
 * of the storage, and the Release that drops the last reference deletes the frame and lets that
 * share go. Aspect ratio and field mode are atomics and the name has its own mutex, so these can
 * be changed while other threads read them; the pixels have no such guard here.
 */
#include "VF/StorageFrame.h"

namespace VF {

namespace {
std::atomic<int64_t> gLiveFrames{0};

// Puts both halves of the ratio in one word, so that a single atomic load never mixes an old
// numerator with a new denominator. For example, 10:11 becomes 10 * 2^32 + 11.
uint64_t Pack(const zubmediatypes::PixelAspectRatio& par) {
    return static_cast<uint64_t>(par.GetNumerator()) << 32 | par.GetDenominator();
}
}  // namespace

StorageFrame::StorageFrame(std::shared_ptr<PixelStorage> storage,
                           const zubmediatypes::PixelAspectRatio& par, const std::string& name)
    : storage_(std::move(storage)), pixelAspectRatio_(Pack(par)), name_(name) {
    gLiveFrames.fetch_add(1, std::memory_order_relaxed);
}

StorageFrame::~StorageFrame() {
    gLiveFrames.fetch_sub(1, std::memory_order_relaxed);
}

void StorageFrame::AddRef() {
    count_.fetch_add(1, std::memory_order_relaxed);
}

void StorageFrame::Release() {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // The acquire-release order makes other threads' earlier writes to the frame visible before it
    // is deleted.
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

int32_t StorageFrame::QueryInterface(const zubcore::Guid& interfaceID, void** out) {
    if (interfaceID == kVideoFrameInterfaceID) {
        *out = static_cast<IVideoFrame*>(this);
        return 0;
    }
    if (interfaceID == kStorageFrameInterfaceID) {
        *out = this;
        return 0;
    }
    *out = nullptr;
    return kResultInterfaceNotSupported;
}

zubmediatypes::PixelAspectRatio StorageFrame::GetPixelAspectRatio() const {
    const uint64_t packed = pixelAspectRatio_.load(std::memory_order_relaxed);
    return zubmediatypes::PixelAspectRatio(static_cast<uint32_t>(packed >> 32),
                                           static_cast<uint32_t>(packed));
}

uint8_t* StorageFrame::GetPixels() {
    return storage_->bytes.empty() ? nullptr : storage_->bytes.data();
}

const uint8_t* StorageFrame::GetConstPixels() const {
    return storage_->bytes.empty() ? nullptr : storage_->bytes.data();
}

int32_t StorageFrame::GetFieldProcessing() const {
    return fieldProcessing_.load(std::memory_order_relaxed);
}

void StorageFrame::SetFieldProcessing(int32_t mode) {
    fieldProcessing_.store(mode, std::memory_order_relaxed);
}

void StorageFrame::SetPixelAspectRatio(const zubmediatypes::PixelAspectRatio& par) {
    pixelAspectRatio_.store(Pack(par), std::memory_order_relaxed);
}

int32_t StorageFrame::GetBytesPerPixel() const {
    return zubmediatypes::BytesPerPixel(storage_->format);
}

void StorageFrame::SetName(const std::string& name) {
    std::lock_guard<std::mutex> lock(nameMutex_);
    name_ = name;
}

std::string StorageFrame::GetName() const {
    // Held until the returned copy is made, so SetName cannot change the string midway.
    std::lock_guard<std::mutex> lock(nameMutex_);
    return name_;
}

int64_t StorageFrame::LiveCount() {
    return gLiveFrames.load(std::memory_order_relaxed);
}

}  // namespace VF
