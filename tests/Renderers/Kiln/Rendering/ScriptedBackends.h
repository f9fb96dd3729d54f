// Stand-in host backends whose renders the test drives: starts are recorded and held until
// the test completes them (or completed at once, or on host threads), frame buffers and
// render IDs go through the host's handle accounting, and the accelerated renderer and the
// frame cache answer as the test sets them up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AcceleratedRenderInvocationSuite.h"
#include "QPix.h"
#include "ReferenceHost/Suites/Host.h"
#include "ReferenceHost/Suites/SuiteBackends.h"
#include "VideoSegmentRenderSuite.h"
#include "zubmediatypes/PixelFormat.h"

namespace rendering_test {

/// A host frame buffer of the given size, tracked by `host` and filled with `fill` (the four
/// bytes of every pixel); the QPix backend below gives it back.
QPixHandle MakeTrackedFrame(refhost::Host& host, int32_t width, int32_t height,
                            zubmediatypes::PixelFormat format, const std::string& name,
                            const uint8_t (&fill)[4]);

/// The four bytes every pixel of the frames rendered for host node `nodeID` carries.
void FillFor(uint32_t nodeID, uint8_t (&fill)[4]);

/// One render started through slot 14 or 16.
struct StartedRender {
    int slot = 0;
    int32_t requestRenderID = 0;
    uint32_t nodeID = 0;  ///< the node (slot 14) or the operator's owner (slot 16)
    int32_t reserved32 = -1;
    int32_t operatorPosition = 0;
    int64_t time = 0;
    int64_t segmentTime = 0;
    int64_t frameDuration = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t parNumerator = 0;
    uint32_t parDenominator = 0;
    int64_t reserved64 = -1;
    std::vector<uint32_t> formats;
    int32_t frameWidth = 0;  ///< the descriptor's size, at which the frame is made
    int32_t frameHeight = 0;
    RenderOptionsRecord options{};
    int32_t hostFlag = 0;
    uint32_t renderID = 0;
    HostRenderCompletionFunction completion = nullptr;
    void* context = nullptr;
    bool completed = false;
};

/// How the render backend completes what it starts.
enum class CompletionMode {
    Hold,      ///< until the test calls Complete / CompleteAll
    Inline,    ///< before the start call returns, on the calling thread
    Threaded,  ///< on the backend's own threads, shortly after the start
    Never,     ///< never; the test must still call CompleteAll before the host goes
};

/// Render suite slots 9, 14 and 16.
class ScriptedRenderBackend : public refhost::RenderSuiteBackend {
public:
    explicit ScriptedRenderBackend(CompletionMode mode = CompletionMode::Hold,
                                   int completionThreads = 4);
    ~ScriptedRenderBackend() override;

    /// Status answered by the next starts (negative = refuse).
    std::atomic<int32_t> startStatus{0};
    /// Status (and whether a frame buffer comes along) of automatic completions.
    std::atomic<int32_t> completionStatus{0};
    std::atomic<bool> completionHasFrame{true};
    /// Automatic completions of this host node fail (status 1, no frame); 0 for none.
    std::atomic<uint32_t> failingNodeID{0};

    /// A copy of every start so far, in order.
    std::vector<StartedRender> Starts() const;
    size_t StartCount() const;
    /// Render IDs passed to slot 9, in order.
    std::vector<uint32_t> Cancels() const;

    /// Completes start `index` now, on this thread: with a frame buffer for its node (none
    /// when `withFrame` is false) and `status`.
    void Complete(size_t index, int32_t status = 0, bool withFrame = true);
    /// Completes every start not completed yet; waits for threaded completions to finish.
    void CompleteAll(int32_t status = 0, bool withFrame = true);
    /// Waits until `count` starts have been completed (threaded mode).
    void WaitForCompletions(size_t count);

    int32_t CancelRender(refhost::Host& host, uint32_t renderID) override;
    int32_t StartNodeRender(refhost::Host& host, const refhost::NodeRenderStart& start) override;
    int32_t StartOperatorRender(refhost::Host& host,
                                const refhost::OperatorRenderStart& start) override;

private:
    int32_t Start(refhost::Host& host, StartedRender started, const FrameFormatDescriptor* format,
                  uint32_t* renderID);
    // Delivers start `index` (taken by the caller, so that it completes once).
    void Deliver(size_t index, int32_t status, bool withFrame);
    // Delivers start `index` as the automatic modes do.
    void DeliverAutomatic(size_t index);
    bool Take(size_t index);
    void Worker();

    const CompletionMode mode_;
    refhost::Host* host_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<StartedRender> starts_;
    std::vector<uint32_t> cancels_;
    size_t completedCount_ = 0;
    std::deque<size_t> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

/// The accelerated renderer: its identity, name and refusals as the test sets them; starts
/// are held until the test completes them.
class ScriptedAcceleratedBackend : public refhost::AcceleratedRenderBackend {
public:
    /// Text GetActiveRendererID answers, and its status.
    std::string activeID = "00000000-0000-0000-0000-000000000000";
    int32_t activeIDStatus = 0;
    /// GetRendererName's answer (UTF-16, at most 255 units).
    std::u16string name;
    int32_t openStatus = 0;
    int32_t startStatus = 0;

    struct Start {
        uint32_t handle = 0;
        AcceleratedRenderRecord record{};
        bool completed = false;
    };
    std::vector<Start> Starts() const;
    size_t OpenCount() const;
    size_t CloseCount() const;
    std::vector<std::pair<uint32_t, uint32_t>> Cancels() const;  ///< (handle, render ID)
    std::vector<std::string> OpenedIDs() const;

    /// Calls the adapter of start `index` with `status` and (when `withFrame`) a frame buffer.
    void Complete(size_t index, int32_t status = 0, bool withFrame = true);
    void CompleteAll(int32_t status = 0);

    int32_t GetActiveRendererID(refhost::Host& host, char* rendererID) override;
    int32_t OpenRenderer(refhost::Host& host, const char* pluginID, uint32_t requestRenderID,
                         int32_t reservedOne, uint32_t* handle) override;
    int32_t CloseRenderer(refhost::Host& host, uint32_t handle) override;
    int32_t StartRender(refhost::Host& host, uint32_t handle,
                        AcceleratedRenderRecord* record) override;
    int32_t CancelRender(refhost::Host& host, uint32_t handle, uint32_t renderID) override;
    int32_t GetRendererName(refhost::Host& host, const char* rendererID, char16_t* out) override;

private:
    mutable std::mutex mutex_;
    refhost::Host* host_ = nullptr;
    std::vector<Start> starts_;
    std::vector<std::string> openedIDs_;
    std::vector<std::pair<uint32_t, uint32_t>> cancels_;
    size_t opens_ = 0;
    size_t closes_ = 0;
};

/// QPix slot 0: ends buffers made by MakeTrackedFrame, reporting unknown ones.
class TrackingQPixBackend : public refhost::QPixBackend {
public:
    int32_t Dispose(refhost::Host& host, QPixHandle frame) override;
};

/// QPix cache slot 5: answers a fresh buffer for the frame-key texts the test put in.
class ScriptedCacheBackend : public refhost::QPixCacheBackend {
public:
    /// Makes the cache hold the frame of `keyText` (36 characters), filled with `fill`.
    void Hold(const std::string& keyText, const uint8_t (&fill)[4]);
    size_t LookupCount() const { return lookups_.load(); }
    int32_t FindFrame(refhost::Host& host, const char* frameKeyText, QPixHandle* frame) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<uint8_t>> held_;
    std::atomic<size_t> lookups_{0};
};

/// The four backends, installed on `host` together; the pointers stay owned by the host.
struct ScriptedBackends {
    ScriptedRenderBackend* render = nullptr;
    ScriptedAcceleratedBackend* accelerated = nullptr;
    TrackingQPixBackend* qpix = nullptr;
    ScriptedCacheBackend* cache = nullptr;
};
ScriptedBackends InstallScriptedBackends(refhost::Host& host,
                                         CompletionMode mode = CompletionMode::Hold);

}  // namespace rendering_test
