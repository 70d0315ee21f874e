// Finishes the recordings a writer left under their working names because
// its process ended without stopping it (killed, crashed, power lost). The
// writer (avi_writer.h) writes the headers first and then one chunk after
// another, and only at Stop fills in the sizes, counts and index and renames
// the file; a working file therefore holds every chunk written before the
// end, the last one perhaps cut short, unless the medium damaged it (zeros
// or a torn block in its middle). Each working file is finished from its
// whole chunks (sizes, counts and an index filled in, as Stop would; on a
// disk too full for the index, without the pictures at its end that make
// room for it) and named "<start>-<seconds>.avi" by its real length, the
// way the camera role names finished recordings: where that name is taken,
// "<start + k>-<seconds>.avi" with the smallest free k within its length,
// as the writer names it (recording_part_name.h); only where every such
// name is taken is it kept under its working name.
//
// No whole chunk is cut from a file: damaged bytes between whole chunks
// are covered by a JUNK chunk, and the index lists the chunks on both
// sides; damaged bytes are cut only where nothing that could be a chunk
// follows them to the file's end (avi_chunk_walk.h). Where what follows
// damage may be whole but cannot be confirmed, the file is kept.
//
// Only what is surely a recording without a picture is removed: a file
// whose headers parse and whose chunks, read to its end, hold no whole
// picture, or one no longer than the header block holding the start of
// the writer's own headers. Anything else that cannot be finished is left
// as it is (unlisted, logged): a damaged header, a foreign file under a
// working name, headers that name no video stream. A file with more than
// one link is never touched, nor one whose lock (flock) another holds: a
// writer holds it while it writes (avi_file.h), so a recording in progress
// in another process is left alone. Where the file system has no locks
// (flock fails with ENOLCK or EOPNOTSUPP, as on some network file
// systems), the writer records without one and the recovery goes on
// without one too: there a recording being written by another process
// holds no lock and cannot be told from a killed one, and is finished as
// one (run the recovery only where no other process records into the
// folder).
#pragma once

#include <string>

namespace tavrin {

struct LeftoverRecordings {
  int finished = 0;  // named by their pictures
  int removed = 0;   // held no whole picture (see above)
  int kept = 0;      // could not be finished; left under their working names
};

LeftoverRecordings FinishLeftoverRecordings(const std::string& dir);

// Whether `name` is a writer's working name: the Unix second the file
// began, perhaps followed by "_<n>" when another writer took that second.
bool IsWorkingRecordingName(const std::string& name);

}  // namespace tavrin
