/*
 * Declares the command line with CLI11, parses the arguments and runs the subcommand they name.
 * The Add functions bind options to fields of one CommandOptions, and each subcommand's callback
 * merely records its function in chosen. The work starts in RunChosen, once parsing has ended, so
 * failures of a command and errors of usage are caught in different places. Both options and
 * chosen are locals of RunCommand that the parser reaches through pointers, so they must live
 * until the parse is over.
 */
#include "driver/Command.h"

#include <CLI.hpp>
#include <algorithm>
#include <new>

#include "driver/CommandTools.h"
#include "driver/Run.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"

#ifndef QUERN_VERSION
// Used when the build defines no value, so that --version still has something to print.
#define QUERN_VERSION "unknown"
#endif
#ifndef QUERN_BUILD
#define QUERN_BUILD "unknown"
#endif

namespace quern {

namespace {

using Subcommand = int (*)(const CommandOptions&);

constexpr char kDescription[] =
    "Sees inside a LOD archive, takes entries out, stores many files at once, "
    "checks and compacts it.\n"
    "Copied or linked under another name (say h3bitmap), the same executable is "
    "the archive-named tool that stores one file into the archive of its own name.";

// CLI11 calls this from exit for real errors only; help and version requests print their own text.
// The app passed is the one exit was called on, here the top-level one, so the hint names the
// general help.
std::string UsageFailure(const CLI::App* app, const CLI::Error& error) {
  return std::string(kCommandName) + ": " + error.what() + "\nRun \"" + app->get_name() +
         " --help\" for more.\n";
}

// CLI11 fills positional arguments in the order they are declared, so this must come before a
// subcommand's own: in "extract a.lod x.txt", a.lod is the archive. The subcommand is returned so
// that callers can go on adding to it.
CLI::App* AddArchive(CLI::App* command, CommandOptions* options) {
  command->add_option("ARCHIVE", options->archive, "the LOD archive")->required();
  return command;
}

void AddList(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  CLI::App* list = AddArchive(
      app.add_subcommand("list", "List the entries' names, one a line, in table order"), options);
  list->add_flag("-l,--long", options->long_listing,
                 "a table of name, type, size, stored size, ratio and offset, and a summary");
  // Captures the pointer by value, because the parameter itself is gone by the time the parser
  // runs the callback.
  list->callback([chosen] { *chosen = ListCommand; });
}

void AddExtract(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  CLI::App* extract = AddArchive(
      app.add_subcommand("extract", "Write entries out as files (all of them without NAME)"),
      options);
  // Not required, unlike the names of remove: an empty list is valid here and stands for all
  // entries.
  extract->add_option("NAME", options->names,
                      "entry names; \"*\" and \"?\" are wildcards, A-Z match a-z");
  // capture_default_str copies the field's present value into the help text, so the default must
  // be set in CommandOptions before this runs.
  extract->add_option("-C,--directory", options->directory, "the folder to write into")
      ->capture_default_str();
  // Kept so that --raw can exclude it; giving both is a parse error and ends with kExitUsage.
  CLI::Option* pcx =
      extract->add_flag("--pcx", options->pcx, "pictures as PCX files (default: BMP files)");
  extract->add_flag("--raw", options->raw, "every entry's unpacked payload under its own name")
      ->excludes(pcx);
  extract->add_flag("--force", options->force, "replace files that exist already");
  extract->callback([chosen] { *chosen = ExtractCommand; });
}

void AddAdd(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  CLI::App* add = AddArchive(
      app.add_subcommand("add",
                         "Store files as the archive-named tool does, creating the archive "
                         "if needed"),
      options);
  add->add_option("FILE", options->names, "files to store")->required();
  add->add_flag("--no-backup", options->no_backup, "replace entries without backing them up");
  add->add_flag("--overwrite-backup", options->overwrite_backup,
                "a backup replaces an older backup of the same name");
  add->add_flag("-q,--quiet", options->quiet, "report failures only");
  add->callback([chosen] { *chosen = AddCommand; });
}

void AddRemove(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  CLI::App* remove =
      AddArchive(app.add_subcommand("remove", "Remove entries, backing them up first"), options);
  // Required, so "remove a.lod" without names fails in the parser and never reaches RemoveCommand.
  remove->add_option("NAME", options->names, "entry names")->required();
  remove->add_flag("--no-backup", options->no_backup, "remove without backing up");
  remove->callback([chosen] { *chosen = RemoveCommand; });
}

void AddCheckAndCompact(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  CLI::App* check = AddArchive(
      app.add_subcommand("check", "Read everything and say what is wrong; exit 0 only when sound"),
      options);
  check->callback([chosen] { *chosen = CheckCommand; });
  CLI::App* compact = AddArchive(
      app.add_subcommand("compact", "Rewrite the archive without the bytes no entry uses"),
      options);
  compact->callback([chosen] { *chosen = CompactCommand; });
}

void AddDiffAndApply(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  CLI::App* diff = app.add_subcommand(
      "diff", "Compare two archives or folders; write a patch that turns one into the other");
  // OLD goes into the archive field although it may be a folder, so an exception that reaches
  // RunChosen is reported under OLD's path.
  diff->add_option("OLD", options->archive, "an archive or a folder")->required();
  diff->add_option("NEW", options->other, "an archive or a folder")->required();
  // The same field holds apply's PATCH: diff writes the file it names, apply reads it. Sharing
  // fields between subcommands works because one run accepts a single subcommand.
  diff->add_option("--patch", options->patch,
                   "also write FILE, a patch (a LOD archive) that apply turns OLD into NEW with")
      ->type_name("FILE");
  diff->add_flag("--json", options->json, "one JSON document for scripts");
  diff->add_flag("--force", options->force, "replace the patch file if it exists");
  diff->footer(
      "A folder is read as add would store its files: pictures as NAME.pcx, other files as they "
      "are; subfolders and object packages are left out. Entries match by name (A-Z matching "
      "a-z) and are compared by type and unpacked contents.\n"
      "Exit status: 0 the same, 1 different, 2 trouble (a missing or damaged side, a patch file "
      "in the way).");
  diff->callback([chosen] { *chosen = DiffCommand; });
  CLI::App* apply = AddArchive(
      app.add_subcommand("apply", "Apply a patch that diff wrote, in one update of the archive"),
      options);
  apply->add_option("PATCH", options->patch, "the patch file")->required();
  apply->add_flag("--dry-run", options->dry_run, "say what would change and change nothing");
  apply->add_flag("--force", options->force,
                  "apply even where entries differ from what the patch expects");
  apply->add_flag("--no-backup", options->no_backup, "replace and remove without backing up");
  apply->footer(
      "Each entry the patch changes must be as in the archive the patch was made from, or as the "
      "patch leaves it (a patch applied twice changes nothing); otherwise nothing changes and the "
      "entries that differ are named. Entries are backed up before they are replaced or "
      "removed, as add and remove do.\n"
      "Exit status: 0 applied (or nothing to do), 1 refused or failed, 2 a usage error.");
  apply->callback([chosen] { *chosen = ApplyCommand; });
}

// Gives back the command's own status unchanged, which lets diff use its three values. An
// exception caught here is reported under the archive's path and becomes kExitFailure.
int RunChosen(Subcommand chosen, const CommandOptions& options) {
  try {
    return chosen(options);
  } catch (const Exception& failure) {
    Complain(options.archive, Reason(failure));
  } catch (const std::bad_alloc&) {
    Complain(options.archive, messages::kOutOfMemory);
  }
  return kExitFailure;
}

// The commands' names as a sentence: "list, extract, ... and compact".
std::string CommandNames(const std::vector<const CLI::App*>& commands) {
  std::string names;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // The last name gets " and " and the others a comma: list, check, compact reads "list, check
    // and compact". A single name gets no separator.
    if (i > 0) names += i + 1 == commands.size() ? " and " : ", ";
    names += commands[i]->get_name();
  }
  return names;
}

// Reports first when it should name a command and names none; options are
// left to the parser.
bool RefuseUnknownCommand(const CLI::App& app, const std::string& first) {
  if (first.empty() || first[0] == '-') return false;
  // With a filter, CLI11 returns the declared subcommands; without one it returns those already
  // parsed, which would be none at this point.
  const auto commands = app.get_subcommands([](const CLI::App*) { return true; });
  // The comparison is exact, so "List" counts as unknown.
  if (std::any_of(commands.begin(), commands.end(),
                  [&](const CLI::App* command) { return command->get_name() == first; })) {
    return false;
  }
  Complain(first, "unknown command; the commands are " + CommandNames(commands) +
                      "\nRun \"quernpack --help\" for more.");
  return true;
}

}  // namespace

bool IsCommandName(const std::string& executable) {
  std::string name = ExtractFileName(executable);
  // Both the suffix and the name match in either case, so "QuernPack.EXE" is the command. A file
  // called just ".exe" keeps its name, as the size must exceed 4.
  if (name.size() > 4 && SameText(name.substr(name.size() - 4), ".exe"))
    name.resize(name.size() - 4);
  return SameText(name, kCommandName);
}

int RunCommand(const std::vector<std::string>& arguments) {
  CLI::App app(kDescription, kCommandName);
  app.set_version_flag("--version", std::string(kCommandName) + " " + QUERN_VERSION + " (build " +
                                        QUERN_BUILD + ")");
  // Exactly one subcommand must be given, so a parse that succeeds has run one callback and chosen
  // is no longer null.
  app.require_subcommand(1);
  app.footer(
      "Run \"quernpack COMMAND --help\" for a command's arguments and options.\n"
      "Exit status: 0 success, 1 a failure (say, a file not stored or an archive damaged), "
      "2 a usage error.");
  app.failure_message(UsageFailure);
  CommandOptions options;
  Subcommand chosen = nullptr;
  AddList(app, &options, &chosen);
  AddExtract(app, &options, &chosen);
  AddAdd(app, &options, &chosen);
  AddRemove(app, &options, &chosen);
  AddCheckAndCompact(app, &options, &chosen);
  AddDiffAndApply(app, &options, &chosen);
  // CLI11 takes the arguments last first. "/?" is how Windows users ask for help.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  std::replace(reversed.begin(), reversed.end(), std::string("/?"), std::string("--help"));
  // The back of the reversed list is the first argument typed. This check comes before the parse
  // so that a mistyped command is answered with the list of commands.
  if (!reversed.empty() && RefuseUnknownCommand(app, reversed.back())) return kExitUsage;
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // Help and version requests arrive as ParseError too; exit prints their text and returns 0.
    // For other errors it prints UsageFailure's message and returns one of CLI11's own codes,
    // which are all folded into kExitUsage.
    const int status = app.exit(error);
    return status == 0 ? kExitSuccess : kExitUsage;
  }
  return RunChosen(chosen, options);
}

}  // namespace quern
