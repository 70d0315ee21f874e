// Where a message's pictures live and how they go away. Every folder is
// built from the picture folder and a server cid through CidPath, so a cid
// that is not one plain path component names nothing. A removal works only
// strictly below the picture folder and never follows a symbolic link: a
// link is removed as a link, its target is left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tavrin {

// picpath/cid/ or "" when the cid is refused.
std::string DeviceFolder(const std::string& picpath, const std::string& cid);
// picpath/cid/<timeStamp>/ or "" when the cid is refused.
std::string MessageFolder(const std::string& picpath, const std::string& cid, int64_t timeStamp);

// Removes `path` with everything in it. Refused (false, nothing touched)
// when `path` is not strictly below `root`, when `path` or a folder between
// `root` and it is a symbolic link, or when `path` is not a folder. Links
// inside are removed, not followed. The first failure ends the removal.
bool DeleteDirectoryTree(const std::string& root, const std::string& path);
// Removes the folder `path` when it holds nothing, refused as above.
bool RemoveFolderIfEmpty(const std::string& root, const std::string& path);

// Sweeps the device's folder picpath/cid/: each folder in it named as
// MessageFolder names a second, whose second `named` does not claim, is
// removed with everything in it (as DeleteDirectoryTree), then the device's
// folder once it holds nothing. Anything else there (files, links, folders
// of other names) is not the program's and stays, and so does the device's
// folder then. Nothing is done when the device's folder is refused as
// above.
void RemoveUnnamedMessageFolders(const std::string& picpath, const std::string& cid,
                                 const std::function<bool(int64_t time)>& named);

}  // namespace tavrin
