// ClientApp: the program's start-up. It enters the working directory, finds
// the skin folder, installs the crash handler, applies the UI language, takes
// the single-instance lock (refusing a second instance with a message box),
// then has the main window made by a factory and runs it modally; the process
// ends when that returns.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tavrin {

namespace ui {
class Window;
}

struct StartupContext {
  std::string workingDirectory;
  std::string skinFolder;  // empty when no "Velmora" folder was found
  unsigned langId = 0;     // the UI language the settings asked for
};

// A window that runs its own modal loop and returns its result.
class ModalWindow {
 public:
  virtual ~ModalWindow() = default;
  virtual int ShowModal() = 0;
};

// Null when the window cannot be made; start-up then fails.
using MainWindowFactory = std::function<std::unique_ptr<ModalWindow>(const StartupContext&)>;

// A toolkit window as a ModalWindow: created here with the title (its
// InitWindow runs), then centred and run modally by ShowModal, which returns
// its close result. Null when the window cannot be created (no skin).
std::unique_ptr<ModalWindow> MakeModalWindow(std::unique_ptr<ui::Window> window,
                                             const std::string& title);

struct ClientAppOptions {
  std::string programName;     // names the crash report; empty: this program's name
  std::string executableDir;   // empty: the running executable's folder
  std::string installDataDir;  // empty: the install prefix's share folder
};

class ClientApp {
 public:
  explicit ClientApp(MainWindowFactory factory, ClientAppOptions options = {});

  // The whole start-up, run on the main thread with a QApplication in place.
  // Returns the exit code: 0 after the main window ends or when another
  // instance is running (after its message box), 1 when start-up fails.
  int InitInstance();

  const StartupContext& context() const { return context_; }

 private:
  MainWindowFactory factory_;
  ClientAppOptions options_;
  StartupContext context_;
};

}  // namespace tavrin
