// RecordingDesktop: the desktop services of the tests. It records every
// address, folder and file it is asked to open instead of starting another
// program, and answers the folder chooser with `chosen`. It is the process's
// desktop services while it lives.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/common/desktop_services.h"

namespace tavrin::testing {

class RecordingDesktop : public DesktopServices {
 public:
  RecordingDesktop() { SetDesktopServices(this); }
  ~RecordingDesktop() override { SetDesktopServices(nullptr); }
  bool OpenUrl(const std::string& url) override {
    urls.push_back(url);
    return opensUrls;
  }
  bool OpenFolder(const std::string& folder) override {
    folders.push_back(folder);
    return opensFolders;
  }
  bool OpenFile(const std::string& file) override {
    files.push_back(file);
    return opensFiles;
  }
  bool ShowInFolder(const std::string& file) override {
    revealed.push_back(file);
    return opensFolders;
  }
  std::optional<std::string> ChooseFolder(const std::string& title) override {
    chooserTitles.push_back(title);
    return chosen;
  }
  std::vector<std::string> urls, folders, chooserTitles, files, revealed;
  std::optional<std::string> chosen;
  bool opensUrls = true;     // false: no program takes a web address
  bool opensFiles = true;    // false: no program takes a file
  bool opensFolders = true;  // false: no program shows a folder
};

}  // namespace tavrin::testing
