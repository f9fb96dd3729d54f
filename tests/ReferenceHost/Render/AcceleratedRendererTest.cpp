// The stand-in host's accelerated renderer: none active by default; once made active, its
// name, handles, renders of the fixed test picture, cancels, and the calls made to refuse.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "HostResults.h"
#include "RenderTestSupport.h"
#include "VF/QPixBuffer.h"
#include "zubcore/UTF.h"

namespace refhost {
namespace {

using MF::FourCC;

const char kRendererID[] = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
const char kRendererIDUpper[] = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
const char16_t kRendererName[] = u"Kiln Test \u00C9clair \u2713";

class AcceleratedRendererTest : public RenderTest {
protected:
    void Activate() { renderer->SetAcceleratedRenderer(kRendererID, kRendererName); }

    uint32_t Open() {
        uint32_t handle = 0;
        EXPECT_EQ(ar->OpenRenderer(kRendererIDUpper, 4, 1, &handle), 0);
        EXPECT_NE(handle, 0u);
        return handle;
    }

    AcceleratedRenderRecord Record(Delivery* d) {
        AcceleratedRenderRecord record;
        std::memset(&record, 0, sizeof record);
        record.time = 7 * kFrame;
        record.width = 64;
        record.height = 36;
        record.parNumerator = 1;
        record.parDenominator = 1;
        record.pixelFormat = static_cast<int32_t>(FourCC("bgra"));
        record.completion = RecordAcceleratedDelivery;
        record.completionContext = d;
        return record;
    }
};

TEST_F(AcceleratedRendererTest, NoneIsActiveByDefault) {
    char id[37];
    std::memset(id, 'x', sizeof id);
    EXPECT_EQ(ar->GetActiveRendererID(id), 0);
    EXPECT_STREQ(id, "00000000-0000-0000-0000-000000000000");
    char16_t name[kRendererNameLength] = {u'x'};
    EXPECT_NE(ar->GetRendererName(id, name), 0);
    EXPECT_EQ(name[0], 0);
    uint32_t handle = 5;
    EXPECT_LT(ar->OpenRenderer(id, 4, 1, &handle), 0);
    EXPECT_EQ(host->Handles().LiveCount(HandleKind::RendererHandle), 0u);
}

TEST_F(AcceleratedRendererTest, AnActiveRendererNamesItselfAndRendersItsTestPicture) {
    Activate();
    char id[37] = {};
    EXPECT_EQ(ar->GetActiveRendererID(id), 0);
    EXPECT_STREQ(id, kRendererIDUpper);
    char16_t name[kRendererNameLength] = {};
    EXPECT_EQ(ar->GetRendererName(id, name), 0);
    EXPECT_EQ(zubcore::UTF16to8(name), zubcore::UTF16to8(kRendererName));
    uint32_t wrong = 0;
    EXPECT_LT(ar->OpenRenderer("00000000-0000-0000-0000-000000000001", 4, 1, &wrong), 0);

    const uint32_t handle = Open();
    Delivery d;
    AcceleratedRenderRecord record = Record(&d);
    ASSERT_EQ(ar->StartRender(handle, &record), 0);
    const uint32_t renderID = record.renderID;
    EXPECT_NE(renderID, 0u);
    ASSERT_TRUE(renderer->WaitForCompletions(1, kWait));
    EXPECT_EQ(d.calls.load(), 1);
    EXPECT_EQ(d.status, 0);
    EXPECT_NE(d.thread, std::this_thread::get_id());
    ASSERT_NE(d.frame, nullptr);

    Picture expected;
    expected.bytes.resize(64 * 36 * 4);
    ASSERT_TRUE(DrawPicture(AcceleratedPictureContent(kRendererName, 7 * kFrame), 64, 36,
                            FourCC("bgra"), expected.bytes.data(), 64 * 4));
    EXPECT_TRUE(PictureOf(d.frame).bytes == expected.bytes);
    EXPECT_EQ(AcceleratedPictureContent(kRendererName, 7 * kFrame).title, "Kiln Test ?clair ?");
    EXPECT_EQ(AcceleratedPictureContent(kRendererName, 7 * kFrame).detail,
              "T " + std::to_string(7 * kFrame));
    EXPECT_EQ(qpix->Dispose(d.frame), 0);
    EXPECT_EQ(ar->CloseRenderer(handle), 0);
    EXPECT_EQ(host->Handles().LiveCount(HandleKind::RendererHandle), 0u);
    EXPECT_EQ(renderer->FrameCache().Count(), 0u) << "accelerated renders name no node to file";
}

TEST_F(AcceleratedRendererTest, RenderIDsShareOneSpaceAndSlot9CancelsEither) {
    Activate();
    renderer->HoldRenders();
    const uint32_t handle = Open();
    Delivery accelerated, node, viaSlot4;
    AcceleratedRenderRecord record = Record(&accelerated);
    ASSERT_EQ(ar->StartRender(handle, &record), 0);
    AcceleratedRenderRecord second = Record(&viaSlot4);
    ASSERT_EQ(ar->StartRender(handle, &second), 0);
    RenderArgs a;
    a.node = Clip();
    uint32_t nodeRender = 0;
    ASSERT_EQ(Start(a, &node, &nodeRender), 0);
    EXPECT_NE(nodeRender, uint32_t{record.renderID});
    EXPECT_NE(nodeRender, uint32_t{second.renderID});

    EXPECT_EQ(suites->rs->CancelRender(record.renderID), 0);
    EXPECT_EQ(ar->CancelRender(handle, second.renderID), 0);
    ASSERT_TRUE(renderer->WaitForCompletions(2, kWait));
    for (Delivery* d : {&accelerated, &viaSlot4}) {
        EXPECT_EQ(d->calls.load(), 1);
        EXPECT_EQ(d->status, kRenderCancelled);
        EXPECT_EQ(d->frame, nullptr);
    }
    EXPECT_EQ(node.calls.load(), 0) << "still held";
    renderer->ReleaseHeldRenders();
    ASSERT_TRUE(renderer->WaitIdle(kWait));
    EXPECT_EQ(qpix->Dispose(node.frame), 0);
    EXPECT_EQ(ar->CloseRenderer(handle), 0);
}

TEST_F(AcceleratedRendererTest, EachCallCanBeMadeToRefuse) {
    Activate();
    // Open: no handle.
    renderer->RefuseAccelerated(AcceleratedCall::Open, -21);
    uint32_t handle = 9;
    EXPECT_EQ(ar->OpenRenderer(kRendererIDUpper, 4, 1, &handle), -21);
    EXPECT_EQ(host->Handles().LiveCount(HandleKind::RendererHandle), 0u);
    renderer->ClearRenderControls();

    // Start: nothing starts, the record keeps render ID 0.
    handle = Open();
    renderer->RefuseAccelerated(AcceleratedCall::Start, -22);
    Delivery refused;
    AcceleratedRenderRecord record = Record(&refused);
    EXPECT_EQ(ar->StartRender(handle, &record), -22);
    EXPECT_EQ(uint32_t{record.renderID}, 0u);
    EXPECT_EQ(renderer->Counters().started, 0u);

    // Cancel: the render goes on.
    renderer->ClearRenderControls();
    renderer->HoldRenders();
    renderer->RefuseAccelerated(AcceleratedCall::Cancel, -23);
    Delivery held;
    record = Record(&held);
    ASSERT_EQ(ar->StartRender(handle, &record), 0);
    EXPECT_EQ(ar->CancelRender(handle, record.renderID), -23);
    EXPECT_EQ(renderer->Counters().cancelled, 0u);
    renderer->ReleaseHeldRenders();
    ASSERT_TRUE(renderer->WaitIdle(kWait));
    EXPECT_EQ(held.status, 0);
    EXPECT_EQ(qpix->Dispose(held.frame), 0);

    // Close: answers the refusal, yet the handle is closed.
    renderer->RefuseAccelerated(AcceleratedCall::Close, -24);
    EXPECT_EQ(ar->CloseRenderer(handle), -24);
    EXPECT_EQ(host->Handles().LiveCount(HandleKind::RendererHandle), 0u);
    EXPECT_EQ(refused.calls.load(), 0);
}

TEST_F(AcceleratedRendererTest, UnknownHandlesAreHandleFaults) {
    Activate();
    Delivery d;
    AcceleratedRenderRecord record = Record(&d);
    EXPECT_EQ(ar->StartRender(42, &record), kBadHandle);
    EXPECT_EQ(ar->CancelRender(42, 1), kBadHandle);
    EXPECT_EQ(ar->CloseRenderer(42), kBadHandle);
    const uint32_t handle = Open();
    EXPECT_EQ(ar->CloseRenderer(handle), 0);
    EXPECT_EQ(ar->CloseRenderer(handle), kBadHandle);
    record.pixelFormat = static_cast<int32_t>(FourCC("r210"));
    const uint32_t other = Open();
    EXPECT_EQ(ar->StartRender(other, &record), kResultFailure) << "a format the host cannot draw";
    EXPECT_EQ(ar->CloseRenderer(other), 0);
    EXPECT_EQ(d.calls.load(), 0);
    ReleaseAll();
    const std::vector<std::string> problems = host->HandleProblems();
    EXPECT_EQ(problems.size(), 4u);
    for (const std::string& p : problems)
        EXPECT_NE(p.find("renderer handle"), std::string::npos) << p;
    host->ResetAccounting();
}

}  // namespace
}  // namespace refhost
