// install: the setup program. It reads INSTALL.INF next to it and installs what the script says,
// with its dialogs on the screen or, with --unattended, without asking anybody.
#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dist/ProductIcon.h"
#include "install/SetupFlow.h"
#include "install/UnattendedUi.h"
#include "install/gui/QtSetupUi.h"
#include "platform/Process.h"
#include "platform/Signals.h"

namespace {

// After "Usage: " and the program's name: install on the distribution disks, brivanel-setup where
// it is installed.
constexpr const char* kUsage = R"( [--unattended] [--dest DIR] [--script FILE]
Installs the application from its distribution disks, as the setup script next to this program
(INSTALL.INF) says.

Options:
  --unattended   install without dialogs: every question gets its default answer (the proposed
                 destination and answers, the initial options, "No" to replacing newer files),
                 progress goes to standard output; the exit status is 0 when the installation
                 succeeded
  --dest DIR     install into DIR (a host path such as /opt/brivanel, or a DOS path such as
                 C:\BRIVANEL) instead of the script's proposed destination
  --script FILE  read the setup script FILE instead of the one next to this program; its folder
                 stands for the disk the program was started from
  --help         show this text
)";

struct Arguments {
  setup::SetupOptions options;
  bool unattended = false;
};

void PrintUsage(std::FILE* stream, const std::string& program) {
  std::fprintf(stream, "Usage: %s%s", program.c_str(), kUsage);
}

// Returns -1 to go on, else the exit status.
int Parse(const std::string& program, const std::vector<std::string>& args, Arguments& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "install: %s needs a value\n", arg.c_str());
        return false;
      }
      into = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--help") {
      PrintUsage(stdout, program);
      return 0;
    } else if (arg == "--unattended") {
      out.unattended = true;
    } else if (arg == "--dest") {
      if (!value(text)) return 2;
      if (text.empty()) {
        std::fprintf(stderr, "install: --dest needs a folder\n");
        return 2;
      }
      out.options.destination = text;
    } else if (arg == "--script") {
      if (!value(text)) return 2;
      out.options.script = text;
    } else {
      std::fprintf(stderr, "install: unknown option '%s'\n", arg.c_str());
      PrintUsage(stderr, program);
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // A file size limit is met like a full disk: the copy fails with its message.
  platform::IgnoreFileSizeLimit();
  Arguments arguments;
  const std::string program = std::filesystem::path(argc > 0 ? argv[0] : "install").filename().string();
  int status = Parse(program, std::vector<std::string>(argv + 1, argv + argc), arguments);
  if (status >= 0) return status;
  setup::SetupOptions& options = arguments.options;
  if (options.script.empty()) {
    options.script = setup::ScriptNextTo(platform::ProgramPath());
  } else {
    std::error_code error;
    options.script = std::filesystem::absolute(options.script, error);
  }
  if (arguments.unattended) {
    options.startExitRun = false;
    setup::UnattendedUi ui;
    return setup::RunSetup(options, ui);
  }
  QApplication application(argc, argv);
  QApplication::setWindowIcon(product::ApplicationIcon());
  setup::gui::QtSetupUi ui;
  return setup::RunSetup(options, ui);
}
