// kiln-host export --chunks DIR: the export cut into chunks at segment boundaries
// (ChunkPlan.h), each chunk encoded on its own (closed GOP, first frame a key frame) into a file
// of DIR named after its key, and the chunk files joined into the movie without re-encoding.
//
// In DIR each chunk has three files: "chunk-<key>.<mkv|mov>" (FFV1 in Matroska, every other
// codec in QuickTime), its manifest "chunk-<key>.json" ({"key", "index", "firstFrame",
// "frameCount", "file", "size", "checksum"}) and "chunk-<key>.lock". A chunk counts as done
// only when its manifest names its key and frame count and the file has the manifest's size
// and checksum; anything else is encoded again. The movie is written under a temporary name
// and renamed, then the manifest likewise, so a task that fails or is killed leaves no chunk
// that looks complete. The lock (flock) is held while a chunk is checked and encoded, so
// exports running at once into one DIR encode each chunk once and never write it twice.
//
// Modes: with --out, every chunk not done is encoded, then all are joined; --chunk N encodes
// chunk N alone; --plan writes the chunk list with the command that encodes each chunk; --join
// joins and refuses, naming them, while chunks are not done.
#pragma once

#include <iosfwd>
#include <string>

#include "ReferenceHost/Program/ExportCommand.h"

namespace refhost::program {

/// What `export` is asked for beyond a single pass.
struct ChunkArguments {
    std::string dir;          ///< --chunks: the folder of chunk files; empty: one pass
    double chunkSeconds = 5;  ///< --chunk-seconds: target length of a chunk
    int chunk = -1;           ///< --chunk N: encode chunk N only
    bool plan = false;        ///< --plan: write the chunk list
    std::string planOut;      ///< --plan-out: the file for it (default: standard output)
    bool join = false;        ///< --join: join the chunks that are done
};

/// Runs `export`: a single pass (RunExport) without --chunks, a chunked export with it.
/// Throws ProgramError like RunExport.
int RunExportCommand(const SessionOptions& options, const ExportArguments& args,
                     const ChunkArguments& chunks, std::ostream& out, std::ostream& err);

}  // namespace refhost::program
