/*
 * Answers each prepare call with success and ignores its arguments, so the caller's frame
 * reference stays untouched.
 */
#include "Kiln/BlackVideoSourceNode.h"

namespace Kiln {

int32_t BlackVideoSourceNode::PrepareEffect(InterfaceRef<IRenderNode>*, const RenderRequest&,
                                            const boost::shared_ptr<FrameStore>&, bool,
                                            InterfaceRef<VF::IVideoFrame>*) {
    return 0;
}

}  // namespace Kiln
