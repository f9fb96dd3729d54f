// Turns host segments and host nodes into VideoNode objects, one step of the walk at a time.
// Every host node ID obtained here is owned by a VideoNodeIDOwner from the moment it arrives.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "VideoModel/VideoNode.h"
#include "VideoModel/VideoSegmentList.h"

/// The root node of segment `index` of a valid list, with time offset 0; empty when the host
/// gives no node (or the list is not valid).
boost::shared_ptr<VideoNode> AcquireSegmentRootNode(const VideoSegmentList& list, int32_t index);

/// Input `inputIndex` of the host node `ownerNodeID`, its time offset being the owner's plus
/// the one the host reports for the input; empty when the host has no such input.
boost::shared_ptr<VideoNode> AcquireInputNode(uint32_t timelineID, uint32_t ownerNodeID,
                                              int32_t inputIndex, int64_t ownerTimeOffset);

/// Operator `operatorIndex` of the host node `ownerNodeID`, living in the owner's time; empty
/// when the host has no such operator.
boost::shared_ptr<VideoNode> AcquireOperatorNode(uint32_t timelineID, uint32_t ownerNodeID,
                                                 int32_t operatorIndex, int64_t ownerTimeOffset);

/// Operator `operatorIndex` of `owner` when it is an effect (adjustment effects included), with
/// its operator index set and `owner` as its parent; otherwise empty (the node is released).
boost::shared_ptr<VideoEffectNode> AcquireOperatorEffect(const boost::shared_ptr<VideoNode>& owner,
                                                         int32_t operatorIndex);

/// Input 0 of `owner` when it is media (or preview media), with `owner` as its parent;
/// otherwise empty.
boost::shared_ptr<VideoMediaNode> AcquireInputMedia(const boost::shared_ptr<VideoNode>& owner);

/// The node object for a host node ID, of the class its type name selects; empty for ID 0.
/// A node the host cannot describe becomes a base VideoNode (Unknown, flags 0) owning the ID.
boost::shared_ptr<VideoNode> CreateVideoNode(uint32_t timelineID, uint32_t nodeID,
                                             int64_t timeOffset);

/// Takes ownership of `nodeID` and asks the host for its type and flags. Empty for ID 0
/// (kind and flags untouched); kind Unknown (flags untouched) when the host has no answer.
boost::shared_ptr<VideoNodeIDOwner> QueryNodeInfo(uint32_t nodeID, VideoNodeKind& kind,
                                                  int32_t& flags);

/// The kind whose host type name equals `typeName` exactly (case-sensitive), else Unknown.
/// Reads at most `bufferSize` characters, so a name without a terminating NUL is safe.
VideoNodeKind ParseVideoNodeKind(const char* typeName, size_t bufferSize);
