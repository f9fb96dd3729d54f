// kiln-host report's page in a real browser: headless Chromium loads it from its folder, with
// every way of reaching the network off, and dumps the page as its scripts left it. The
// page's script writes each segment's laid-out width (data-drawn-width) and whether its
// thumbnail loaded (data-thumb), so the dump tells what was drawn. Skipped when Chromium is
// not installed.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#if defined(__unix__)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "InProcessProgram.h"
#include "ReferenceHost/Program/ReportPage.h"

namespace refhost::program {
namespace {

namespace fs = std::filesystem;

// The browser: $KILN_CHROMIUM, else Debian's.
std::string Chromium() {
    if (const char* path = std::getenv("KILN_CHROMIUM"))
        return path;
    return "/usr/bin/chromium";
}

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Dump {
    int status = -1;
    std::string dom;
};

// The page's DOM after its scripts ran, as the browser prints it.
Dump DumpDom(const fs::path& page, const fs::path& profile) {
    std::string command = "timeout 120 " + Quoted(Chromium()) +
                          " --headless --disable-gpu --disable-quic --no-first-run"
                          " --disable-background-networking --disable-component-update"
                          " --disable-sync --user-data-dir=" +
                          Quoted(profile.string());
#if defined(__unix__)
    // The sandbox cannot start as root.
    if (geteuid() == 0)
        command += " --no-sandbox";
#endif
    command += " --dump-dom " + Quoted("file://" + fs::absolute(page).string()) + " 2>/dev/null";
    Dump dump;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return dump;
    std::array<char, 65536> buffer;
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        dump.dom.append(buffer.data(), n);
    const int status = pclose(pipe);
#if defined(__unix__)
    dump.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
    dump.status = status;
#endif
    return dump;
}

// The attributes of each segment element (an <a> whose class starts with "seg ") in the
// browser's serialisation, where attribute values have & and " escaped and nothing else.
std::vector<std::map<std::string, std::string>> Segments(const std::string& dom) {
    std::vector<std::map<std::string, std::string>> segments;
    for (size_t tag = dom.find("<a class=\"seg "); tag != std::string::npos;
         tag = dom.find("<a class=\"seg ", tag + 1)) {
        std::map<std::string, std::string> attributes;
        size_t i = tag + 3;
        while (i < dom.size() && dom[i] != '>') {
            const size_t eq = dom.find("=\"", i);
            const size_t close = eq == std::string::npos ? eq : dom.find('"', eq + 2);
            if (close == std::string::npos) {
                ADD_FAILURE() << "a tag that does not close at " << tag;
                return segments;
            }
            std::string name = dom.substr(i, eq - i);
            name.erase(0, name.find_first_not_of(" \n"));
            attributes[name] = dom.substr(eq + 2, close - eq - 2);
            i = close + 1;
            while (i < dom.size() && dom[i] == ' ')
                ++i;
        }
        segments.push_back(std::move(attributes));
    }
    return segments;
}

class ReportBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(Chromium()))
            GTEST_SKIP() << "Chromium is not installed (" << Chromium()
                         << "; apt-get install chromium): the page is not checked in a browser";
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("kiln-host-report-browser-" + std::string(info->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        if (!dir.empty())
            fs::remove_all(dir);
    }

    fs::path dir;
};

TEST_F(ReportBrowserTest, EverySegmentIsDrawnAtItsWidthWithItsThumbnail) {
    const std::string data = KILN_TEST_DATA_DIR;
    const struct {
        const char* what;
        std::vector<std::string> args;
    } pages[] = {
        {"a sequence with every kind", {data + "/sequences/example.json"}},
        {"an edit", {data + "/otio/simple_cut.otio", "--then", data + "/otio/multitrack.otio"}},
    };
    int n = 0;
    for (const auto& page : pages) {
        SCOPED_TRACE(page.what);
        const fs::path out = dir / ("page" + std::to_string(n));
        std::vector<std::string> args = {"report", "--out-dir", out.string()};
        args.insert(args.end(), page.args.begin(), page.args.end());
        const Outcome run = RunInProcess(args);
        ASSERT_EQ(run.code, 0) << run.err;
        const Dump dump = DumpDom(out / "index.html", dir / ("profile" + std::to_string(n++)));
        ASSERT_EQ(dump.status, 0) << "the browser failed";

        const std::vector<std::map<std::string, std::string>> drawn = Segments(dump.dom);
        size_t written = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(out))
            written += entry.path().filename() == "index.html" ? 0 : 1;
        size_t thumbs = 0;
        double narrowest = 1e9;
        for (const auto& seg : drawn) {
            SCOPED_TRACE(seg.at("id"));
            ASSERT_EQ(seg.count("data-drawn-width"), 1u) << "the page's script did not run";
            const double width = std::stod(seg.at("data-drawn-width"));
            narrowest = std::min(narrowest, width);
            EXPECT_GT(width, 0);
            // Laid out as wide as the page asked: the strip neither squeezes nor stretches.
            EXPECT_NEAR(width, std::stod(seg.at("data-width")), 0.5);
            if (seg.count("data-thumb") != 0) {
                EXPECT_EQ(seg.at("data-thumb"), "loaded");
                thumbs += seg.at("data-thumb") == "loaded" ? 1 : 0;
            }
        }
        // Every record of the page is in the dump, each picture written is drawn.
        std::ifstream file(out / "index.html", std::ios::binary);
        const std::string source((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
        const size_t records = Segments(source).size();
        ASSERT_GT(records, 0u);
        EXPECT_EQ(drawn.size(), records);
        EXPECT_EQ(thumbs, written);
        std::printf(
            "[ browser  ] %s: %zu segments drawn, the narrowest %.3f px wide, %zu "
            "thumbnails loaded\n",
            page.what, drawn.size(), narrowest, thumbs);
    }
}

}  // namespace
}  // namespace refhost::program
