/*
 * Keeps a process-wide table of trace categories with their levels, and one sink that receives the
 * text. The table starts from the environment and can be changed entry by entry or replaced whole;
 * each such change raises a counter. Checking a category and emitting text are separate: emission
 * does not consult the table, so callers check first. One mutex guards the table and the sink
 * pointer, another keeps emitted texts from interleaving.
 */
#include "zubcore/Trace.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zubcore/TraceSinkInternal.h"

namespace zubcore {

namespace {

struct TraceState {
    std::mutex mutex;  // guards `enabled` and `sink`
    std::map<std::string, int, std::less<>> enabled;
    std::shared_ptr<const TraceSink> sink;
    std::atomic<uint32_t> changeCount{0};
    std::recursive_mutex emitMutex;  // keeps texts whole; recursive for sinks that trace

    // Parses without locking, since no other thread can reach the state until its construction
    // ends.
    TraceState() {
        if (const char* setting = std::getenv("KILN_TRACE"))
            Parse(setting, enabled);
    }

    // Reads a comma-separated list of categories with optional levels: "a.b:3, c" sets a.b to 3
    // and c to kTraceLevelAll. A level without a leading number also means kTraceLevelAll, empty
    // names are skipped, and the last duplicate wins.
    static void Parse(const char* text, std::map<std::string, int, std::less<>>& out) {
        const std::string all(text ? text : "");
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(',', start);
            if (end == std::string::npos)
                end = all.size();
            std::string item = all.substr(start, end - start);
            int level = kTraceLevelAll;
            const size_t colon = item.find(':');
            if (colon != std::string::npos) {
                const std::string levelText = item.substr(colon + 1);
                char* parsedEnd = nullptr;
                const long parsed = std::strtol(levelText.c_str(), &parsedEnd, 10);
                if (parsedEnd != levelText.c_str())
                    level = static_cast<int>(parsed);
                item.resize(colon);
            }
            const size_t first = item.find_first_not_of(" \t");
            const size_t last = item.find_last_not_of(" \t");
            if (first != std::string::npos)
                out[item.substr(first, last - first + 1)] = level;
            start = end + 1;
        }
    }
};

// Never destroyed, so that tracing from static destructors stays safe.
TraceState& State() {
    static TraceState* state = new TraceState();
    return *state;
}

// A category set to 3 passes for levels up to 3 and fails for 4.
bool EnabledAt(const std::map<std::string, int, std::less<>>& enabled, const std::string& name,
               int level) {
    const auto it = enabled.find(name);
    return it != enabled.end() && it->second >= level;
}

}  // namespace

// Lets a caller that remembers a TraceEnabled answer notice when to ask again. Replacing the sink
// does not raise it.
uint32_t TraceChangeCount() {
    return State().changeCount.load(std::memory_order_acquire);
}

bool TraceEnabled(const char* category, int level, bool includeParents) {
    if (!category)
        return false;
    TraceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.enabled.empty())
        return false;
    // The wildcard can only enable: if its level is too low, the category's own entry is still
    // tried.
    if (EnabledAt(state.enabled, "*", level))
        return true;
    std::string name(category);
    if (EnabledAt(state.enabled, name, level))
        return true;
    if (!includeParents)
        return false;
    // Walks up the dotted name: "a.b.c" tries "a.b", then "a". A low level on the child does not
    // block a parent: with "a.b:1,a:5", a.b passes at level 3.
    for (size_t dot = name.rfind('.'); dot != std::string::npos; dot = name.rfind('.')) {
        name.resize(dot);
        if (EnabledAt(state.enabled, name, level))
            return true;
    }
    return false;
}

void EnableTrace(const char* category, int level) {
    if (!category || !*category)
        return;
    TraceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.enabled[category] = level;
    // Raised after the table has changed and under the same lock, so whoever sees the new count
    // also finds the new table.
    state.changeCount.fetch_add(1, std::memory_order_acq_rel);
}

// Removes only this entry; the category can stay enabled through "*" or a parent.
void DisableTrace(const char* category) {
    if (!category)
        return;
    TraceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.enabled.erase(std::string(category));
    state.changeCount.fetch_add(1, std::memory_order_acq_rel);
}

// Replaces the whole table, so null or empty text turns every category off. Parsing happens before
// the lock, which then covers just the swap.
void SetTraceFromText(const char* text) {
    std::map<std::string, int, std::less<>> parsed;
    TraceState::Parse(text, parsed);
    TraceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.enabled.swap(parsed);
    state.changeCount.fetch_add(1, std::memory_order_acq_rel);
}

void SetTraceSink(TraceSink sink) {
    // Declared before the lock, so the old sink that the swap leaves here is destroyed after the
    // mutex is released. An empty sink restores standard error.
    std::shared_ptr<const TraceSink> replacement;
    if (sink)
        replacement = std::make_shared<const TraceSink>(std::move(sink));
    TraceState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.sink.swap(replacement);
    // the previous sink is released here, outside no lock it needs
}

void EmitToTraceSink(const char* text) {
    TraceState& state = State();
    // The copy keeps the sink alive if another thread replaces it during the call. The state mutex
    // is released first, so a sink may itself use the trace functions.
    std::shared_ptr<const TraceSink> sink;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        sink = state.sink;
    }
    std::lock_guard<std::recursive_mutex> emitLock(state.emitMutex);
    if (sink) {
        (*sink)(text ? text : "");
    } else if (text) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}

void Trace(const char* text) {
    EmitToTraceSink(text);
}

// Numbers threads from 1 in the order of their first call here; these are not the operating
// system's identifiers.
uint64_t GetCurrentThreadID() {
    static std::atomic<uint64_t> next{1};
    thread_local const uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
    return id;
}

}  // namespace zubcore
