// Starts the installed plug-in with a host that offers no suites, creates a render system
// without a sequence, checks its answers and stops it again. Exits non-zero at the first
// answer that is not the expected one.
#include <cstdio>
#include <sstream>
#include <string>

#include <boost/shared_ptr.hpp>

#include "FrameStore.h"
#include "KilnEntryPoints.h"
#include "MF/MediaFramework.h"
#include "RenderSystem.h"
#include "SPBasicSuite.h"
#include "zubcore/Guid.h"

namespace {

int gAcquires = 0;

int32_t RefuseSuite(const char*, int32_t, const void** suite) {
    ++gAcquires;
    if (suite != nullptr)
        *suite = nullptr;
    return -2;
}

int32_t ReleaseSuite(const char*, int32_t) {
    return 0;
}

int Fail(const char* what) {
    std::fprintf(stderr, "kiln-consumer: %s\n", what);
    return 1;
}

}  // namespace

int main() {
    // The host libraries are usable on their own.
    const char text[] = "0C7E7E0A-53D1-4BD6-9C1B-1A2B3C4D5E6F";
    std::ostringstream round;
    round << zubcore::Guid::StringToGUID(text, sizeof text - 1);
    if (round.str() != text)
        return Fail("Guid text does not round-trip");
    if (MF::FourCC("bgra") != 0x61726762u)
        return Fail("FourCC byte order");

    SPBasicSuite basic{&RefuseSuite, &ReleaseSuite};
    Kiln::Initialize(&basic);
    int result = 0;
    {
        boost::shared_ptr<RenderSystem> system =
            Kiln::CreateRenderSystem(0, false, "", 0, boost::shared_ptr<RenderSystem>());
        if (!system)
            return Fail("no render system");
        SegmentInfo info;
        if (system->GetSegmentInfo(0, info, false) != 11)
            result = Fail("a segment without sequence");
        int32_t rect[4];
        zubmediatypes::PixelAspectRatio par;
        int64_t duration = 0;
        int32_t field = 0;
        if (system->GetSequenceFormat(rect, par, duration, field) != 99) {
            result = Fail("a sequence format without sequence");
        }
        // An empty node renders nothing; the description still names the render system.
        const boost::shared_ptr<FrameStore> store(new FrameStore());
        InterfaceRef<VF::IVideoFrame> frame;
        std::string description = "abc";
        RenderRequest request;
        if (system->RenderFrame(InterfaceRef<IRenderNode>(), request, store, &frame, nullptr,
                                &description, 0, 0, 0, 0) != 0 ||
            frame || description != "Software Render System\n\nabc") {
            result = Fail("RenderFrame of an empty node");
        }
    }
    Kiln::Terminate();
    if (gAcquires == 0)
        result = Fail("the plug-in never asked the host for a suite");
    if (result == 0)
        std::printf("kiln-consumer: the installed plug-in answers as expected\n");
    return result;
}
