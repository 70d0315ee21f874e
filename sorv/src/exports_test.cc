// exports_test.cc: libsorv.so exports exactly the functions built so far,
// and they are callable through the dynamic library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// The library's exports, all 72 of them.
const std::set<std::string> kExports = {
    // library state, drive choice, callbacks, cache sizes
    "SorvVersionGet", "SorvAppointDevNO", "SorvFSStatusFunSet", "SorvFSOpStatusFunSet", "SorvCacheSet",
    // debug switches and log output
    "SorvDbgSwitchGet", "SorvDbgSwitchSet", "SorvDebugLevel", "SorvDebugLevelGet", "SorvDebugFd",
    "SorvDebugMode",
    // format and sizes
    "SorvFormat", "SorvFormatStop", "SorvFormatProgressGet", "SorvFullSize", "SorvFreeSize", "SorvBadSize",
    "SorvUsedSize", "SorvFSStatusGet",
    // mount and unmount
    "SorvInitialize", "SorvShutdown",
    // clock set back
    "SorvTimeChange",
    // check
    "SorvCheck", "SorvCheckStop", "SorvCheckProgressGet",
    // recovery
    "SorvRetrieval", "SorvRetrievalStop", "SorvRetrievalProgressGet",
    // diagnostics and raw image copy
    "SorvTest", "SorvLifeStatistics", "SorvDbgPrintData", "SorvDbgReadData", "SorvDbgWriteData", "SorvExportData",
    "SorvImportData", "SorvExportDataStop", "SorvImportDataStop", "SorvExportDataProgressGet",
    "SorvImportDataProgressGet",
    // writer
    "SorvWriteStart", "SorvWrite", "SorvWriteStop", "SorvWritePic",
    // storage policy
    "SorvStoragePolicySet", "SorvStoragePolicyGet",
    // read handles
    "SorvOperateOpen", "SorvOperateOpenBySegment", "SorvOperateClose", "SorvOperateSeek", "SorvOperateSeekByTime",
    "SorvOperateReadHeadNext", "SorvOperateReadHeadPrev", "SorvOperateReadData", "SorvOperateReadDataView",
    "SorvOperateSearchNext",
    "SorvOperateSearchPrev", "SorvOperateSearchNextEx", "SorvOperateSearchPrevEx", "SorvDataReloadFunSet",
    // list search
    "SorvListSearchOpen", "SorvListSearchNext", "SorvListSearchClose",
    // edits
    "SorvDataLock", "SorvDataUnlock", "SorvDataDelete", "SorvDataMarkSet", "SorvDataMarkGet", "SorvSegmentLock",
    "SorvSegmentUnlock", "SorvSegmentDelete", "SorvSegmentMarkSet", "SorvSegmentMarkGet",
};

TEST(ExportsTest, DynamicSymbolsAreExactlyTheExports) {
  const std::string cmd = std::string("nm -D --defined-only ") + SORV_SHARED_LIBRARY;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::set<std::string> got;
  char line[1024];
  while (fgets(line, sizeof line, p)) {
    char addr[64], type[8], name[900];
    if (sscanf(line, "%63s %7s %899s", addr, type, name) != 3) continue;
    got.insert(name);
  }
  ASSERT_EQ(0, pclose(p));
  EXPECT_EQ(72u, kExports.size());
  EXPECT_EQ(kExports, got);
}

TEST(ExportsTest, CallableThroughTheSharedLibrary) {
  void* lib = dlopen(SORV_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, lib) << dlerror();
  for (const std::string& name : kExports) EXPECT_NE(nullptr, dlsym(lib, name.c_str())) << name;
  auto version = reinterpret_cast<unsigned (*)()>(dlsym(lib, "SorvVersionGet"));
  ASSERT_NE(nullptr, version);
  EXPECT_EQ(512u, version());
  auto status = reinterpret_cast<int (*)()>(dlsym(lib, "SorvFSStatusGet"));
  EXPECT_EQ(-25, status());
  EXPECT_EQ(nullptr, dlsym(lib, "_ZN6tavrin10SorvCAEGetEj"));
  dlclose(lib);
}

}  // namespace
