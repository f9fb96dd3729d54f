/*
 * Picks one of two readers for a sequence text, by file name first and by content second, and
 * returns the finished model. LoadSequenceFile reads the text, turns a read failure into a
 * DocumentError and hands over to LoadSequenceText, which makes the choice. The path "-" keeps its
 * meaning through the whole chain: the text comes from standard input, errors show
 * kStandardInputName and there is no source folder.
 */
#include "ReferenceHost/Sequence/SequenceLoader.h"

#include <cctype>

#include "ReferenceHost/Common/ReadFileText.h"
#include "ReferenceHost/Otio/OtioReader.h"

namespace refhost {

bool IsOtioDocument(const std::string& path, const std::string& text) {
    static const char kExtension[] = ".otio";
    const size_t n = sizeof kExtension - 1;
    if (path.size() >= n) {
        bool same = true;
        for (size_t i = 0; i < n; ++i) {
            // tolower is undefined for negative values other than EOF, so a char with its high bit
            // set must become unsigned first.
            const char c = static_cast<char>(
                std::tolower(static_cast<unsigned char>(path[path.size() - n + i])));
            same = same && c == kExtension[i];
        }
        if (same)
            return true;
    }
    return otio::HasOtioSchemaKey(text);
}

std::string ReadSequenceText(const std::string& path) {
    return path == kStandardInputPath ? ReadStandardInput() : ReadFileText(path);
}

std::shared_ptr<const SequenceModel> LoadSequenceFile(const std::string& path,
                                                      const OtioImportOptions& options,
                                                      OtioImportReport* report) {
    std::string text;
    try {
        text = ReadSequenceText(path);
    } catch (const FileReadError& e) {
        throw DocumentError(path == kStandardInputPath ? kStandardInputName : path, "/",
                            e.Reason());
    }
    return LoadSequenceText(text, path, options, report);
}

std::shared_ptr<const SequenceModel> LoadSequenceText(const std::string& text,
                                                      const std::string& path,
                                                      const OtioImportOptions& options,
                                                      OtioImportReport* report) {
    const bool standardInput = path == kStandardInputPath;
    const std::string source = standardInput ? kStandardInputName : path;
    // Standard input has no name to tell its type by.
    if (IsOtioDocument(standardInput ? "" : path, text)) {
        // The caller's options are const and may serve other files, so the folder goes into a
        // copy.
        OtioImportOptions fromFile = options;
        fromFile.sourceFolder = FolderOfFile(path);
        return ImportOtioText(text, source, fromFile, report);
    }
    std::shared_ptr<const SequenceModel> model =
        SequenceModel::LoadText(text, source, FolderOfFile(path));
    // Clearing both lists keeps a reused report from showing an earlier load's messages; ID 0
    // stands for a document without timelines.
    if (report != nullptr) {
        report->topTimelineID = model->Timelines().empty() ? 0 : model->Timelines()[0].id;
        report->warnings.clear();
        report->notes.clear();
    }
    return model;
}

}  // namespace refhost
