// kiln-bench-report OUT.md RESULT.json...: writes the benchmark tables from the JSON output
// of the kiln-bench-* programs (Google Benchmark's --benchmark_out), with each goal and
// whether the figure meets it. Every figure is the median of its runs (repetitions of the
// benchmark, or runs of a program), shown with the smallest and largest run; a goal is judged
// on the median, and a goal that some runs meet and others miss is said to straddle its
// line. A figure that is missing is written "missing" and its goal as not met.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

std::vector<json> gRuns;  // every run of every file (no aggregates)
json gContext;

// A figure over its runs.
struct Stat {
    std::vector<double> runs;
    bool Missing() const { return runs.empty(); }
    double Median() const {
        std::vector<double> v = runs;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
    double Min() const { return *std::min_element(runs.begin(), runs.end()); }
    double Max() const { return *std::max_element(runs.begin(), runs.end()); }
};

bool NameMatches(const std::string& n, const std::string& name) {
    return n == name || (n.size() > name.size() && n.compare(0, name.size(), name) == 0 &&
                         n[name.size()] == '/');
}

// The counter of every run whose name is `name` or begins with `name` followed by '/'.
Stat Value(const std::string& name, const std::string& counter) {
    Stat stat;
    for (const json& run : gRuns) {
        if (NameMatches(run.value("name", ""), name) && run.contains(counter) &&
            (*run.find(counter)).is_number())
            stat.runs.push_back((*run.find(counter)).get<double>());
    }
    return stat;
}

Stat Scaled(Stat v, double factor) {
    for (double& x : v.runs)
        x *= factor;
    return v;
}

// a / b run by run when both have the same runs, else of the medians.
Stat Ratio(const Stat& a, const Stat& b, double bFactor = 1) {
    Stat r;
    if (a.Missing() || b.Missing())
        return r;
    if (a.runs.size() == b.runs.size()) {
        for (size_t i = 0; i < a.runs.size(); ++i)
            r.runs.push_back(a.runs[i] / (b.runs[i] * bFactor));
    } else {
        r.runs.push_back(a.Median() / (b.Median() * bFactor));
    }
    return r;
}

std::string Fixed(double v, int digits) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << v;
    return text.str();
}

// About three significant digits.
std::string Sig(double v) {
    const double a = std::fabs(v);
    if (a > 0 && a < 0.001) {
        std::ostringstream text;
        text << std::scientific << std::setprecision(2) << v;
        return text.str();
    }
    int digits = a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : a >= 0.1 ? 3 : 4;
    return Fixed(v, digits);
}

// The median, with the spread of the runs when there are several.
std::string Cell(const Stat& v) {
    if (v.Missing())
        return "missing";
    if (v.runs.size() == 1 || v.Min() == v.Max())
        return Sig(v.Median()) +
               (v.runs.size() > 1 ? " (" + std::to_string(v.runs.size()) + " runs)" : "");
    return Sig(v.Median()) + " (" + Sig(v.Min()) + "–" + Sig(v.Max()) + ")";
}

enum class Bound { AtMost, AtLeast, Below, Equal };

bool Meets(double v, Bound bound, double goal) {
    switch (bound) {
        case Bound::AtMost:
            return v <= goal;
        case Bound::AtLeast:
            return v >= goal;
        case Bound::Below:
            return v < goal;
        case Bound::Equal:
            return v == goal;
    }
    return false;
}

std::string Met(const Stat& v, Bound bound, double goal) {
    if (v.Missing())
        return "NOT met (missing)";
    const bool ok = Meets(v.Median(), bound, goal);
    size_t meeting = 0;
    for (double x : v.runs)
        meeting += Meets(x, bound, goal) ? 1 : 0;
    std::string verdict = ok ? "met" : "**NOT met**";
    if (meeting != 0 && meeting != v.runs.size())
        verdict += " (straddles: " + std::to_string(meeting) + " of " +
                   std::to_string(v.runs.size()) + " runs meet it)";
    return verdict;
}

std::string Goal(Bound bound, const std::string& goal) {
    switch (bound) {
        case Bound::AtMost:
            return "≤ " + goal;
        case Bound::AtLeast:
            return "≥ " + goal;
        case Bound::Below:
            return "< " + goal;
        case Bound::Equal:
            return "= " + goal;
    }
    return goal;
}

// Every judged goal, for the summary at the top.
struct Judged {
    std::string section, figure, measured, goal, verdict;
};
std::vector<Judged> gJudged;
std::string gSection;

std::string Judge(const std::string& figure, const Stat& v, Bound bound, double goal,
                  const std::string& goalText) {
    const std::string verdict = Met(v, bound, goal);
    gJudged.push_back({gSection, figure, Cell(v), Goal(bound, goalText), verdict});
    return verdict;
}

class Table {
public:
    explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
    void Row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    void Write(std::ostream& out) const {
        auto line = [&out](const std::vector<std::string>& cells) {
            out << '|';
            for (const std::string& c : cells)
                out << ' ' << c << " |";
            out << '\n';
        };
        line(header_);
        out << '|';
        for (size_t i = 0; i < header_.size(); ++i)
            out << "---|";
        out << '\n';
        for (const auto& row : rows_)
            line(row);
        out << '\n';
    }

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

// A goal row: figure, measured, goal, met.
void GoalRow(Table& table, const std::string& figure, const Stat& v, Bound bound, double goal,
             const std::string& goalText) {
    table.Row({figure, Cell(v), Goal(bound, goalText), Judge(figure, v, bound, goal, goalText)});
}
void InfoRow(Table& table, const std::string& figure, const Stat& v) {
    table.Row({figure, Cell(v), "—", "—"});
}

int Cores() {
    return gContext.value("num_cpus", 0);
}

std::string AllName() {
    return std::to_string(Cores());
}

void WriteMachine(std::ostream& out) {
    out << "## Machine\n\n";
    Table t({"item", "value"});
    t.Row({"cores (hardware threads)", std::to_string(Cores())});
    t.Row({"date", gContext.value("date", "?")});
    std::string load = "?";
    if (gContext.contains("load_avg") && gContext["load_avg"].is_array()) {
        load.clear();
        for (const json& l : gContext["load_avg"])
            load += (load.empty() ? "" : ", ") + Fixed(l.get<double>(), 2);
    }
    t.Row({"load average when the first program started (1, 5, 15 min)", load});
    t.Row({"free cores when play started (idle over one second; the largest play thread count)",
           Cell(Value("BM_Play/1920", "threads_top"))});
    t.Row({"runs per figure (repetitions of each benchmark)",
           std::to_string(Value("BM_ColdBuild/1000", "segments").runs.size())});
    t.Row({"Google Benchmark library build", gContext.value("library_build_type", "?")});
    t.Write(out);
}

void WriteUpdates(std::ostream& out) {
    gSection = "1. Updates";
    out << "## 1. Updates\n\n"
           "Cold build: a new render system's first update over a typical sequence (a repeating "
           "pattern of 50: 24 plain clips, 9 clips with an effect, 10 transitions, 5 half-second "
           "gaps, 1 nested sequence of 3 clips, 1 multicam of 4 cameras; segments of one "
           "second, each clip a host node of its own). A nested sequence that plays at the "
           "sequence's size and rate is flattened: its own segments are stored in its place, "
           "so it enters no tree cache and every update that reads the list reads it again.\n\n";
    Table sizes({"segments", "cold build (ms)", "per segment (µs)"});
    for (const char* n : {"100", "1000", "10000", "100000"}) {
        const std::string name = std::string("BM_ColdBuild/") + n;
        const Stat per = Value(name, "ns_per_segment");
        sizes.Row({n, Cell(Scaled(per, std::stod(n) * 1e-6)), Cell(Scaled(per, 1e-3))});
    }
    sizes.Write(out);

    out << "The bare walk of the host's list is the floor of an update that has to read it: "
           "acquire the list, read its hash and count, read every segment's times and hash text "
           "and parse the text into a GUID, release; nothing else, through the same tables the "
           "plug-in is given, in the same iterations as the update.\n\n";
    const std::string changed = "BM_OneSegmentChanged/10000";
    Table goals({"figure", "measured", "goal", "met"});
    GoalRow(goals,
            "cold build, per-segment time at 100 000 over that at 1 000 (interleaved builds)",
            Value("BM_ColdBuildScaling", "x_1k"), Bound::AtMost, 1.5, "1.5");
    InfoRow(goals, "… per segment at 1 000 (µs)",
            Scaled(Value("BM_ColdBuildScaling", "ns_per_segment_1k"), 1e-3));
    InfoRow(goals, "… per segment at 100 000 (µs)",
            Scaled(Value("BM_ColdBuildScaling", "ns_per_segment_100k"), 1e-3));
    GoalRow(goals, "update with the list hash unchanged (10 000 segments): host calls",
            Value("BM_UnchangedUpdate/10000", "host_calls"), Bound::Equal, 3, "3");
    InfoRow(goals, "… its time (µs)", Value("BM_UnchangedUpdate/10000", "update_us"));
    InfoRow(goals, "… its time over a cold build's", Value("BM_UnchangedUpdate/10000", "x_cold"));
    GoalRow(goals, "one segment changed out of 10 000: time over the bare walk of the list",
            Value(changed, "x_walk"), Bound::AtMost, 2.5, "2.5");
    InfoRow(goals, "… its time (ms)", Value(changed, "changed_ms"));
    InfoRow(goals, "… the bare walk's time (ms)", Value(changed, "walk_ms"));
    GoalRow(goals, "one segment changed out of 10 000: time over a cold build's",
            Value(changed, "x_cold"), Bound::AtMost, 0.05, "0.05");
    InfoRow(goals, "… host calls", Value(changed, "host_calls"));
    InfoRow(goals, "… root nodes acquired (segment-suite slot 7)",
            Value(changed, "roots_acquired"));
    InfoRow(goals, "… the stand-in host's share of its time", Value(changed, "host_share"));
    GoalRow(goals,
            "new render system with the previous one as predecessor (10 000 segments): trees "
            "rebuilt (segments whose root node it did not take over)",
            Value("BM_PredecessorHandover/10000", "trees_rebuilt"), Bound::Equal, 0, "0");
    const Stat coldRoots = Value("BM_PredecessorHandover/10000", "cold_roots_acquired");
    InfoRow(goals,
            "… root nodes it acquired (a cold build acquires " +
                (coldRoots.Missing() ? std::string("?") : Fixed(coldRoots.Median(), 0)) + ")",
            Value("BM_PredecessorHandover/10000", "roots_acquired"));
    InfoRow(goals, "… its time over a cold build's",
            Value("BM_PredecessorHandover/10000", "x_cold"));
    InfoRow(goals, "cold build of 10 000: the stand-in host's share of its time",
            Value("BM_ColdBuildHostShare/10000", "host_share"));
    InfoRow(goals, "… host calls per segment",
            Value("BM_ColdBuildHostShare/10000", "host_calls_per_segment"));
    InfoRow(goals, "… with the host's call log on (its default) over off",
            Value("BM_ColdBuildHostShare/10000", "x_log"));
    goals.Write(out);
}

void WriteQueries(std::ostream& out) {
    gSection = "2. Queries";
    out << "## 2. Queries\n\n"
           "GetSegmentInfo per lookup and per thread, all threads looking up at once; the "
           "stores cycle through 1 000 trees. Random: a fresh uniformly random frame of the "
           "whole store for every lookup; sequential: consecutive frames, as a player asks for "
           "them. The floor is a plain sorted array of records of the same size searched the "
           "same way (the first starts of runs of 32, then one run), copying the record out "
           "without a lock or a reference count, timed in the same iterations with the same "
           "times. The store's own 1 000 000 over 1 000 ratio is shown beside the floor's: the "
           "floor's says what the machine's caches alone make of the larger store, which is why "
           "the store is judged against the floor and not against its own small size.\n\n";
    Table t({"threads", "times", "1 000: store (ns)", "1 000: floor (ns)", "1 000 000: store (ns)",
             "1 000 000: floor (ns)", "1 000 000: store over floor", "goal", "met",
             "store 1 000 000 over 1 000", "floor 1 000 000 over 1 000"});
    for (const std::string& threads : {std::string("1"), std::string("4"), AllName()}) {
        const std::string name = "BM_SegmentLookup/real_time/threads:" + threads;
        for (const std::string& walk : {std::string(""), std::string("_seq")}) {
            const Stat ratio = Value(name, "x_floor_1m" + walk);
            const bool judged = walk.empty();
            const std::string figure = "fresh random lookups at 1 000 000 segments, " + threads +
                                       " thread(s): store over the same-shape floor";
            t.Row({threads, walk.empty() ? "random" : "sequential",
                   Cell(Value(name, "ns_1k" + walk)), Cell(Value(name, "floor_ns_1k" + walk)),
                   Cell(Value(name, "ns_1m" + walk)), Cell(Value(name, "floor_ns_1m" + walk)),
                   Cell(ratio), judged ? Goal(Bound::AtMost, "1.3") : "—",
                   judged ? Judge(figure, ratio, Bound::AtMost, 1.3, "1.3") : "—",
                   judged ? Cell(Value(name, "x_1k")) : "—",
                   judged ? Cell(Value(name, "floor_x_1k")) : "—"});
        }
    }
    t.Write(out);
    out << "Lookups per second of all threads together on the 1 000-segment store, fresh random "
           "times, every count in the same iterations; threads are started and waiting before "
           "the clock starts.\n\n";
    Table r({"threads", "lookups per second, all threads (millions)", "over one thread", "goal",
             "met"});
    const std::string name = "BM_LookupThroughput";
    for (const std::string& n : {std::string("1"), std::string("4"), std::string("all")}) {
        const Stat x = Value(name, "x_" + n);
        const std::string label = n == "all" ? AllName() + " (all)" : n;
        const double goal = n == "4" ? 3 : 8;
        const bool judged = n != "1";
        r.Row({label, Cell(Scaled(Value(name, "rate_" + n), 1e-6)), Cell(x),
               judged ? Goal(Bound::AtLeast, Fixed(goal, 0)) : "—",
               judged ? Judge("lookup throughput at 1 000 segments, " + label +
                                  " threads over one thread",
                              x, Bound::AtLeast, goal, Fixed(goal, 0))
                      : "—"});
    }
    r.Write(out);
}

void WriteFrameKeys(std::ostream& out) {
    gSection = "3. Frame keys";
    out << "## 3. Frame keys and the frame store\n\n"
           "GetFrameKey of a matching clip's root, 1 000 request times.\n\n";
    Table k({"figure", "measured", "goal", "met"});
    InfoRow(k, "computed (ns per call)", Value("BM_GetFrameKey", "computed_ns"));
    InfoRow(k, "remembered (ns per call)", Value("BM_GetFrameKey", "remembered_ns"));
    InfoRow(k, "computed over remembered", Value("BM_GetFrameKey", "x_remembered"));
    GoalRow(k, "host hash calls (render-suite slot 15) per computed key",
            Value("BM_GetFrameKey", "host_hashes_computed"), Bound::Equal, 1, "1");
    GoalRow(k, "host hash calls per remembered key",
            Value("BM_GetFrameKey", "host_hashes_remembered"), Bound::Equal, 0, "0");
    InfoRow(k, "the stand-in host's share of a computed key",
            Value("BM_GetFrameKey", "host_share"));
    k.Write(out);
    out << "FrameStore operations on one store shared by all threads, per operation and per "
           "thread. Lookup: FindFrameKey and FindFrame of a filed frame. Filing a new frame: "
           "StoreFrameKey, FindPendingRender, AddPendingRender, StoreFrame, FindFrame.\n\n";
    Table s({"threads", "lookup (ns/op)", "filing (ns/op)"});
    for (const std::string& threads : {std::string("1"), std::string("4"), AllName()}) {
        s.Row({threads,
               Cell(Value("BM_FrameStoreLookup/real_time/threads:" + threads, "ns_per_op")),
               Cell(Value("BM_FrameStoreFile/real_time/threads:" + threads, "ns_per_op"))});
    }
    s.Write(out);
}

void WriteRendering(std::ostream& out) {
    gSection = "4. Rendering";
    out << "## 4. Rendering through the plug-in\n\n"
           "RenderFrame of one 1920x1080 frame into a new frame store. Host work: the time the "
           "stand-in host spent in suite calls and, for renders, from the start call until it "
           "entered the completion (union of the intervals, each less the clock read that "
           "bounds it). Frames the proxy times and frames it does not alternate: the host's "
           "time is taken from the first, the wall time from the second, so the proxy's own "
           "clock reads and locks (shown as \"proxy\") are in neither the host's share nor the "
           "plug-in's. The plug-in's own cost is the wall time less the host's.\n\n";
    Table t({"segment", "host", "wall (µs)", "host (µs)", "plug-in (µs)", "plug-in / host",
             "proxy (µs, not counted)", "host renders per frame", "failed"});
    const char* segments[] = {"matching clip", "multicam of 4 cameras",
                              "host-rendered (clip with effect)"};
    const char* hosts[] = {"answers from its frame cache", "renders at once on its threads"};
    for (int host = 0; host < 2; ++host) {
        for (int segment = 0; segment < 3; ++segment) {
            const std::string name =
                "BM_RenderFrame/" + std::to_string(segment) + "/" + std::to_string(host);
            const Stat failed = Value(name, "failed");
            t.Row({segments[segment], hosts[host], Cell(Value(name, "wall_us")),
                   Cell(Value(name, "host_us")), Cell(Value(name, "plugin_us")),
                   Cell(Value(name, "x_host")), Cell(Value(name, "proxy_us")),
                   Cell(Value(name, "renders")),
                   failed.Missing() ? "missing" : Fixed(failed.Max(), 0)});
        }
    }
    t.Write(out);
    const Stat yuv = Value("BM_RenderFrame/1/1", "cameras_601");
    out << "The multicam's camera renders the host delivered in BT.601 Y'CbCr (the plug-in asks "
           "for its cameras with the request's BGRA format list): "
        << (yuv.Missing() ? std::string("missing") : Fixed(yuv.Median() * 100, 0) + "%")
        << " of them; the composition converts them into its BT.709 grid (section 6).\n\n";

    out << "Play of the matching clip: as many player threads as host render threads, each "
           "frame into its own store, no two frames sharing work, at least 200 frames per "
           "thread at 1920x1080; the threads are started and waiting before the clock starts. "
           "The counts are 1, 2, 4 and the cores that were idle when play started (never more "
           "than the machine has). Beside each count, in the same iteration: the host's drawing "
           "alone, the same renders (the start call the plug-in makes for a frame, captured "
           "from it) started straight on the host by as many threads, each waiting for its "
           "completion and disposing of the buffer. Plug-in CPU: the player threads' CPU time "
           "per frame (the plug-in's code, and the host calls it makes on those threads).\n\n";
    Table p({"frame", "threads", "frames per second", "host alone (fps)", "over the host alone",
             "goal", "met", "plug-in CPU per frame (µs)", "over 1 thread", "goal", "met",
             "scaling (fps / (threads × fps at 1))"});
    for (const std::string& size : {std::string("1920"), std::string("160")}) {
        const std::string name = "BM_Play/" + size;
        const std::string frame = size == "1920" ? "1920x1080" : "160x90";
        for (const std::string& n :
             {std::string("1"), std::string("2"), std::string("4"), std::string("top")}) {
            const Stat fps = Value(name, "fps_" + n);
            if (fps.Missing())
                continue;
            const Stat topHere = Value(name, "threads_top");
            const std::string label =
                n == "top"
                    ? (topHere.Missing() ? "?" : Fixed(topHere.Median(), 0)) + " (free cores)"
                    : n;
            const bool judged = size == "1920";
            const Stat x = Value(name, "x_host_" + n);
            const Stat cpu = Value(name, "x_cpu_" + n);
            p.Row({frame, label, Cell(fps), Cell(Value(name, "host_fps_" + n)), Cell(x),
                   judged ? Goal(Bound::AtLeast, "0.9") : "—",
                   judged ? Judge("play " + frame + " at " + label +
                                      " threads: fps over the host's drawing alone",
                                  x, Bound::AtLeast, 0.9, "0.9")
                          : "—",
                   Cell(Value(name, "cpu_us_" + n)), n == "1" ? "1" : Cell(cpu),
                   judged && n != "1" ? Goal(Bound::AtMost, "1.5") : "—",
                   judged && n != "1"
                       ? Judge("play " + frame + " at " + label +
                                   " threads: plug-in CPU per frame over one thread's",
                               cpu, Bound::AtMost, 1.5, "1.5")
                       : "—",
                   Cell(Value(name, "scaling_" + n))});
        }
    }
    p.Write(out);
    out << "`kiln-host play` over its built-in demo sequence (through the exported entry points "
           "of libKiln.so, the program's own host settings; frames of the demo may share work), "
           "as the program reports it (`--json`), with as many host render threads as player "
           "threads (the program's default, and what its report says it used):\n\n";
    Table k({"player threads", "host render threads", "frames per second", "scaling"});
    const Stat one = Value("kiln-host-play/threads:1", "fps");
    for (const std::string& n : {std::string("1"), std::string("2"), std::string("4"), AllName()}) {
        const Stat fps = Value("kiln-host-play/threads:" + n, "fps");
        k.Row({n, Cell(Value("kiln-host-play/threads:" + n, "hostThreads")), Cell(fps),
               Cell(Ratio(fps, one, std::stod(n)))});
    }
    k.Write(out);
}

void WriteWaiting(std::ostream& out) {
    gSection = "5. Waiting";
    out << "## 5. Waiting\n\n"
           "Delay from the host's delivery of a render (the moment the proxy hands it to the "
           "plug-in's completion) to PrepareEffect returning the frame to the thread waiting "
           "for it (matching clip, 1920x1080, 200 samples per run). The floor, in turn with "
           "each sample: a bare condition-variable wake of the same shape (a helper thread "
           "sleeps 2 ms, reads the clock, sets a flag under a mutex and notifies; the waiter "
           "reads the clock when it wakes). The blind poll is the same renders found by "
           "sleeping 50 ms between looks.\n\n";
    Table t({"figure", "measured", "goal", "met"});
    GoalRow(t, "frame-delivery wake median over the bare condition-variable wake's",
            Value("BM_WaitDelay", "x_cv"), Bound::AtMost, 1.5, "1.5");
    GoalRow(t, "median (µs)", Value("BM_WaitDelay", "median_us"), Bound::Below, 100, "100 µs");
    GoalRow(t, "99th percentile (µs)", Value("BM_WaitDelay", "p99_us"), Bound::Below, 1000,
            "1 000 µs");
    InfoRow(t, "largest (µs)", Value("BM_WaitDelay", "max_us"));
    InfoRow(t, "bare condition-variable wake: median (µs)", Value("BM_WaitDelay", "cv_median_us"));
    InfoRow(t, "bare condition-variable wake: 99th percentile (µs)",
            Value("BM_WaitDelay", "cv_p99_us"));
    InfoRow(t, "blind 50 ms poll: median (µs)", Value("BM_WaitDelay", "blind_median_us"));
    InfoRow(t, "blind median over the plug-in's median", Value("BM_WaitDelay", "x_blind"));
    InfoRow(t, "samples (plug-in, per run)", Value("BM_WaitDelay", "samples"));
    t.Write(out);
}

void WriteMulticam(std::ostream& out) {
    gSection = "6. Multicam";
    out << "## 6. Multicam composition\n\n"
           "VF::RenderMulticam of one frame, single-threaded, per output pixel, beside two "
           "floors measured in the same iterations (the three in an order that rotates, so that "
           "each sees the caches the others leave as often). Row copy: the output written once "
           "by row copies of its cells (reads only a cell's worth of each camera). Traffic: "
           "every byte of every camera read once and the output written once, cell by cell. "
           "Cameras are half size from three inputs up; the grid is BT.709 Y'CbCr from 720 "
           "lines (height x downsample factor) up. Camera format \"601\" is the plug-in's path "
           "for a BGRA request (section 4: the host delivers the cameras in BT.601 Y'CbCr), "
           "which converts every pixel; \"grid's own\" needs no conversion.\n\n";
    Table t({"cameras", "output", "camera format", "camera bytes (MB)", "composition (ns/px)",
             "row copy (ns/px)", "traffic (ns/px)", "over row copy", "over traffic", "goal",
             "met"});
    struct Case {
        int cameras, width, height, format;
    };
    const Case cases[] = {{4, 1920, 1080, 0}, {4, 3840, 2160, 0},  {9, 1920, 1080, 0},
                          {9, 3840, 2160, 0}, {16, 1920, 1080, 0}, {16, 3840, 2160, 0},
                          {4, 1920, 1080, 1}, {9, 1920, 1080, 1},  {16, 1920, 1080, 1},
                          {4, 1920, 1080, 2}};
    const char* formats[] = {"grid's own (709)", "601 (plug-in's path)", "BGRA"};
    for (const Case& c : cases) {
        const std::string name = "BM_RenderMulticam/cams:" + std::to_string(c.cameras) +
                                 "/w:" + std::to_string(c.width) +
                                 "/h:" + std::to_string(c.height) +
                                 "/format:" + std::to_string(c.format);
        const std::string output = std::to_string(c.width) + "x" + std::to_string(c.height);
        const Stat xCopy = Value(name, "x_copy");
        const Stat xTraffic = Value(name, "x_traffic");
        std::string goal = "—", met = "—";
        const std::string figure = "multicam " + std::to_string(c.cameras) + " cameras " + output +
                                   ", cameras " + formats[c.format];
        if (c.format == 0 && c.cameras == 4 && c.height == 1080) {
            goal = "row copy " + Goal(Bound::AtMost, "1.2");
            met = Judge(figure + ": over the row-copy floor", xCopy, Bound::AtMost, 1.2, "1.2");
        } else if (c.format == 0 && c.cameras >= 9) {
            goal = "traffic " + Goal(Bound::AtMost, "1.5");
            met = Judge(figure + ": over the traffic floor", xTraffic, Bound::AtMost, 1.5, "1.5");
        } else if (c.format == 1) {
            goal = "traffic " + Goal(Bound::AtMost, "2.5");
            met = Judge(figure + ": over the traffic floor", xTraffic, Bound::AtMost, 2.5, "2.5");
        }
        t.Row({std::to_string(c.cameras), output, formats[c.format],
               Cell(Scaled(Value(name, "camera_bytes"), 1e-6)), Cell(Value(name, "ns_px")),
               Cell(Value(name, "copy_ns_px")), Cell(Value(name, "traffic_ns_px")), Cell(xCopy),
               Cell(xTraffic), goal, met});
    }
    t.Write(out);
}

void WriteMemory(std::ostream& out) {
    gSection = "7. Memory";
    out << "## 7. Memory\n\n"
           "A cold build of 100 000 typical segments, in a process of its own (one process per "
           "run). Both figures include the stand-in host's handle entries for the node IDs the "
           "trees hold.\n\n";
    Table t({"figure", "measured", "goal", "met"});
    InfoRow(t, "peak resident memory above the resident set before the update (MiB)",
            Value("BM_UpdateMemory/100000", "peak_MiB"));
    InfoRow(t, "heap kept per stored segment (bytes)",
            Value("BM_UpdateMemory/100000", "heap_bytes_per_segment"));
    InfoRow(t, "resident memory kept per stored segment (bytes)",
            Value("BM_UpdateMemory/100000", "rss_bytes_per_segment"));
    t.Write(out);
}

void WriteGoals(std::ostream& out) {
    out << "## Goals\n\n"
           "Every judged goal of the sections below, on the median of its runs (smallest and "
           "largest run in brackets).\n\n";
    Table t({"section", "figure", "measured", "goal", "met"});
    std::vector<std::string> missed;
    for (const Judged& j : gJudged) {
        t.Row({j.section, j.figure, j.measured, j.goal, j.verdict});
        if (j.verdict.rfind("met", 0) != 0)
            missed.push_back(j.figure);
    }
    t.Write(out);
    if (missed.empty()) {
        out << "Every goal is met.\n\n";
    } else {
        out << "Missed (" << missed.size() << " of " << gJudged.size() << "):\n\n";
        for (const std::string& m : missed)
            out << "- " << m << "\n";
        out << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: kiln-bench-report OUT.md RESULT.json...\n";
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i]);
        if (!in) {
            std::cerr << "kiln-bench-report: cannot read " << argv[i] << "\n";
            return 1;
        }
        // Google Benchmark writes a counter that is not a number (the spread of a figure
        // whose mean is 0) as a bare NaN or Infinity, which JSON has no word for.
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        const std::string clean =
            std::regex_replace(text, std::regex(R"(:\s*-?(NaN|nan|Infinity|inf)\b)"), ": null");
        json document;
        try {
            document = json::parse(clean);
        } catch (const json::exception& e) {
            std::cerr << "kiln-bench-report: " << argv[i] << ": " << e.what() << "\n";
            return 1;
        }
        if (gContext.is_null() && document.contains("context"))
            gContext = document["context"];
        for (const json& run : document.value("benchmarks", json::array())) {
            if (run.value("run_type", "iteration") == "iteration")
                gRuns.push_back(run);
        }
    }
    std::ostringstream sections;
    WriteUpdates(sections);
    WriteQueries(sections);
    WriteFrameKeys(sections);
    WriteRendering(sections);
    WriteWaiting(sections);
    WriteMulticam(sections);
    WriteMemory(sections);

    // Sections other scripts write into the file (each between "<!-- NAME..." and
    // "<!-- /NAME -->") are kept, in their order.
    std::string kept;
    {
        std::ifstream previous(argv[1]);
        const std::string text((std::istreambuf_iterator<char>(previous)),
                               std::istreambuf_iterator<char>());
        size_t at = 0;
        while ((at = text.find("<!-- ", at)) != std::string::npos) {
            size_t nameEnd = at + 5;
            while (nameEnd < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[nameEnd])) ||
                    text[nameEnd] == '-' || text[nameEnd] == '_'))
                ++nameEnd;
            const std::string name = text.substr(at + 5, nameEnd - at - 5);
            const std::string end = "<!-- /" + name + " -->";
            const size_t to = name.empty() ? std::string::npos : text.find(end, nameEnd);
            if (to == std::string::npos) {
                at = nameEnd;
                continue;
            }
            kept += text.substr(at, to + end.size() - at) + "\n\n";
            at = to + end.size();
        }
    }
    std::ofstream out(argv[1]);
    out << "# Benchmark results\n\n"
           "Written by `bench/run` (do not edit by hand). The plug-in is driven in-process "
           "through `kiln_static` (`Kiln::MakeSoftwareRenderSystem`, `Kiln::SuiteRegistry`) on "
           "the stand-in host, with the host's call log off and a timing proxy between the two "
           "(bench/HostShare.h) that tells the host's share from the plug-in's. Every ratio is "
           "taken from figures of the same iterations of one benchmark, because the machines "
           "are shared and noisy, and every figure is the median of several runs, shown with "
           "the smallest and largest (min–max). Build: the `default` preset's settings "
           "(RelWithDebInfo) with benchmarks on.\n\n";
    WriteMachine(out);
    WriteGoals(out);
    out << sections.str();
    out << kept;
    return out ? 0 : 1;
}
