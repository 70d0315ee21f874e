// What the windows ask of the desktop: open a web page or a folder in the
// user's programs, and let the user choose a folder. One replaceable service,
// so tests record the requests and open no browser or dialog.
#pragma once

#include <optional>
#include <string>

namespace tavrin {

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // False when the desktop could not hand it on.
  virtual bool OpenUrl(const std::string& url) = 0;
  virtual bool OpenFolder(const std::string& folder) = 0;
  // Opens a file with the user's program for its type.
  virtual bool OpenFile(const std::string& file) = 0;
  // Shows the file manager at the file, selected where the file manager can.
  virtual bool ShowInFolder(const std::string& file) = 0;
  // The chosen folder (no trailing "/"), or nothing when cancelled.
  virtual std::optional<std::string> ChooseFolder(const std::string& title) = 0;
};

// The service in use: the Qt one unless a test installed another.
DesktopServices& GetDesktopServices();
// Installs a service (not owned; nullptr restores the Qt one).
void SetDesktopServices(DesktopServices* services);

// dbus-send's argument for the file manager's ShowItems: the file's URI as
// the one item of a string array. dbus-send splits array items at ",", and
// reads no escape, so a "," is percent-encoded like the rest of the URI.
std::string ShowItemsArgument(const std::string& file);

// The text a window shows when no program could open a folder.
inline constexpr int kNoFolderOpenerTextId = 420;
// The texts shown when no program could open a web page: a new version's
// download page, the brand page.
inline constexpr int kNoDownloadPageOpenerTextId = 421;
inline constexpr int kNoWebPageOpenerTextId = 422;

// What is told when no program could open the web page at `url`: the
// text of `textId` with the address on a line of its own, so the user can
// open it by hand.
std::string NoPageOpenerText(int textId, const std::string& url);

}  // namespace tavrin
