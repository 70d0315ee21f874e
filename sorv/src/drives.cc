// drives.cc: drive list from SORV_DRIVES or from the removable block
// devices in sysfs; fixed disks and internal eMMC are never listed.
#include "drives.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace tavrin {

namespace {

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::vector<std::string> SorvScanBlockDir(const std::string& sysBlock, const std::string& devDir) {
  std::vector<std::string> names;
  DIR* dir = opendir(sysBlock.c_str());
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    const std::string base = sysBlock + "/" + name;
    bool take;
    if (name.rfind("mmcblk", 0) == 0) {
      // SD cards are mmcblk devices of type "SD"; internal eMMC is "MMC".
      take = ReadFirstLine(base + "/device/type") == "SD";
    } else {
      take = ReadFirstLine(base + "/removable") == "1";
    }
    if (take) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (std::string& n : names) n = devDir + "/" + n;
  return names;
}

std::vector<std::string> SorvDriveList() {
  if (const char* env = std::getenv("SORV_DRIVES")) {
    std::vector<std::string> list;
    std::string s = env;
    size_t start = 0;
    while (start <= s.size()) {
      size_t end = s.find(':', start);
      if (end == std::string::npos) end = s.size();
      list.push_back(s.substr(start, end - start));  // empty entries keep their number
      start = end + 1;
    }
    return list;
  }
  return SorvScanBlockDir("/sys/block", "/dev");
}

}  // namespace tavrin
