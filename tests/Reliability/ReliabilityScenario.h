// A demo-like sequence and one pass over everything the plug-in offers the host, for the
// reliability tests: the plug-in is libKiln.so loaded through the stand-in host's loader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Plugin/PluginLibrary.h"
#include "ReferenceHost/Sequence/SequenceModel.h"
#include "RenderRequest.h"
#include "RenderSystem.h"
#include "VF/IVideoFrame.h"
#include "zubmediatypes/TickTime.h"

namespace reliability {

/// The top-level timeline of DemoLikeModel().
constexpr int kTimeline = 1;
/// The nested timeline it plays.
constexpr int kNestedTimeline = 2;
/// Frame duration of both timelines (24 fps).
constexpr int64_t kFrame = zubmediatypes::kFrameDuration24;

/// Timeline 1, 64x36: [0, 4f) a clip, [4f, 8f) a clip with an effect, a gap [8f, 10f),
/// [10f, 14f) a transition, [14f, 18f) a clip of the nested timeline 2 (two clips),
/// [18f, 22f) a multicam of a program and two cameras, [22f, 24f) a clip of offline media.
std::shared_ptr<const refhost::SequenceModel> DemoLikeModel();

/// A 64x36 BGRA request of the sequence's frame at `time` (render ID 1, description asked).
RenderRequest MakeRequest(int64_t time);

/// FNV-1a over the visible bytes of every row of a four-byte-per-pixel frame.
uint64_t Digest(const InterfaceRef<VF::IVideoFrame>& frame);

/// libKiln.so, loaded once per process.
const refhost::PluginLibrary& Plugin();

/// A new render system for kTimeline without predecessor; `alternateAcquire` makes it list
/// segments through segment-suite slots 23 and 24 instead of 22.
boost::shared_ptr<RenderSystem> CreateSystem(bool alternateAcquire = false);

/// One pass over what the render system tells: an update, the sequence format and hash, every
/// segment record from time 0 to the end, one rendered frame of every segment (with a digest
/// of its pixels), a started and cancelled render, and the render system's name. The text has
/// one line per item, so that two passes compare as texts. Statuses outside those the
/// operations define are appended to *problems. The withdrawn render is held at `host` until
/// the cancel, so that whether it delivers a frame (and the calls that follow from it) does
/// not depend on timing: it ends at the cancel when the cancel reaches the host, and is
/// released afterwards when it does not.
std::string Observe(RenderSystem& system, refhost::Host& host, std::vector<std::string>* problems);

/// Waits until the host has completed every render it started; false after 20 s.
bool WaitForHostRenders(refhost::Host& host);

}  // namespace reliability
