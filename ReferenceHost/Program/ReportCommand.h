// kiln-host report: a self-contained HTML page of a timeline as the plug-in segments it.
#pragma once

#include <iosfwd>
#include <string>

#include "ReferenceHost/Program/HostSession.h"

namespace refhost::program {

/// What `report` is asked for beyond the session.
struct ReportArguments {
    std::string outDir;  ///< folder for index.html and its pictures
    std::string then;    ///< a second sequence: which segments an edit reused and rebuilt
};

/// Writes the report; the exit code as for the other commands.
int RunReport(const SessionOptions& options, const ReportArguments& args, std::ostream& out,
              std::ostream& err);

}  // namespace refhost::program
