// What the user and the log are told when something they keep could not be
// kept: settings not saved, the message store unusable or refusing writes,
// the working folder unusable. Each is one error line in the log and one box
// naming the file or folder and the reason, in the user's language.
#pragma once

#include <string>

#include "ui/window_message.h"

namespace tavrin {

// The signed-in main window, which owns the notices: boxes that ask nothing,
// left up over it (ui::ShowNotice), so neither the start nor a ring waits for
// someone to answer them. Those told before it is set, or while the sign-in
// window is up (held then, as that window blocks every other), wait for it;
// 0 when it goes drops those still waiting (their log lines stay). UI thread
// only.
void SetNoticeOwner(ui::WindowHandle mainWindow);
void HoldNotices();

// opt.ini (`file`) was not written: `error` says why.
void ReportSettingsNotSaved(ui::WindowHandle owner, const std::string& file, const std::string& error,
                            unsigned langId);
// The same notice when opt.ini (`file`) cannot hold a chosen folder (a "\"
// or a line break in it): the folder is the detail.
void ReportFolderNotStorable(ui::WindowHandle owner, const std::string& file, const std::string& folder,
                             unsigned langId);
// The sign-in's own saves (each attempt, and the session's settings once
// signed in) did not reach opt.ini (`file`), so what was chosen holds for
// this run only: the sign-in's choices, or the erasure of the saved account
// by an emptied account field (the file still holds it). Told once a run for
// the same text, file and reason, only logged after that; the box is a
// notice (above), so no step of an unattended sign-in waits behind it. UI
// thread only, as are the two below.
enum class SignInSave { kChoices, kAccountErasure };
void ReportSignInSettingsNotSaved(const std::string& file, const std::string& error, SignInSave what,
                                  unsigned langId);
// Told at the start, before the sign-in: a notice (above), so an automatic
// sign-in asks for its connection first and goes on with nobody at the
// screen.
// Client.db could not be read (`error`); it is kept as `keptAs` and a new one
// is in use.
void ReportStoreKeptAside(const std::string& keptAs, const std::string& error, unsigned langId);
// Client.db (`file`) could not be opened (`error`): this session keeps no
// messages or downloads.
void ReportStoreNotOpened(const std::string& file, const std::string& error, unsigned langId);
// Received messages could not be stored: the disk is full, another program
// holds the store, or the store cannot be written (`reason` says why: SQLite's
// message and the system's). They are asked again once storing works. It
// comes with no action of the user, so it is a notice (above): the next
// ring's popup takes a click while nobody has answered it.
enum class StoreRefusal { kDiskFull, kBusy, kUnwritable };
void ReportMessagesNotStored(StoreRefusal why, const std::string& reason, unsigned langId);
// The working folder cannot hold the program's files.
void ReportWorkingFolderUnusable(const std::string& folder, const std::string& error, unsigned langId);

}  // namespace tavrin
