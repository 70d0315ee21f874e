// The feedback archive: the SDK log, the engine trace and the last crash
// report gathered into <working dir>/log/ and packed into <working dir>/log.zip.
// The two logs stay where they are (the logging facility keeps them open and
// rotates them by path, so they are copied, never deleted); the crash report
// is moved, so the same crash is not sent twice.
#pragma once

#include <string>

namespace tavrin {

inline constexpr char kSdkLogName[] = "velmora_t.txt";
inline constexpr char kEngineTraceName[] = "velmora_w.txt";
inline constexpr char kLogFolderName[] = "log";
inline constexpr char kLogArchiveName[] = "log.zip";

// Packs the regular files directly inside `folder` into a new zip at
// `zipPath` (entries "<folder name>/<file>"). False, with no file left
// behind, when it cannot.
bool ZipFolder(const std::string& folder, const std::string& zipPath);

// When the SDK log exists: gathers the files into log/, replaces log.zip and
// returns its path; empty when there is no SDK log or packing failed.
std::string CollectFeedbackArchive(const std::string& workingDirectory,
                                   const std::string& crashReportName);

}  // namespace tavrin
