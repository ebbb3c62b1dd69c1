// The command lines of quorvel and quorvel-announce, as a user types them:
// --help and --version answer on standard output and start nothing; any
// other argument is refused in one line.

#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/DaemonCommandLine.h"
#include "support/TempHome.h"

namespace quorvel::testkit {
namespace {

const std::string BIN = QUORVEL_BIN_DIR;

class CommandLineTest : public TempHome {
 protected:
  // Runs the program (killed after 10 s, so a daemon started by mistake
  // fails the case instead of hanging it); its exit status.
  int run(const std::string& program, const std::string& arguments) {
    const std::string command = "timeout 10 '" + BIN + "/" + program + "' " + arguments +
                                " </dev/null >'" + root() + "/out' 2>'" + root() + "/err'";
    int status = std::system(command.c_str());
    out_ = readFile(root() + "/out");
    err_ = readFile(root() + "/err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string out_;
  std::string err_;
};

TEST_F(CommandLineTest, HelpAndVersionAnswerOnStandardOutput) {
  const std::string version = QUORVEL_VERSION;
  struct Case {
    std::string program;
    std::string arguments;
    std::string output;  // the whole of it, or its first line for a help text
  };
  const std::vector<Case> cases = {
      {"quorvel", "--version", "quorvel " + version + "\n"},
      {"quorvel", "--help",
       "Usage: quorvel [--verbose | --help | --version | --status [--json]]\n"},
      {"quorvel-announce", "--version", "quorvel-announce " + version + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.arguments);
    EXPECT_EQ(run(c.program, c.arguments), 0);
    EXPECT_EQ(out_.substr(0, out_.find('\n') + 1), c.output);
    EXPECT_EQ(err_, "");
  }
  run("quorvel", "--help");
  for (const char* piece :
       {"SIGTERM", "Quorvel Config.plist", "journalctl", "Exit status", "--status --json"}) {
    EXPECT_NE(out_.find(piece), std::string::npos) << piece;
  }
}

TEST_F(CommandLineTest, AnyOtherArgumentIsAOneLineUsageError) {
  struct Case {
    std::string arguments;
    std::string named;  // the argument the message names
  };
  const std::vector<Case> cases = {
      {"--bogus", "--bogus"},  {"-h", "-h"},           {"start", "start"},
      {"--help --version", "--version"}, {"--version extra", "extra"}, {"''", ""},
      {"--json", "--json"}, {"--status --yaml", "--yaml"}, {"--status --json x", "x"},
      {"--verbose --verbose", "--verbose"}, {"--verbose x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(run("quorvel", c.arguments), DaemonCommandLine::EXIT_USAGE);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(err_, "quorvel: unexpected argument \"" + c.named +
                        "\"; usage: quorvel [--verbose | --help | --version | --status "
                        "[--json]]\n");
  }
}

}  // namespace
}  // namespace quorvel::testkit
