// drives.h: which paths the drive numbers 0 to 25 stand for.
#ifndef SORV_SRC_DRIVES_H_
#define SORV_SRC_DRIVES_H_

#include <string>
#include <vector>

namespace tavrin {

// The entries of SORV_DRIVES (colon-separated) when it is set; otherwise the
// removable whole-disk block devices and SD-type mmcblk devices, by name.
std::vector<std::string> SorvDriveList();
// The same scan over a given sysfs block folder (tests use a fake one).
std::vector<std::string> SorvScanBlockDir(const std::string& sysBlock, const std::string& devDir);

}  // namespace tavrin

#endif  // SORV_SRC_DRIVES_H_
