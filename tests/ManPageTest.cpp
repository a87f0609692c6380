// The manual page, docs/quernpack.1, is written by hand: these tests hold it
// to what the command itself says in --help-all, so that a command or an
// option added to the command without a word in the page fails here.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ToolRunner.h"
#include "tool/Run.h"

namespace quern {
namespace {

using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

using OptionsByCommand = std::map<std::string, std::set<std::string>>;

// The command's own name for the options that stand without a command.
constexpr char kNoCommand[] = "";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first);
}

// A line that --help-all starts a command's help with: the command's name
// alone, not indented.
bool IsCommandLine(const std::string& line) {
  if (line.empty()) return false;
  for (const char c : line) {
    if (!std::islower(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Every option --help-all shows, by command: the lines of each "Options:"
// block, whose first word is the option's names ("-l,--long").
OptionsByCommand HelpOptions(const std::string& help) {
  OptionsByCommand options;
  std::string command = kNoCommand;
  bool in_commands = false;
  bool in_options = false;
  for (const std::string& line : Lines(help)) {
    if (line == "Commands:") {
      in_commands = true;
    } else if (in_commands && IsCommandLine(line)) {
      command = line;
      options[command];
    } else if (Trimmed(line) == "Options:") {
      in_options = true;
    } else if (Trimmed(line).empty()) {
      in_options = false;
    } else if (in_options && Trimmed(line)[0] == '-') {
      std::istringstream names(Trimmed(line).substr(0, Trimmed(line).find(' ')));
      for (std::string name; std::getline(names, name, ',');) options[command].insert(name);
    }
  }
  return options;
}

// The page as it reads: the hyphens and quotes it escapes written plainly,
// font changes left out.
std::string PlainText(const std::string& source) {
  std::string text;
  for (std::size_t at = 0; at < source.size(); ++at) {
    if (source.compare(at, 2, "\\-") == 0) {
      text += '-';
      ++at;
    } else if (source.compare(at, 4, "\\(dq") == 0) {
      text += '"';
      at += 3;
    } else if (source.compare(at, 2, "\\f") == 0 && at + 2 < source.size()) {
      at += 2;
    } else {
      text += source[at];
    }
  }
  return text;
}

// The text of each section of the page, by its title in lower case.
std::map<std::string, std::string> Sections(const std::string& page) {
  std::map<std::string, std::string> sections;
  std::string* section = nullptr;
  for (const std::string& line : Lines(PlainText(page))) {
    if (line.rfind(".SH ", 0) == 0) {
      std::string title = line.substr(4);
      if (title.size() >= 2 && title.front() == '"' && title.back() == '"') {
        title = title.substr(1, title.size() - 2);
      }
      for (char& c : title) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      section = &sections[title];
    } else if (section != nullptr) {
      *section += line + "\n";
    }
  }
  return sections;
}

// Whether text names option as a word of its own: "-r" is not found in
// "--recursive", nor "--force" in "--forced".
bool NamesOption(const std::string& text, const std::string& option) {
  const auto part_of_a_name = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  };
  for (std::size_t at = text.find(option); at != std::string::npos;
       at = text.find(option, at + 1)) {
    const std::size_t end = at + option.size();
    if ((at == 0 || !part_of_a_name(text[at - 1])) &&
        (end == text.size() || !part_of_a_name(text[end]))) {
      return true;
    }
  }
  return false;
}

// The options that the page does not name in their command's section
// ("OPTIONS" for those without a command), as "list: --long".
std::vector<std::string> MissingOptions(const OptionsByCommand& options,
                                        const std::map<std::string, std::string>& sections) {
  std::vector<std::string> missing;
  for (const auto& [command, names] : options) {
    const auto section = sections.find(command == kNoCommand ? "options" : command);
    for (const std::string& option : names) {
      if (section == sections.end() || !NamesOption(section->second, option)) {
        missing.push_back((command == kNoCommand ? "quernpack" : command) + ": " + option);
      }
    }
  }
  return missing;
}

class ManPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ToolResult help = tool_.Run({"--help-all"});
    ASSERT_EQ(help.exit_code, 0) << help.standard_error;
    options_ = HelpOptions(help.standard_output);
    const testing::Bytes page = testing::ReadFile(QUERN_MAN_PAGE);
    sections_ = Sections(std::string(page.begin(), page.end()));
  }

  TempDir dir_;
  ToolCopy tool_{dir_, "quernpack"};
  OptionsByCommand options_;
  std::map<std::string, std::string> sections_;
};

TEST_F(ManPageTest, HasASectionForEveryCommand) {
  ASSERT_GE(options_.size(), 13u) << "--help-all no longer reads as this test expects";
  for (const auto& [command, options] : options_) {
    if (command == kNoCommand) continue;
    EXPECT_TRUE(sections_.count(command)) << "no section \"" << command << "\" in " << QUERN_MAN_PAGE;
  }
  for (const char* section : {"name", "synopsis", "description", "options", "exit status",
                              "examples", "the archive-named tool"}) {
    EXPECT_TRUE(sections_.count(section)) << section;
  }
}

TEST_F(ManPageTest, NamesEveryOptionInItsCommandsSection) {
  EXPECT_EQ(MissingOptions(options_, sections_), std::vector<std::string>());
}

// An option named only inside a longer one, or in another command's section,
// is missing all the same.
TEST(ManPageCheck, FindsAnOptionMissingFromItsSection) {
  const OptionsByCommand options = {{"diff", {"-r", "--recursive", "--force"}},
                                    {"list", {"--long"}}};
  const std::string page =
      ".SH DIFF\n.BR \\-\\-recursive\n.B \\-\\-forced\n.SH LIST\n"
      ".SH EXAMPLES\nquernpack list \\-\\-long\n";
  EXPECT_EQ(MissingOptions(options, Sections(page)),
            (std::vector<std::string>{"diff: --force", "diff: -r", "list: --long"}));
  const std::string fixed =
      ".SH DIFF\n.BR \\-r \", \" \\-\\-recursive\n\\fB\\-\\-force\\fR\n"
      ".SH \"LIST\"\n.BR \\-l \", \" \\-\\-long\n";
  EXPECT_EQ(MissingOptions(options, Sections(fixed)), std::vector<std::string>());
}

TEST_F(ManPageTest, TakesTheArchiveNamedToolsSwitchesInItsSection) {
  for (const char* option : {messages::kSilentSwitch, messages::kNoBackupSwitch,
                             messages::kOverwriteBackupSwitch}) {
    EXPECT_TRUE(NamesOption(sections_["the archive-named tool"], option)) << option;
  }
}

}  // namespace
}  // namespace quern
