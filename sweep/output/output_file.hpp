// Output files that are complete or untouched. A new or regular target is written to a temporary
// file beside it and renamed into place only once every byte is written, flushed and closed; a
// device or a FIFO (also /dev/stdout on a pipe) is written in place with every write checked. A
// replaced file keeps its mode, and its owner and group where the process may set them; a file
// with other hard links is replaced too, so that its other names keep the old content. A name is only ever a name: it
// is opened by this program and handed to nothing else.
#ifndef GRIDTALLY_SWEEP_OUTPUT_OUTPUT_FILE_HPP
#define GRIDTALLY_SWEEP_OUTPUT_OUTPUT_FILE_HPP

#include <optional>
#include <string>
#include <sys/types.h>

#include "base/diagnostics.hpp"

// Why path cannot be written, or nothing if it can: what the write will do is tried (the
// temporary file under the name it will have, a rename in a sticky directory, the kind of file).
// Leaves nothing behind: the temporary file is removed at once.
problem output_problem(const std::string& path);

// Which file a path reaches, links and other spellings resolved: the file itself if it exists,
// else its directory and its name there.
struct output_identity {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name; // empty for an existing file
    bool operator==(const output_identity&) const = default;
};
std::optional<output_identity> identify_output(const std::string& path);

// Writes bytes as the whole new content of path; nothing on success, else why it failed, with
// path as it was before. The temporary file is the pending output of base/signals.hpp meanwhile.
problem write_output(const std::string& path, const std::string& bytes);

// Writes bytes to an open stream (standard output) and flushes it; nothing, or why it failed.
problem write_stream(std::FILE* stream, const std::string& bytes);

// Makes sure descriptors 0, 1 and 2 are open, so that no output file can take one of them;
// returns which of them were closed (bit n for descriptor n).
int reserve_standard_descriptors();

#endif
