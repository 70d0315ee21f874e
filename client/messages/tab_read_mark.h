// MarkTabRead: every unread row of a tab marked read as the user opens it.
// A busy account has tens of thousands of unread rows, and one UPDATE of
// them all holds the storage worker for a second or more on a loaded
// machine, with the window's reads queued behind it. The mark goes in steps
// of kReadMarkStep rows instead, each a job the window's reads may pass, so
// a read waits for one step at most. Rows stored after the mark began stay
// unread: the user has not seen them.
#pragma once

#include <string>

namespace tavrin {

class MessageWork;

constexpr int kReadMarkStep = 1000;

// `work` outlives the steps (the main window's worker is stopped, running
// what is queued, before it goes).
void MarkTabRead(MessageWork& work, std::string user, int src);

}  // namespace tavrin
