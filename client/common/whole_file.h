// Files replaced whole. The new bytes go into a file of their own beside the
// final name, are flushed to the disk and the file closed, every step
// checked; only then is it renamed over the final name. So a reader never
// sees part of a file under its final name, a write cut short (a full disk)
// is never reported done, and a file already under that name keeps its bytes
// until the new one is complete.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tavrin {

// The step a replacement failed at, for callers that name it.
enum class WholeFileStep { kNone, kWrite, kReplace };

struct WholeFileResult {
  int error = 0;  // errno of the failed step, 0 when the file is in place
  WholeFileStep step = WholeFileStep::kNone;
  bool ok() const { return error == 0; }
};

// Writes the new file's bytes into the open file `fd`: 0, or an errno.
using WholeFileFiller = std::function<int(int fd)>;

// Fills the new file open at `fd` (closed here, whatever happens), flushes
// it, then renames `temp` (that file's name) over `path`. `beforeRename`,
// when set, runs between the close and the rename. `temp` is removed when a
// step fails.
WholeFileResult FinishWholeFile(int fd, const std::string& temp, const std::string& path, const WholeFileFiller& fill,
                                const std::function<void()>& beforeRename = nullptr);

// Replaces `path` through "<path>.part", created new: a file a crash left
// under that name is removed first, and a link planted there is never
// written through. 0, or the errno of the step that failed.
int ReplaceFileWhole(const std::string& path, const WholeFileFiller& fill);
int ReplaceFileWhole(const std::string& path, std::string_view bytes);

// The name ReplaceFileWhole writes into before the rename.
std::string PartFileName(const std::string& path);

// Writes all of `bytes` to `fd`: 0, or the errno of the write that failed (a
// write that takes nothing counts as a full disk).
int WriteAllBytes(int fd, std::string_view bytes);

}  // namespace tavrin
