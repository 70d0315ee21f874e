/*
 * Gathers the SDK log, the engine trace and an optional crash report into a log folder inside the
 * working directory, then packs that folder into log.zip with libzip. The logs are copied so their
 * paths and open descriptors are untouched. The crash report is moved, falling back to copy and
 * delete when a rename fails. ZipFolder packs only the folder's top-level regular files. On any
 * failure it discards the archive and returns false, and CollectFeedbackArchive then returns an
 * empty path.
 */
#include "client/menu/log_archive.h"

#include <zip.h>

#include <filesystem>
#include <vector>

#include "client/common/client_log.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// A missing source is skipped without logging. An earlier copy in the folder is overwritten.
void CopyInto(const fs::path& from, const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(from, ec)) return;
  fs::copy_file(from, folder / from.filename(), fs::copy_options::overwrite_existing, ec);
  if (ec) LogError("feedback: cannot copy " + from.string() + ": " + ec.message());
}

void MoveInto(const fs::path& from, const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(from, ec)) return;
  fs::rename(from, folder / from.filename(), ec);
  if (!ec) return;
  // Reached when the rename fails, for example across file systems. The file is copied, then
  // removed, and the remove's error is ignored.
  CopyInto(from, folder);
  fs::remove(from, ec);
}

}  // namespace

bool ZipFolder(const std::string& folder, const std::string& zipPath) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  // ec covers both the listing and each is_regular_file check, so either failure aborts before a
  // zip is created.
  if (ec) {
    LogError("zip: cannot list " + folder + ": " + ec.message());
    return false;
  }
  int error = 0;
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) {
    LogError("zip: cannot create " + zipPath + ", error " + std::to_string(error));
    return false;
  }
  // The folder's own name becomes the entry prefix, for example ".../log" gives "log/a.txt".
  const std::string prefix = fs::path(folder).lexically_normal().filename().string();
  for (const fs::path& file : files) {
    // Length -1: the whole file.
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
    const std::string name = (prefix.empty() ? "" : prefix + "/") + file.filename().string();
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      LogError("zip: cannot add " + file.string() + ": " + zip_strerror(archive));
      // The source is freed here only when adding it failed. After a successful add, the archive
      // owns it.
      if (source) zip_source_free(source);
      zip_discard(archive);
      return false;
    }
  }
  // The file is only written at zip_close. If that fails, the archive is discarded and any partial
  // file is removed.
  if (zip_close(archive) != 0) {
    LogError("zip: cannot write " + zipPath + ": " + zip_strerror(archive));
    zip_discard(archive);
    fs::remove(zipPath, ec);
    return false;
  }
  return true;
}

std::string CollectFeedbackArchive(const std::string& workingDirectory,
                                   const std::string& crashReportName) {
  const fs::path dir(workingDirectory);
  std::error_code ec;
  // Without the SDK log nothing is gathered, so the crash report stays where it is.
  if (!fs::exists(dir / kSdkLogName, ec)) return "";
  LogInfo(std::string("finded ") + kSdkLogName + ".");
  const fs::path logFolder = dir / kLogFolderName;
  fs::create_directories(logFolder, ec);
  CopyInto(dir / kSdkLogName, logFolder);
  CopyInto(dir / kEngineTraceName, logFolder);
  if (!crashReportName.empty()) MoveInto(dir / crashReportName, logFolder);
  const fs::path archive = dir / kLogArchiveName;
  // The old archive is removed before packing, so a failed pack cannot leave a stale log.zip to
  // upload.
  fs::remove(archive, ec);
  if (!ZipFolder(logFolder.string(), archive.string())) return "";
  LogInfo("zip files ok.");
  return archive.string();
}

}  // namespace tavrin
