// Finishes the recordings a writer left under their working names because
// its process ended without stopping it (killed, crashed, power lost). The
// writer (avi_writer.h) writes the headers first and then one chunk after
// another, and only at Stop fills in the sizes, counts and index and renames
// the file; a working file therefore holds every chunk written before the
// end, the last one perhaps cut short. Each working file is finished from
// its complete chunks (sizes, counts and an index filled in, as Stop would)
// and named "<start>-<seconds>.avi" by its real length, the way the camera
// role names finished recordings; one without a whole picture is removed,
// and one whose headers name no video stream is left as it is.
//
// Run it before anything in the process records into the folder: a working
// file is taken as left over, never as one being written.
#pragma once

#include <string>

namespace tavrin {

struct LeftoverRecordings {
  int finished = 0;  // named by their pictures
  int removed = 0;   // held no whole picture
  int kept = 0;      // could not be finished; left under their working names
};

LeftoverRecordings FinishLeftoverRecordings(const std::string& dir);

// Whether `name` is a writer's working name: the Unix second the file
// began, perhaps followed by "_<n>" when another writer took that second.
bool IsWorkingRecordingName(const std::string& name);

}  // namespace tavrin
