// kiln-bench-report OUT.md RESULT.json...: writes the benchmark tables from the JSON output
// of the kiln-bench-* programs (Google Benchmark's --benchmark_out), with each goal and
// whether the figure meets it. A figure that is missing is written "missing" and its goal as
// not met.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

std::vector<json> gRuns;  // every benchmark entry of every file
json gContext;

// The entry whose name is `name` or begins with `name` followed by '/'.
const json* Find(const std::string& name) {
    for (const json& run : gRuns) {
        const std::string n = run.value("name", "");
        if (n == name || (n.size() > name.size() && n.compare(0, name.size(), name) == 0 &&
                          n[name.size()] == '/'))
            return &run;
    }
    return nullptr;
}

std::optional<double> Value(const std::string& name, const std::string& counter) {
    const json* run = Find(name);
    if (run == nullptr || !run->contains(counter) || !(*run)[counter].is_number())
        return std::nullopt;
    return (*run)[counter].get<double>();
}

std::optional<double> Scaled(std::optional<double> v, double factor) {
    if (!v)
        return std::nullopt;
    return *v * factor;
}

std::string Fixed(std::optional<double> v, int digits) {
    if (!v)
        return "missing";
    std::ostringstream text;
    text << std::fixed << std::setprecision(digits) << *v;
    return text.str();
}

// About three significant digits.
std::string Sig(std::optional<double> v) {
    if (!v)
        return "missing";
    const double a = std::fabs(*v);
    if (a > 0 && a < 0.001) {
        std::ostringstream text;
        text << std::scientific << std::setprecision(2) << *v;
        return text.str();
    }
    int digits = a >= 100 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : a >= 0.1 ? 3 : 4;
    return Fixed(v, digits);
}

enum class Bound { AtMost, AtLeast, Below, Equal };

std::string Met(std::optional<double> v, Bound bound, double goal) {
    if (!v)
        return "NOT met (missing)";
    bool ok = false;
    switch (bound) {
        case Bound::AtMost:
            ok = *v <= goal;
            break;
        case Bound::AtLeast:
            ok = *v >= goal;
            break;
        case Bound::Below:
            ok = *v < goal;
            break;
        case Bound::Equal:
            ok = *v == goal;
            break;
    }
    return ok ? "met" : "**NOT met**";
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
void GoalRow(Table& table, const std::string& figure, std::optional<double> v, Bound bound,
             double goal, const std::string& goalText) {
    table.Row({figure, Sig(v), Goal(bound, goalText), Met(v, bound, goal)});
}
void InfoRow(Table& table, const std::string& figure, std::optional<double> v) {
    table.Row({figure, Sig(v), "—", "—"});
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
    t.Row({"Google Benchmark library build", gContext.value("library_build_type", "?")});
    t.Write(out);
}

void WriteUpdates(std::ostream& out) {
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
        const auto per = Value(name, "ns_per_segment");
        const auto count = Value(name, "segments");
        sizes.Row({Fixed(count, 0), per && count ? Sig(*per * *count * 1e-6) : "missing",
                   per ? Sig(*per * 1e-3) : "missing"});
    }
    sizes.Write(out);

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
    GoalRow(goals, "one segment changed out of 10 000: time over a cold build's",
            Value("BM_OneSegmentChanged/10000", "x_cold"), Bound::AtMost, 0.05, "0.05");
    InfoRow(goals, "… its time (ms)", Value("BM_OneSegmentChanged/10000", "changed_ms"));
    InfoRow(goals, "… host calls", Value("BM_OneSegmentChanged/10000", "host_calls"));
    InfoRow(goals, "… root nodes acquired (segment-suite slot 7)",
            Value("BM_OneSegmentChanged/10000", "roots_acquired"));
    InfoRow(goals, "… the stand-in host's share of its time",
            Value("BM_OneSegmentChanged/10000", "host_share"));
    GoalRow(goals,
            "new render system with the previous one as predecessor (10 000 segments): trees "
            "rebuilt (segments whose root node it did not take over)",
            Value("BM_PredecessorHandover/10000", "trees_rebuilt"), Bound::Equal, 0, "0");
    InfoRow(goals,
            "… root nodes it acquired (a cold build acquires " +
                Fixed(Value("BM_PredecessorHandover/10000", "cold_roots_acquired"), 0) + ")",
            Value("BM_PredecessorHandover/10000", "roots_acquired"));
    InfoRow(goals,
            "… the flattened nested segments among them (one segment in 50; read again, "
            "their trees reused)",
            Scaled(Value("BM_ColdBuild/10000", "segments"), 1.0 / 50));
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
    out << "## 2. Queries\n\n"
           "GetSegmentInfo at uniformly random times, per lookup and per thread, all threads "
           "looking up at once; the stores cycle through 1 000 trees. Random: uniformly random "
           "times; sequential: consecutive frames, as a player asks for them.\n\n";
    Table t({"threads", "times", "1 000 segments (ns)", "1 000 000 segments (ns)", "ratio", "goal",
             "met"});
    for (const std::string& threads : {std::string("1"), std::string("4"), AllName()}) {
        const std::string name = "BM_SegmentLookup/real_time/threads:" + threads;
        for (const std::string& walk : {std::string(""), std::string("_seq")}) {
            const auto ratio = Value(name, "x_1k" + walk);
            t.Row({threads, walk.empty() ? "random" : "sequential",
                   Sig(Value(name, "ns_per_lookup_1k" + walk)),
                   Sig(Value(name, "ns_per_lookup_1m" + walk)), Sig(ratio),
                   Goal(Bound::AtMost, "2.5"), Met(ratio, Bound::AtMost, 2.5)});
        }
    }
    t.Write(out);
}

void WriteFrameKeys(std::ostream& out) {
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
        s.Row({threads, Sig(Value("BM_FrameStoreLookup/real_time/threads:" + threads, "ns_per_op")),
               Sig(Value("BM_FrameStoreFile/real_time/threads:" + threads, "ns_per_op"))});
    }
    s.Write(out);
}

void WriteRendering(std::ostream& out) {
    out << "## 4. Rendering through the plug-in\n\n"
           "RenderFrame of one 1920x1080 frame into a new frame store. Host work: the time the "
           "stand-in host spent in suite calls and, for renders, from the start call until it "
           "entered the completion (union of the intervals). The plug-in's own cost is the rest "
           "of the wall time.\n\n";
    Table t({"segment", "host", "wall (µs)", "host (µs)", "plug-in (µs)", "plug-in / host",
             "host renders per frame", "failed"});
    const char* segments[] = {"matching clip", "multicam of 4 cameras",
                              "host-rendered (clip with effect)"};
    const char* hosts[] = {"answers from its frame cache", "renders at once on its threads"};
    for (int host = 0; host < 2; ++host) {
        for (int segment = 0; segment < 3; ++segment) {
            const std::string name =
                "BM_RenderFrame/" + std::to_string(segment) + "/" + std::to_string(host);
            t.Row({segments[segment], hosts[host], Sig(Value(name, "wall_us")),
                   Sig(Value(name, "host_us")), Sig(Value(name, "plugin_us")),
                   Sig(Value(name, "x_host")), Sig(Value(name, "renders")),
                   Fixed(Value(name, "failed"), 0)});
        }
    }
    t.Write(out);
    out << "Play of the matching clip: as many player threads as host render threads, each "
           "frame into its own store, no two frames sharing work; scaling = fps / (threads × "
           "fps on 1 thread), from the same iterations. The goal is judged on 1920x1080 frames; "
           "at 160x90 the host draws little and the traffic between host and plug-in for each "
           "frame dominates. On a shared machine the other users' load (see Machine) takes "
           "cores from the higher thread counts.\n\n";
    Table p({"frame", "threads", "frames per second", "scaling", "goal", "met"});
    for (const std::string& size : {std::string("1920"), std::string("160")}) {
        const std::string name = "BM_Play/" + size;
        for (const std::string& n :
             {std::string("1"), std::string("2"), std::string("4"), std::string("all")}) {
            const auto scaling = Value(name, "scaling_" + n);
            const std::string label = n == "all" ? AllName() + " (all)" : n;
            const bool judged = n != "1" && size == "1920";
            p.Row({size == "1920" ? "1920x1080" : "160x90", label, Sig(Value(name, "fps_" + n)),
                   Sig(scaling), judged ? Goal(Bound::AtLeast, "0.8") : "—",
                   judged ? Met(scaling, Bound::AtLeast, 0.8) : "—"});
        }
    }
    p.Write(out);
    out << "`kiln-host play` over its built-in demo sequence (through the exported entry points "
           "of libKiln.so, the program's own host settings; frames of the demo may share work), "
           "as the program reports it:\n\n";
    Table k({"threads", "frames per second", "scaling"});
    const auto one = Value("kiln-host-play/threads:1", "fps");
    for (const std::string& n : {std::string("1"), std::string("2"), std::string("4"), AllName()}) {
        const auto fps = Value("kiln-host-play/threads:" + n, "fps");
        k.Row(
            {n, Sig(fps), fps && one ? Sig(*fps / (std::stod(n) * *one)) : std::string("missing")});
    }
    k.Write(out);
}

void WriteWaiting(std::ostream& out) {
    out << "## 5. Waiting\n\n"
           "Delay from the host entering a render's completion to PrepareEffect returning the "
           "frame to the thread waiting for it (matching clip, 1920x1080). The blind poll is the "
           "same renders found by sleeping 50 ms between looks, measured in the same run.\n\n";
    Table t({"figure", "measured (µs)", "goal", "met"});
    GoalRow(t, "median", Value("BM_WaitDelay", "median_us"), Bound::Below, 100, "100 µs");
    GoalRow(t, "99th percentile", Value("BM_WaitDelay", "p99_us"), Bound::Below, 1000, "1 000 µs");
    InfoRow(t, "largest", Value("BM_WaitDelay", "max_us"));
    InfoRow(t, "blind 50 ms poll: median", Value("BM_WaitDelay", "blind_median_us"));
    InfoRow(t, "blind 50 ms poll: 99th percentile", Value("BM_WaitDelay", "blind_p99_us"));
    InfoRow(t, "blind median over the plug-in's median", Value("BM_WaitDelay", "x_blind"));
    InfoRow(t, "samples (plug-in)", Value("BM_WaitDelay", "samples"));
    t.Write(out);
}

// The multicam composer's own benchmark (kiln-bench-multicam): every entry with its counters.
void WriteMulticam(std::ostream& out) {
    static const std::vector<std::string> kStandard = {
        "name",           "run_name",         "run_type",
        "repetitions",    "repetition_index", "threads",
        "iterations",     "real_time",        "cpu_time",
        "time_unit",      "family_index",     "per_family_instance_index",
        "aggregate_name", "aggregate_unit",   "label"};
    out << "## 6. Multicam composition\n\n"
           "kiln-bench-multicam's figures as it reports them (its counters are described in "
           "bench/MulticamBench.cpp).\n\n";
    Table t({"benchmark", "counters"});
    bool any = false;
    for (const json& run : gRuns) {
        const std::string name = run.value("name", "");
        if (name.rfind("BM_RenderMulticam", 0) != 0)
            continue;
        std::string counters;
        for (auto it = run.begin(); it != run.end(); ++it) {
            bool standard = false;
            for (const std::string& key : kStandard)
                standard = standard || key == it.key();
            if (!standard && it->is_number())
                counters +=
                    (counters.empty() ? "" : ", ") + it.key() + " " + Sig(it->get<double>());
        }
        t.Row({name, counters});
        any = true;
    }
    if (!any)
        t.Row({"missing", ""});
    t.Write(out);
}

void WriteMemory(std::ostream& out) {
    out << "## 7. Memory\n\n"
           "A cold build of 100 000 typical segments, in a process of its own. Both figures "
           "include the stand-in host's handle entries for the node IDs the trees hold.\n\n";
    Table t({"figure", "measured", "goal", "met"});
    InfoRow(t, "peak resident memory above the resident set before the update (MiB)",
            Value("BM_UpdateMemory/100000", "peak_MiB"));
    InfoRow(t, "heap kept per stored segment (bytes)",
            Value("BM_UpdateMemory/100000", "heap_bytes_per_segment"));
    InfoRow(t, "resident memory kept per stored segment (bytes)",
            Value("BM_UpdateMemory/100000", "rss_bytes_per_segment"));
    t.Write(out);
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
        json document;
        try {
            in >> document;
        } catch (const json::exception& e) {
            std::cerr << "kiln-bench-report: " << argv[i] << ": " << e.what() << "\n";
            return 1;
        }
        if (gContext.is_null() && document.contains("context"))
            gContext = document["context"];
        for (const json& run : document.value("benchmarks", json::array()))
            gRuns.push_back(run);
    }
    std::ofstream out(argv[1]);
    out << "# Benchmark results\n\n"
           "Written by `bench/run` (do not edit by hand). The plug-in is driven in-process "
           "through `kiln_static` (`Kiln::MakeSoftwareRenderSystem`, `Kiln::SuiteRegistry`) on "
           "the stand-in host, with the host's call log off and a timing proxy between the two "
           "(bench/HostShare.h) that tells the host's share from the plug-in's. Every ratio is "
           "taken from figures of the same iterations of one benchmark, because the machines "
           "are shared and noisy. Build: the `default` preset's settings (RelWithDebInfo) with "
           "benchmarks on, in build/bench.\n\n";
    WriteMachine(out);
    WriteUpdates(out);
    WriteQueries(out);
    WriteFrameKeys(out);
    WriteRendering(out);
    WriteWaiting(out);
    WriteMulticam(out);
    WriteMemory(out);
    return out ? 0 : 1;
}
