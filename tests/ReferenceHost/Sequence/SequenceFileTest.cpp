// Reading sequence files: only regular files, up to the size limit, with the operating
// system's reason when a file cannot be read; every loader refuses such a file with a
// DocumentError for the whole document.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ReferenceHost/Common/ReadFileText.h"
#include "ReferenceHost/Otio/OtioImport.h"
#include "ReferenceHost/Sequence/SequenceLoader.h"
#include "ReferenceHost/Sequence/SequenceModel.h"

namespace refhost {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own and puts the process-wide size limit back afterwards, so a
// test that lowers the limit cannot make later ones fail.
class SequenceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("kiln_files_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left. A folder that does not exist is no
        // error for remove_all.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        SetFileSizeLimit(kDefaultFileSizeLimit);
        // With an error code, remove_all reports a failed clean-up here instead of throwing, so it
        // does not fail a test that has passed.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Write(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / name;
        // Binary mode keeps line ends as they are, so the file has exactly as many bytes as the
        // text, which the size limits count on. The temporary stream is closed at the end of the
        // statement, before a caller reads the file.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string Fifo() {
        const std::string path = (dir_ / "fifo").string();
#ifndef _WIN32
        // Without FIFOs on Windows only the path is returned and nothing is created; the callers
        // leave it out there.
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
#endif
        return path;
    }
    fs::path dir_;
};

// Runs `read`; should it block (a FIFO opened for reading waits for a writer), fails the test
// and opens `fifo` for writing, which lets the read end.
void WithoutBlocking(const std::string& fifo, const std::function<void()>& read) {
    // The read needs a thread of its own for the wait below to be able to time out. The future's
    // destructor waits for that thread too, so giving up alone would still hang the test.
    std::future<void> done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "reading " << fifo << " blocks";
#ifndef _WIN32
        // With O_NONBLOCK the open fails at once if nobody is reading the FIFO, instead of
        // blocking in turn. Opening and closing the write end gives a waiting reader an end of
        // file.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
#endif
    }
    // Passes on an exception that left `read`, which would otherwise be lost with the future.
    done.get();
}

TEST_F(SequenceFileTest, ReadsRegularFilesUpToTheLimit) {
    const std::string path = Write("ten.json", "0123456789");
    // The limit is inclusive: ten bytes pass a limit of 10 and fail one of 9. An empty file passes
    // even a limit of 0.
    EXPECT_EQ(ReadFileText(path, 10), "0123456789");
    EXPECT_EQ(ReadFileText(Write("empty.json", ""), 0), "");
    try {
        ReadFileText(path, 9);
        ADD_FAILURE() << "read past the limit";
    } catch (const FileReadError& e) {
        EXPECT_EQ(e.GetKind(), FileReadError::Kind::TooLarge);
        EXPECT_EQ(std::string(e.what()), path + ": larger than the 9-byte limit");
    }
    // The process-wide limit is what the loaders read with.
    EXPECT_EQ(FileSizeLimit(), kDefaultFileSizeLimit);
    // Called without a limit, ReadFileText takes the process-wide one at the time of the call, so
    // the same file is refused at 9 and read again at 10.
    SetFileSizeLimit(9);
    EXPECT_THROW(ReadFileText(path), FileReadError);
    SetFileSizeLimit(10);
    EXPECT_EQ(ReadFileText(path), "0123456789");
}

TEST_F(SequenceFileTest, RefusesWhatIsNotARegularFileWithoutReadingIt) {
    std::vector<std::string> paths = {dir_.string()};
#ifndef _WIN32
    // /dev/zero never ends; a FIFO without a writer never starts.
    paths.push_back("/dev/zero");
    paths.push_back(Fifo());
#endif
    for (const std::string& path : paths) {
        // A regression here would show as a hang and not as a wrong result, hence the guard around
        // each read.
        WithoutBlocking(path, [&] {
            try {
                ReadFileText(path);
                ADD_FAILURE() << path << ": read";
            } catch (const FileReadError& e) {
                EXPECT_EQ(e.GetKind(), FileReadError::Kind::NotRegular) << e.what();
                EXPECT_EQ(std::string(e.what()), path + ": not a regular file");
            }
        });
    }
}

TEST_F(SequenceFileTest, AMissingFileGivesTheSystemsReason) {
    const std::string path = (dir_ / "missing.json").string();
    try {
        ReadFileText(path);
        ADD_FAILURE() << "read";
    } catch (const FileReadError& e) {
        EXPECT_EQ(e.GetKind(), FileReadError::Kind::CannotRead);
        const std::string what = e.what();
        // This kind of error puts the path in the middle of the message, while the other kinds
        // begin with it.
        EXPECT_EQ(what.rfind("cannot read " + path + ": ", 0), 0u) << what;
#ifndef _WIN32
        // The exact wording is compared only where the system's error numbers are the POSIX ones;
        // on Windows the prefix has to do.
        EXPECT_EQ(what, "cannot read " + path + ": " + std::generic_category().message(ENOENT));
#endif
    }
}

TEST_F(SequenceFileTest, EveryLoaderRefusesAnUnreadableFileAsAWhole) {
    using Loader = std::function<void(const std::string&)>;
    const struct {
        const char* name;
        Loader load;
    } loaders[] = {
        {"SequenceModel::LoadFile", [](const std::string& p) { SequenceModel::LoadFile(p); }},
        {"ImportOtioFile", [](const std::string& p) { ImportOtioFile(p); }},
        {"LoadSequenceFile", [](const std::string& p) { LoadSequenceFile(p); }},
    };
    // A valid document of 17 bytes, so under the 8-byte limit its size is the only reason to
    // refuse it.
    const std::string valid = R"({"timelines": []})";
    const struct {
        std::string path;
        std::string reason;  // the whole of Expected()
    } files[] = {
        {(dir_ / "missing.otio").string(),
         "cannot read: " + std::generic_category().message(ENOENT)},
        {dir_.string(), "not a regular file"},
#ifndef _WIN32
        {"/dev/zero", "not a regular file"},
        {Fifo(), "not a regular file"},
#endif
        {Write("large.json", valid), "larger than the 8-byte limit"},
    };
    // Set before any loader runs. The missing file, the folder and the special files must still
    // give their own reasons and not the limit's.
    SetFileSizeLimit(8);
    for (const auto& loader : loaders) {
        for (const auto& file : files) {
            WithoutBlocking(file.path, [&] {
                try {
                    loader.load(file.path);
                    ADD_FAILURE() << loader.name << " " << file.path << ": loaded";
                } catch (const DocumentError& e) {
                    // Source, pointer and reason are kept apart in the exception. The reason
                    // therefore reads "cannot read: ..." without the path, which ReadFileText puts
                    // into its own message.
                    EXPECT_EQ(e.Source(), file.path) << loader.name;
                    EXPECT_EQ(e.Pointer(), "/") << loader.name;
#ifdef _WIN32
                    // The system's wording is not compared on Windows. The return leaves the
                    // lambda only, so the next file is still tried.
                    if (file.reason.rfind("cannot read: ", 0) == 0)
                        return;
#endif
                    EXPECT_EQ(e.Expected(), file.reason) << loader.name << ": " << e.what();
                }
            });
        }
    }
}

#ifndef _WIN32
// Runs `read` with standard input reading the file at `path`.
void WithStandardInput(const std::string& path, const std::function<void()>& read) {
    // Keeps a second descriptor for the real standard input, since dup2 below closes descriptor 0
    // before reusing it.
    const int saved = dup(0);
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    dup2(fd, 0);
    close(fd);
    // The end-of-file mark of `stdin` outlasts a change of the descriptor below it. Left set by an
    // earlier read, it could make the next one look empty.
    std::clearerr(stdin);
    read();
    dup2(saved, 0);
    close(saved);
    std::clearerr(stdin);
}

TEST_F(SequenceFileTest, ADashReadsStandardInputAndTellsItsTypeByContent) {
    // The gap has no source_range, which the importer accepts with a warning. That makes the
    // report's content a sign of which reader handled the text.
    const std::string otio = R"({"OTIO_SCHEMA": "Timeline.1", "name": "piped", "tracks":
        {"OTIO_SCHEMA": "Stack.1", "children": [{"OTIO_SCHEMA": "Track.1", "kind": "Video",
         "children": [{"OTIO_SCHEMA": "Gap.1"}]}]}})";
    const struct {
        const char* what;
        std::string text;
        const char* name;
        std::vector<std::string> warnings;
    } cases[] = {
        {"a timeline",
         otio,
         "piped",
         {"<stdin>: /tracks/children/0/children/0: a gap without source_range has length zero"}},
        {"a sequence document", R"({"timelines": [{"name": "doc", "segments": []}]})", "doc", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WithStandardInput(Write("input", c.text), [&] {
            OtioImportReport report;
            // "-" has no file extension to go by, so the content alone has to decide between the
            // two formats.
            const auto model = LoadSequenceFile("-", {}, &report);
            EXPECT_EQ(model->Timelines().at(0).name, c.name);
            // Piped text comes from no folder, so there is none against which relative paths could
            // be resolved.
            EXPECT_EQ(model->SourceFolder(), "");
            EXPECT_EQ(report.warnings, c.warnings);
        });
    }
    // Errors name standard input; its size limit is the files' one.
    WithStandardInput(Write("bad", "{\"timelines\": 3}"), [] {
        try {
            LoadSequenceFile("-");
            ADD_FAILURE() << "loaded";
        } catch (const DocumentError& e) {
            // The source is shown as <stdin> and not as the dash that was passed in.
            EXPECT_EQ(std::string(e.what()), "<stdin>: /timelines: expected an array of timelines");
        }
    });
    // Lowered only now, because the texts read above are longer than 8 bytes. TearDown restores
    // it.
    SetFileSizeLimit(8);
    WithStandardInput(Write("large", R"({"timelines": []})"), [] {
        try {
            LoadSequenceFile("-");
            ADD_FAILURE() << "loaded";
        } catch (const DocumentError& e) {
            EXPECT_EQ(std::string(e.what()), "<stdin>: /: larger than the 8-byte limit");
        }
    });
}
#endif

TEST_F(SequenceFileTest, StreamsAreReadToTheirEndWithinTheLimit) {
    std::FILE* stream = std::fopen(Write("ten", "0123456789").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadStreamText(stream, "ten", 10), "0123456789");
    // The first read stopped at the end of the stream, so it has to go back to the start. This
    // also relies on ReadStreamText leaving the stream open: closing it stays with the caller.
    std::rewind(stream);
    try {
        ReadStreamText(stream, "ten", 9);
        ADD_FAILURE() << "read past the limit";
    } catch (const FileReadError& e) {
        EXPECT_EQ(e.GetKind(), FileReadError::Kind::TooLarge);
        EXPECT_EQ(std::string(e.what()), "ten: larger than the 9-byte limit");
    }
    std::fclose(stream);
}

TEST_F(SequenceFileTest, ModelsKnowTheFolderOfTheirFile) {
    // Models report an absolute folder without "." or ".." parts, so the expected value is brought
    // into the same form.
    const std::string folder = fs::absolute(dir_).lexically_normal().string();
    const std::string otio = R"({"OTIO_SCHEMA": "Timeline.1", "tracks": null})";
    const std::string document = R"({"timelines": []})";
    const std::string cut = Write("cut.otio", otio);
    const std::string doc = Write("doc.json", document);
    EXPECT_EQ(LoadSequenceFile(cut)->SourceFolder(), folder);
    EXPECT_EQ(LoadSequenceFile(doc)->SourceFolder(), folder);
    // Nothing is read from disk here: the folder comes from the source name passed along with the
    // text. SequenceModel::LoadText below, given a bare file name, reports no folder.
    EXPECT_EQ(LoadSequenceText(otio, cut)->SourceFolder(), folder);
    EXPECT_EQ(SequenceModel::LoadFile(doc)->SourceFolder(), folder);
    EXPECT_EQ(ImportOtioFile(cut)->SourceFolder(), folder);
    EXPECT_EQ(SequenceModel::LoadText(document, "doc.json")->SourceFolder(), "");
    // A relative path counts from the working folder, made absolute.
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process, so it is put back before the result is
    // checked.
    fs::current_path(dir_);
    const std::string relative = LoadSequenceFile("cut.otio")->SourceFolder();
    fs::current_path(before);
    EXPECT_EQ(relative, folder);
}

}  // namespace
}  // namespace refhost
