#include "ReferenceHost/Sequence/SequenceLoader.h"

#include <cctype>

#include "ReferenceHost/Otio/OtioReader.h"

namespace refhost {

bool IsOtioDocument(const std::string& path, const std::string& text) {
    static const char kExtension[] = ".otio";
    const size_t n = sizeof kExtension - 1;
    if (path.size() >= n) {
        bool same = true;
        for (size_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(
                std::tolower(static_cast<unsigned char>(path[path.size() - n + i])));
            same = same && c == kExtension[i];
        }
        if (same)
            return true;
    }
    return otio::HasOtioSchemaKey(text);
}

std::shared_ptr<const SequenceModel> LoadSequenceFile(const std::string& path,
                                                      const OtioImportOptions& options,
                                                      OtioImportReport* report) {
    return LoadSequenceText(ReadDocumentFile(path), path, options, report);
}

std::shared_ptr<const SequenceModel> LoadSequenceText(const std::string& text,
                                                      const std::string& path,
                                                      const OtioImportOptions& options,
                                                      OtioImportReport* report) {
    if (IsOtioDocument(path, text))
        return ImportOtioText(text, path, options, report);
    std::shared_ptr<const SequenceModel> model = SequenceModel::LoadText(text, path);
    if (report != nullptr) {
        report->topTimelineID = model->Timelines().empty() ? 0 : model->Timelines()[0].id;
        report->warnings.clear();
    }
    return model;
}

}  // namespace refhost
