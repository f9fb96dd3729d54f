/*
 * Keeps a render node's list of inputs, passes render operations on to them, and works out the key
 * under which the node's frames are filed. Initialize supplies the video node that both time
 * mapping and key computation start from. The forwarding operations share one loop, Forward, and
 * differ in whether a failing input ends it. GetFrameKey first looks for a key remembered in the
 * frame store; otherwise it maps the segment time, asks the host for a hash and remembers the key
 * made from it. Exceptions in forwarding and key computation are turned into failure values before
 * they reach the caller.
 */
#include "RenderNodes/RenderNodeBase.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include <boost/pointer_cast.hpp>

#include "FrameStore.h"
#include "RenderNodes/BoundaryGuard.h"
#include "RenderNodes/RenderNodeImpl.h"
#include "VideoModel/VideoNode.h"
#include "VideoModel/VideoNodeBuilder.h"
#include "HostRender/VideoSegmentRenderSuiteCalls.h"
#include "zubcore/MixHash.h"
#include "zubcore/RecursiveMutex.h"

using zubcore::Guid;

namespace {

// Shared by every render node: owning media is looked up rarely, so one lock serves all.
zubcore::RecursiveMutex& OwningMediaMutex() {
    // A function-local static is built on first use, so the lock is ready even for a call made
    // during static initialisation.
    static zubcore::RecursiveMutex mutex;
    return mutex;
}

// The key of a host-rendered subtree: the host's text hashed under a name of its own, so
// that a subtree and a plain node standing for the same host node file their frames apart.
Guid SubtreeFrameKey(const char (&hostText)[kRenderHashBufferSize]) {
    // The 17 characters of the name are mixed in without their terminating zero, then the whole
    // text buffer. The byte count is raised by hand before each mix; changing the name, the order
    // or the lengths changes every subtree key.
    static const char kName[] = "SubtreeRenderNode";
    constexpr uint32_t kNameLength = sizeof(kName) - 1;
    zubcore::MixHash hash;
    hash.word = 0;
    hash.word2 = 0;
    hash.byteCount = kNameLength;
    zubcore::MixHash::MixInData(hash, kName, kNameLength);
    hash.byteCount += kRenderHashBufferSize;
    zubcore::MixHash::MixInData(hash, hostText, kRenderHashBufferSize);

    uint8_t b[16];
    std::memcpy(b, &hash, sizeof(b));
    Guid key;
    std::memcpy(&key.data1, b + 0, 4);
    std::memcpy(&key.data2, b + 6, 2);
    std::memcpy(&key.data3, b + 4, 2);
    // Reorders the bytes so that, on a little-endian machine, the key's text reads as the four
    // 32-bit hash words in turn. A second word of 0xAABBCCDD gives data2 0xAABB and data3 0xCCDD;
    // the last two words are byte-reversed here.
    const uint8_t tail[8] = {b[11], b[10], b[9], b[8], b[15], b[14], b[13], b[12]};
    std::memcpy(key.data4, tail, 8);
    return key;
}

}  // namespace

RenderNodeBase::RenderNodeBase() = default;
RenderNodeBase::~RenderNodeBase() = default;

// Offers this object under two interface identifiers. A subclass with a further interface has to
// override this, as ComputeFrameKey recognises a host-rendered subtree by such an answer.
int32_t RenderNodeBase::QueryInterface(const Guid& interfaceID, void** out) {
    return AcceptInterfaces<&kRenderNodeBaseInterfaceID, &kRenderNodeInterfaceID>(
        static_cast<KelpUnknown*>(this), interfaceID, out);
}

void RenderNodeBase::SetInput(uint64_t index, const InterfaceRef<IRenderNode>& input) {
    if (index >= inputs_.size()) {
        // Checked before the cast and the addition below, so neither can lose bits or wrap.
        if (index >= kMaxInputCount)
            throw std::length_error("vector<T> too long");
        const size_t needed = static_cast<size_t>(index) + 1;
        if (needed > inputs_.capacity()) {
            // Grow by half the capacity, or to what is needed when that is more. A failed
            // allocation throws before the current inputs are touched.
            const size_t capacity = inputs_.capacity();
            // With a capacity of 4, index 4 needs 5 entries and reserves 6, while index 9 needs 10
            // and reserves exactly 10. The comparison keeps the growth from passing
            // kMaxInputCount.
            size_t grown = capacity <= kMaxInputCount - capacity / 2 ? capacity + capacity / 2
                                                                     : kMaxInputCount;
            const size_t wanted = grown < needed ? needed : grown;
            // Below the limit, a list the library cannot hold is memory that cannot be had.
            if (wanted > inputs_.max_size())
                throw std::bad_alloc();
            inputs_.reserve(wanted);
        }
        // Setting an index beyond the end leaves empty entries in between, which Forward skips.
        inputs_.resize(needed);
    }
    // Copy-assignment takes the new reference before it lets the old one go, so setting the
    // same input again cannot destroy it.
    inputs_[static_cast<size_t>(index)] = input;
}

// Calls op on the inputs in index order. With stopOnFailure, results 0, -1 end the loop at the
// second input and -1 is returned; without it, results are ignored and the answer is 0. A node
// without inputs also answers 0.
template <class Op>
int32_t RenderNodeBase::Forward(bool stopOnFailure, Op op) {
    for (size_t i = 0; i < inputs_.size(); ++i) {
        // Held for the call, so the input outlives it whatever happens to the entry.
        InterfaceRef<IRenderNode> input = inputs_[i];
        if (!input)
            continue;
        const int32_t result = op(*input);
        if (stopOnFailure && result < 0)
            return result;
    }
    return 0;
}

// The first input to refuse ends the round; requests already made to earlier inputs are not
// cancelled here.
int32_t RenderNodeBase::RequestFrame(InterfaceRef<IRenderNode>* requester,
                                     const RenderRequest& request,
                                     const boost::shared_ptr<FrameStore>& store) {
    return GuardedStatus([&] {
        return Forward(true,
                       [&](IRenderNode& in) { return in.RequestFrame(requester, request, store); });
    });
}

// An input that fails to cancel does not keep the later ones from being asked, and its status is
// not reported.
int32_t RenderNodeBase::CancelFrame(InterfaceRef<IRenderNode>* requester,
                                    const RenderRequest& request,
                                    const boost::shared_ptr<FrameStore>& store) {
    return GuardedStatus([&] {
        return Forward(false,
                       [&](IRenderNode& in) { return in.CancelFrame(requester, request, store); });
    });
}

int32_t RenderNodeBase::QueryFrame(InterfaceRef<IRenderNode>* requester,
                                   const RenderRequest& request, void* value, bool flag,
                                   void* pointer) {
    return GuardedStatus([&] {
        return Forward(true, [&](IRenderNode& in) {
            return in.QueryFrame(requester, request, value, flag, pointer);
        });
    });
}

// The flag reference is left untouched. A null videoNode is accepted: times then pass through
// unmapped and the frame key is all zero.
int32_t RenderNodeBase::Initialize(const boost::shared_ptr<VideoNode>& videoNode,
                                   const RenderRequirements& requirements, bool&) {
    requirements_ = requirements;
    videoNode_ = videoNode;
    return 0;
}

// Each input receives the same frameOut, so a later input can replace the frame an earlier one put
// there.
int32_t RenderNodeBase::PrepareEffect(InterfaceRef<IRenderNode>* requester,
                                      const RenderRequest& request,
                                      const boost::shared_ptr<FrameStore>& store, bool flag,
                                      InterfaceRef<VF::IVideoFrame>* frameOut) {
    return GuardedStatus([&] {
        return Forward(true, [&](IRenderNode& in) {
            return in.PrepareEffect(requester, request, store, flag, frameOut);
        });
    });
}

int32_t RenderNodeBase::Notify(void* value1, void* value2, void* value3, void* value4) {
    return GuardedStatus([&] {
        return Forward(true,
                       [&](IRenderNode& in) { return in.Notify(value1, value2, value3, value4); });
    });
}

// A hint is best effort: failure statuses are dropped and the remaining inputs still get it.
int32_t RenderNodeBase::HintFrame(InterfaceRef<IRenderNode>* requester,
                                  const RenderRequest& request, void* value, int32_t hint) {
    return GuardedStatus([&] {
        return Forward(
            false, [&](IRenderNode& in) { return in.HintFrame(requester, request, value, hint); });
    });
}

int32_t RenderNodeBase::FetchCachedFrame(InterfaceRef<IRenderNode>* requester,
                                         const RenderRequest& request,
                                         const boost::shared_ptr<FrameStore>& store,
                                         const boost::shared_ptr<FrameStore>& sourceStore) {
    return GuardedStatus([&] {
        return Forward(true, [&](IRenderNode& in) {
            return in.FetchCachedFrame(requester, request, store, sourceStore);
        });
    });
}

InterfaceRef<IRenderNode> RenderNodeBase::GetInput(uint64_t index) const {
    if (index >= inputs_.size())
        return InterfaceRef<IRenderNode>();
    return inputs_[static_cast<size_t>(index)];
}

boost::shared_ptr<VideoNode> RenderNodeBase::GetOwningMedia() {
    zubcore::RecursiveMutexLock lock(OwningMediaMutex(), "RenderNodeBase::GetOwningMedia");
    // Only a media node that was found is kept; while there is no parent, each call looks again.
    // The returned pointer is copied before the lock is released.
    if (!owningMedia_ && videoNode_) {
        boost::shared_ptr<VideoNode> parent = videoNode_->GetParent();
        if (parent)
            owningMedia_ = AcquireInputMedia(parent);
    }
    return owningMedia_;
}

// Maps through the node's own video node, except that an effect asked with effectPath false maps
// through its owning media. ComputeFrameKey passes true for effects, so they keep their own
// mapping there.
int64_t RenderNodeBase::MapRequestTime(int64_t time, bool effectPath) {
    boost::shared_ptr<VideoNode> ref = videoNode_;
    if (!ref || (!effectPath && ref->GetKind() == VideoNodeKind::Effect)) {
        boost::shared_ptr<VideoNode> media = GetOwningMedia();
        if (media) {
            bool heldByClip = false;
            // If the media's parent is a clip with a frame hold, the effect node stays the
            // reference instead of the media.
            if (ref) {
                auto clip = boost::dynamic_pointer_cast<VideoClipNode>(media->GetParent());
                heldByClip = clip && clip->HasFrameHold();
            }
            if (!heldByClip)
                ref = media;
        }
    }
    // With neither a video node nor media, the time comes back unchanged.
    return ref ? ref->MapSegmentTime(time, !effectPath) : time;
}

// A missing video node, an effect without an owner, a refused hash and an exception all give the
// same zero key, so a caller cannot tell them apart.
Guid RenderNodeBase::GetFrameKey(const RenderRequest& request,
                                 const boost::shared_ptr<FrameStore>& store) {
    // A key that could not be worked out is the all-zero one, which is never remembered.
    return GuardedCall(Guid(), [&] { return ComputeFrameKey(request, store); });
}

Guid RenderNodeBase::ComputeFrameKey(const RenderRequest& request,
                                     const boost::shared_ptr<FrameStore>& store) {
    const KelpUnknown* identity = GetIdentity();
    Guid key;
    // The lookup takes only the node's identity and the request time; a remembered key is returned
    // without asking the host. Without a store, each call asks the host.
    if (store && store->FindFrameKey(identity, request.time, &key))
        return key;

    // Has to stay in scope until the hash call returns, because args.format points into it.
    RenderFrameFormat format(request);
    // Zero-filled because SubtreeFrameKey hashes the whole buffer, including bytes the host may
    // leave unwritten.
    char hostText[kRenderHashBufferSize] = {};
    SegmentHashArgs args;
    args.requestRenderID = request.renderID;
    args.time = request.time;
    args.frameDuration = request.frameDuration;
    // Wrapping, so that absurd host edges give a defined (if useless) size.
    args.width = static_cast<int32_t>(static_cast<uint32_t>(request.renderRect[2]) -
                                      static_cast<uint32_t>(request.renderRect[0]));
    // This size comes from renderRect, whereas the one in the format descriptor comes from
    // frameRect; the two can differ.
    args.height = static_cast<int32_t>(static_cast<uint32_t>(request.renderRect[3]) -
                                       static_cast<uint32_t>(request.renderRect[1]));
    args.parNumerator = request.pixelAspectRatio.GetNumerator();
    args.parDenominator = request.pixelAspectRatio.GetDenominator();
    args.format = format.Get();
    args.hostFlag = request.hostFlag;

    int32_t status;
    // Effects must be tested first, since the plain branch below accepts any video node.
    if (auto effect = boost::dynamic_pointer_cast<VideoEffectNode>(videoNode_)) {
        // An operator is named by its owner; without one there is nothing the host could hash.
        boost::shared_ptr<VideoNode> owner = effect->GetParent();
        if (!owner)
            return Guid();
        // The operator at index 0 is passed to the host as position 1, together with its owner's
        // node ID.
        args.segmentTime = MapRequestTime(request.segmentTime, true);
        status =
            HashSegmentOperator(owner->GetNodeID(), effect->GetOperatorIndex() + 1, args, hostText);
    } else if (videoNode_) {
        args.segmentTime = MapRequestTime(request.segmentTime, false);
        status = HashSegmentNode(videoNode_->GetNodeID(), args, hostText);
    } else {
        return Guid();
    }
    if (status < 0)
        return Guid();

    void* subtree = nullptr;
    // The pointer serves only as a yes or no. A plain node's key is the host text itself read as a
    // GUID, without the terminating zero.
    if (QueryInterface(kHostRenderSubtreeInterfaceID, &subtree) == 0 && subtree)
        key = SubtreeFrameKey(hostText);
    else
        key = Guid::StringToGUID(hostText, kRenderHashBufferSize - 1);

    // Reached only after the host accepted the hash, so a refused one is asked for again next
    // time.
    if (store)
        store->StoreFrameKey(identity, request.time, key);
    return key;
}
