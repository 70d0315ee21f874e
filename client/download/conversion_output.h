// Where a conversion writes: a private working folder inside the final
// folder, so conversions that overlap (the AVI writer names its working file
// after the current second) never touch each other's files. The finished
// file is checked and renamed to its final name in the final folder; the
// working folder and whatever is left in it go with the object. Nothing
// outside the working folder is written or deleted except the final name.
// The working folder is locked (flock) while its object lives, so a folder
// left by a process that died is told from one in use.
#pragma once

#include <cstdint>
#include <string>

namespace tavrin {

// "<start>-<end>.avi", both times (Unix seconds) in local time, fourteen
// digits each: the name the downloads list looks for.
std::string FinalAviName(int64_t startSeconds, int64_t endSeconds);

// Removes the working folders in `finalDir` that no live conversion holds
// (left by a process killed while converting), with their contents. Returns
// the number removed.
int RemoveStaleConversionFolders(const std::string& finalDir);

class ConversionOutput {
 public:
  ConversionOutput() = default;
  ~ConversionOutput();
  ConversionOutput(const ConversionOutput&) = delete;
  ConversionOutput& operator=(const ConversionOutput&) = delete;

  // Creates the working folder inside `finalDir` (created too when
  // missing). False when either cannot be made.
  bool Prepare(const std::string& finalDir);
  const std::string& workDir() const { return workDir_; }

  // Moves `name` from the working folder to the final folder, replacing a
  // file of that name there. False when the file is missing, empty or cannot
  // be moved. The result's path is finalPath().
  bool Finish(const std::string& name);
  const std::string& finalPath() const { return finalPath_; }

 private:
  void RemoveWorkDir();

  std::string finalDir_;
  std::string workDir_;
  int workDirLock_ = -1;  // an open descriptor of workDir_ holding its flock
  std::string finalPath_;
};

}  // namespace tavrin
