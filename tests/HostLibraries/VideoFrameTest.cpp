/*
 * Exercises VF frames through their public calls: the geometry and settable properties of a new
 * frame, pixel storage shared between a QPix handle and the frames made from it, and release on
 * several threads. Leaks show up through live-object counts: a test notes the count, lets its
 * references go and compares again. Comparing with the earlier value rather than with zero keeps
 * objects that were alive beforehand out of the result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "MF/MediaFramework.h"
#include "VF/QPixBuffer.h"
#include "VF/VideoFrame.h"
#include "VF/VideoFrameFromQPix.h"

namespace {

using zubmediatypes::PixelAspectRatio;

TEST(VideoFrameTest, NewFrameGeometry) {
    const int64_t liveBefore = VF::LiveVideoFrameCount();
    {
        InterfaceRef<VF::IVideoFrame> frame =
            VF::CreateVideoFrame(33, 7, MF::kPixelFormat_BGRA_4444_8u, "cam");
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->GetWidth(), 33);
        EXPECT_EQ(frame->GetHeight(), 7);
        EXPECT_GE(frame->GetRowBytes(), 33 * 4);
        // Rows are padded to a multiple of 32 bytes: 33 pixels need 132 bytes, so the smallest
        // stride that passes both checks is 160.
        EXPECT_EQ(frame->GetRowBytes() % 32, 0);
        EXPECT_EQ(frame->GetBufferSize(), size_t(frame->GetRowBytes()) * 7);
        EXPECT_EQ(frame->GetBytesPerPixel(), 4);
        EXPECT_EQ(frame->GetPixelFormat(), MF::kPixelFormat_BGRA_4444_8u);
        EXPECT_EQ(frame->GetPixelAspectRatio(), PixelAspectRatio(1, 1));
        EXPECT_EQ(frame->GetName(), "cam");
        EXPECT_EQ(frame->GetFieldProcessing(), 0);
        EXPECT_EQ(frame->GetPixels(), frame->GetConstPixels());
        frame->SetFieldProcessing(2);
        frame->SetPixelAspectRatio(PixelAspectRatio(10, 11));
        frame->SetName("renamed");
        EXPECT_EQ(frame->GetFieldProcessing(), 2);
        EXPECT_EQ(frame->GetPixelAspectRatio(), PixelAspectRatio(10, 11));
        EXPECT_EQ(frame->GetName(), "renamed");
        EXPECT_EQ(frame->Reserved18(), VF::kVideoFrameNotImplemented);

        // Starting from a non-null value shows that the successful query writes the pointer, and
        // the refused one below has to clear it again.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(frame->QueryInterface(VF::kVideoFrameInterfaceID, &out), 0);
        EXPECT_EQ(out, frame.Get());
        EXPECT_EQ(frame->QueryInterface(zubcore::Guid(), &out), kResultInterfaceNotSupported);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(VF::LiveVideoFrameCount(), liveBefore + 1);
    }
    // The inner scope has ended, so dropping the last reference must have destroyed the frame.
    EXPECT_EQ(VF::LiveVideoFrameCount(), liveBefore);
    EXPECT_FALSE(VF::CreateVideoFrame(-1, 7, MF::kPixelFormat_BGRA_4444_8u, ""));
    // A zero size is valid and gives a frame without pixels, unlike a negative size, which gives
    // no frame.
    InterfaceRef<VF::IVideoFrame> empty =
        VF::CreateVideoFrame(0, 0, MF::kPixelFormat_BGRA_4444_8u, "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetPixels(), nullptr);
}

TEST(VideoFrameTest, QPixStorageSurvivesTheHandle) {
    const int64_t handlesBefore = VF::LiveQPixCount();
    QPixHandle handle = VF::CreateQPix(16, 4, MF::kPixelFormat_VUYA_4444_8u_709, "rendered");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(VF::LiveQPixCount(), handlesBefore + 1);
    VF::QPixSetPixelAspectRatio(handle, PixelAspectRatio(4, 3));
    uint8_t* hostPixels = VF::QPixPixels(handle);
    ASSERT_NE(hostPixels, nullptr);
    // The fill runs over whole rows, padding included, because the check below reads back the same
    // range.
    for (int i = 0; i < VF::QPixRowBytes(handle) * 4; ++i)
        hostPixels[i] = uint8_t(i * 7);

    InterfaceRef<VF::IVideoFrame> frame = VF::GetVideoFrameFromQPix(handle);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetConstPixels(), hostPixels);  // shared, not copied
    // The handle goes before the frame is read, so the checks below depend on the frame's own hold
    // on the storage.
    VF::DestroyQPix(handle);
    VF::DestroyQPix(handle);  // a second destroy is ignored
    EXPECT_EQ(VF::LiveQPixCount(), handlesBefore);

    // The storage is still there and intact (AddressSanitizer would flag a freed read).
    EXPECT_EQ(frame->GetWidth(), 16);
    EXPECT_EQ(frame->GetHeight(), 4);
    EXPECT_EQ(frame->GetPixelFormat(), MF::kPixelFormat_VUYA_4444_8u_709);
    EXPECT_EQ(frame->GetPixelAspectRatio(), PixelAspectRatio(4, 3));
    EXPECT_EQ(frame->GetName(), "rendered");
    const uint8_t* pixels = frame->GetConstPixels();
    for (int i = 0; i < frame->GetRowBytes() * 4; ++i)
        ASSERT_EQ(pixels[i], uint8_t(i * 7)) << i;

    // Two frames of one buffer share pixels.
    QPixHandle second = VF::CreateQPix(2, 2, MF::kPixelFormat_BGRA_4444_8u, "");
    InterfaceRef<VF::IVideoFrame> a = VF::GetVideoFrameFromQPix(second);
    InterfaceRef<VF::IVideoFrame> b = VF::GetVideoFrameFromQPix(second);
    VF::DestroyQPix(second);
    // Written through one frame and read through the other after the handle is gone, which a
    // private copy would fail.
    a->GetPixels()[0] = 99;
    EXPECT_EQ(b->GetConstPixels()[0], 99);
    EXPECT_EQ(VF::GetPixelStorage(a), VF::GetPixelStorage(b));

    EXPECT_FALSE(VF::GetVideoFrameFromQPix(nullptr));
    EXPECT_EQ(VF::QPixWidth(nullptr), 0);
    EXPECT_EQ(VF::QPixPixels(nullptr), nullptr);
    EXPECT_EQ(VF::CreateQPix(-1, 1, MF::kPixelFormat_BGRA_4444_8u, ""), nullptr);
}

TEST(VideoFrameTest, FramesReleasedOnOtherThreads) {
    const int64_t before = VF::LiveVideoFrameCount();
    QPixHandle handle = VF::CreateQPix(8, 8, MF::kPixelFormat_BGRA_4444_8u, "");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // This local reference is dropped at the end of the iteration while the thread may be
        // using its own, so one frame is counted from two threads.
        InterfaceRef<VF::IVideoFrame> frame = VF::GetVideoFrameFromQPix(handle);
        // The capture by value gives the thread its own reference; mutable is what lets it reset
        // that captured copy.
        threads.emplace_back([frame]() mutable {
            for (int i = 0; i < 1000; ++i) {
                InterfaceRef<VF::IVideoFrame> copy = frame;
                ASSERT_EQ(copy->GetWidth(), 8);
            }
            frame.Reset();
        });
    }
    // The threads may still be running here, so the frames have to outlive the handle.
    VF::DestroyQPix(handle);
    // The count is steady only once the threads have let go of their frames, so the joins come
    // first.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(VF::LiveVideoFrameCount(), before);
}

}  // namespace
