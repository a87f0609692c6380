/*
 * Builds the CLI11 parser for the LOD archive tool and runs the one command that the arguments
 * name. The command definitions bind their options to one shared CommandOptions and leave a
 * callback that only records a handler. RunCommand sets the parser up, rewrites and checks the
 * arguments and parses them; RunChosen then calls the recorded handler. The work therefore starts
 * after parsing has ended, and usage errors and a command's own failures are reported on separate
 * paths, either of which can end in a JSON error. The footer and formatter have to be set before
 * the commands are added, because CLI11 hands them down at that moment.
 */
#include "command/Command.h"

#include <CLI.hpp>
#include <algorithm>
#include <new>

#include "command/CommandDiffApply.h"
#include "command/CommandTools.h"
#include "command/Json.h"
#include "command/NearestWords.h"
#include "command/Output.h"
#include "command/TargetArchive.h"
#include "images/PngCodec.h"
#include "platform/Os.h"
#include "support/KvStrUtils.h"
#include "support/KvSysUtils.h"
#include "tool/Run.h"

#ifndef QUERN_VERSION
// A build that defines no version still compiles; --version then prints "unknown" in its place.
#define QUERN_VERSION "unknown"
#endif
#ifndef QUERN_BUILD
#define QUERN_BUILD "unknown"
#endif

namespace quern {

namespace {

// The platform and width this build runs on, which a failure report's
// address is looked up against.
#if defined(_WIN64)
constexpr char kPlatform[] = "Windows 64-bit";
#elif defined(_WIN32)
// The test for _WIN64 has to come before this one: 64-bit Windows builds define _WIN32 as well and
// would otherwise be reported as 32-bit.
constexpr char kPlatform[] = "Windows 32-bit";
#elif defined(__linux__) && defined(__x86_64__)
constexpr char kPlatform[] = "Linux x86-64";
#elif defined(__linux__) && defined(__i386__)
constexpr char kPlatform[] = "Linux i386";
#elif defined(__linux__) && defined(__aarch64__)
constexpr char kPlatform[] = "Linux arm64";
#else
// Taken by every other target, for example Linux on a processor not listed above, so that
// kPlatform always exists for the version text.
constexpr char kPlatform[] = "an untested platform";
#endif

using Subcommand = int (*)(const CommandOptions&);

// Help without the parser's own labels (type names, "REQUIRED",
// "Excludes:"): an option that takes a value names it through its
// option_text.
class HelpFormatter : public CLI::Formatter {
 public:
  // make_expanded looks for the heading "Arguments:" in the finished text, so the first label here
  // and the search there have to change together.
  HelpFormatter() {
    label("Positionals", "Arguments");
    label("SUBCOMMAND", "COMMAND");
  }
  // The text follows the option's name after one space: --jobs with option_text "N" is shown as
  // "--jobs N". An option without such text gets nothing, not even the space.
  std::string make_option_opts(const CLI::Option* option) const override {
    return option->get_option_text().empty() ? "" : " " + option->get_option_text();
  }
  // A command in --help-all, a paragraph for each part (the man page's
  // test checks the page against it), with the footer of its own (add's storing rules, say)
  // that its --help shows too.
  std::string make_expanded(const CLI::App* command) const override {
    std::string text = CLI::Formatter::make_expanded(command);
    // Each heading is found by the line break in front of it, and a second break put there makes
    // the blank line. The search starts afresh for each part, so the first insertion cannot spoil
    // the second position; a part that the command lacks is skipped.
    for (const char* part : {"\n  Arguments:", "\n  Options:"}) {
      const std::size_t at = text.find(part);
      if (at != std::string::npos) text.insert(at, "\n");
    }
    const std::string& own = command->get_footer();
    // A command that sets no footer has inherited the application's, which would otherwise be
    // repeated under each such command. The parent is read without a null test, so this works for
    // subcommands only, not for the application itself.
    if (own.empty() || own == command->get_parent()->get_footer()) return text;
    std::string indented = "\n  ";
    // Every line of the footer is moved in by two spaces to sit under its command: "a\nb" is added
    // as a line break, "  a", a line break and "  b".
    for (const char c : own) indented += c == '\n' ? std::string("\n  ") : std::string(1, c);
    return text + indented + "\n";
  }
};

constexpr char kDescription[] =
    "Sees inside a LOD archive, takes entries out, stores many files at once, "
    "checks and compacts it; renames entries, copies them between archives, puts "
    "backups back, and carries changes from one archive to another as a patch "
    "(diff, apply).\n"
    "Copied or linked under another name (say h3bitmap), the same executable is "
    "the archive-named tool that stores one file into the archive of its own name.";

// A usage error as it is shown: what is wrong on a line of its own, shown as
// Complain shows its text (it may quote an argument), then the help to read.
std::string UsageText(const std::string& what, const std::string& help) {
  // Only what goes through Printable, as it may hold text the user typed; help is put together
  // from names this program defines.
  return std::string(kCommandName) + ": " + Printable(what) + "\n" +
         Format(messages::kSeeHelp, {help}) + "\n";
}

// The parser's words for a usage error as the command says them: its
// commands are commands.
std::string CommandWords(std::string text) {
  // The search minds letter case, so each spelling has its own pair and a capital at the start of
  // a sentence survives: "A subcommand is required" becomes "A command is required", and plurals
  // keep their "s".
  for (const auto& [word, said] : {std::pair<std::string, std::string>("subcommand", "command"),
                                   std::pair<std::string, std::string>("Subcommand", "Command")}) {
    // The search goes on behind the word just put in, so replaced text is not scanned again and
    // every occurrence is reached.
    for (std::size_t at = text.find(word); at != std::string::npos;
         at = text.find(word, at + said.size())) {
      text.replace(at, word.size(), said);
    }
  }
  return text;
}

// A usage error, pointing to the help of the command it was made in.
std::string UsageFailure(const CLI::App* app, const CLI::Error& error) {
  // Without a filter, get_subcommands returns the commands the parser has met so far. An error
  // inside add therefore points to the help of add, and one made before any command was recognised
  // points to the application's own help.
  std::string help = app->get_name();
  const std::vector<CLI::App*> parsed = app->get_subcommands();
  if (!parsed.empty()) help += " " + parsed.front()->get_name();
  return UsageText(CommandWords(error.what()), help);
}

// Whether the arguments ask for JSON: a usage error is then a JSON document
// too.
bool WantsJson(const std::vector<std::string>& arguments) {
  // Reads the raw arguments, because after a failed parse the json field of the options need not
  // be set. What follows "--" is a plain argument: for "list -- --json" the answer is false.
  for (const std::string& argument : arguments) {
    if (argument == "--") return false;
    if (argument == "--json") return true;
  }
  return false;
}

// Ends a run with a usage error whose text (shown on standard error) says
// what; with --json, the same as a JSON document.
int UsageError(const std::string& text, const std::string& what,
               const std::vector<std::string>& arguments) {
  // For errors found before the parser runs. The readable text goes to standard error whether or
  // not JSON is wanted; what is the same message without the layout that text may carry.
  os::WriteStandardError(text);
  if (WantsJson(arguments)) PrintJson(JsonError(what, kExitTrouble));
  return kExitTrouble;
}

// The footers begin and end without a line break, since make_expanded adds the breaks around them
// and indents their lines.
constexpr char kAddRules[] =
    "How a file is stored, by its extension:\n"
    "  .bmp, .pcx, a picture entry NAME.pcx: 8-bit pictures (indexed PNG files of\n"
    "  .png        up to 8 bits) keep their palette, others become 24-bit; a PNG\n"
    "              file that is not fully opaque or has 16-bit channels is refused\n"
    "              unless --flatten is given\n"
    "  .obj        an object package: its object's .def, .msk and .msg entries\n"
    "              (into h3sprite.lod beside ARCHIVE when ARCHIVE is h3bitmap.lod)\n"
    "              and its line in the object list ZEOBJTS.txt beside ARCHIVE\n"
    "  other       the file's bytes under its own name\n"
    "An entry name is the file's name: 1 to 15 bytes, no control bytes, \"/\", \"\\\"\n"
    "or \":\". An entry that is replaced is first backed up into the folder\n"
    "\"ARCHIVE Backup\" beside the archive (pictures as BMP files), unless a\n"
    "backup of that name is there already. Files that would be one entry\n"
    "(sky.bmp and sky.png, or a.txt and sub/a.txt) stop the whole batch; the\n"
    "archive itself is never stored. ARCHIVE is made only once a file is stored.\n"
    "A symbolic link inside a folder is left out, with a line saying so, unless\n"
    "--follow-links is given; a file named as an argument is read through its link.";

constexpr char kRemoveBackups[] =
    "Each entry is backed up into the folder \"ARCHIVE Backup\" beside the archive\n"
    "before it goes (pictures as BMP files). The first backup of a name stays: where\n"
    "one is there already, the entry is removed without a new backup, and its line\n"
    "says so.";

constexpr char kRenameRules[] =
    "The entry keeps its stored bytes, type and sizes; only its record changes, and\n"
    "the table stays in name order. Without --force an entry named NEW stops the\n"
    "rename; with it that entry is backed up into \"ARCHIVE Backup\" and replaced.";

constexpr char kCopyRules[] =
    "Entries are copied as they are stored, without unpacking them, in one update\n"
    "of TARGET. TARGET is made only where nothing is at its path, and only once\n"
    "an entry is copied into it; an existing TARGET must be a LOD archive, and not\n"
    "SOURCE itself. An entry that TARGET has already is replaced (backed up first\n"
    "into \"TARGET Backup\") unless --keep-existing is given. Entries that share\n"
    "stored bytes (damage) are not copied.";

constexpr char kRestoreRules[] =
    "Each file in the folder \"ARCHIVE Backup\" is stored as the archive-named\n"
    "tool stores a file of its name: a BMP file as the picture entry NAME.pcx,\n"
    "any other file under its own name. The backups stay where they are.";

constexpr char kDiffRules[] =
    "A folder is read as add would store its files: pictures (BMP, PCX and PNG\n"
    "files) as NAME.pcx, other files as they are; object packages and symbolic\n"
    "links (unless --follow-links is given) are left out, and subfolders unless -r\n"
    "is given, which reads them as add -r does (two files that would be one entry\n"
    "are trouble). Entries match by name (A-Z matching a-z) and are compared by type\n"
    "and unpacked contents. The patch file is never OLD or NEW, under any name.\n"
    "A changed entry of the same type and size says \"contents differ\"; identical\n"
    "sides say \"no differences\". An entry only in OLD and one only in NEW of the\n"
    "same type and contents are a rename (\"renamed OLD -> NEW\"), which a patch\n"
    "carries without the contents.\n"
    "Exit status: 0 the same, or a patch written; 1 different; 2 usage or trouble (a\n"
    "missing or damaged side, a patch file in the way).";

constexpr char kApplyRules[] =
    "Each entry the patch changes must be as in the archive the patch was made\n"
    "from, or as the patch leaves it (a patch applied twice changes nothing);\n"
    "otherwise nothing changes and the entries that differ are named. Entries are\n"
    "backed up before they are replaced or removed, as add and remove do; a renamed\n"
    "entry is renamed in place, and not backed up, since nothing of it is lost.\n"
    "Exit status: 0 applied (or nothing to do), 1 refused (entries not as the\n"
    "patch expects, a patch that is not sound), 2 usage or trouble (a missing archive\n"
    "or patch, or one that is no LOD archive).";

constexpr char kShowRules[] =
    "A line for each entry: what the patch stores (an entry the archive it was made\n"
    "from did not have), replaces (size and type before -> after), renames (name\n"
    "before -> after; the patch holds no contents for it) or removes, then how many\n"
    "of each. Only the manifest is read; apply proves the stored bytes.\n"
    "Exit status: 0 shown; 1 a damaged manifest; 2 usage or trouble (a missing file,\n"
    "one that is no LOD archive or no patch).";

// CLI11 fills positional arguments in the order they were added, so ARCHIVE comes before anything
// the caller adds afterwards. The parser keeps a reference to the field, so options has to live
// until parsing is over. The command is returned for the caller to extend.
CLI::App* AddArchive(CLI::App* command, CommandOptions* options) {
  command->group("Commands");
  command->add_option("ARCHIVE", options->archive, "the LOD archive")->required();
  return command;
}

// --jobs for a command whose batch packs or unpacks entries on several
// threads.
void AddJobs(CLI::App* command, CommandOptions* options) {
  // The range is checked during parsing, so --jobs 0 or --jobs 257 is a usage error and no command
  // starts. Without the option, jobs keeps the value that CommandOptions gave it.
  command
      ->add_option("--jobs", options->jobs,
                   "entries packed or unpacked at once (default: one per processor; 1: "
                   "no threads)")
      ->option_text("N")
      ->check(CLI::Range(1, 256));
}

// Returns the option so that a caller can restrict it further, as apply does.
CLI::Option* AddUndo(CLI::App* command, CommandOptions* options) {
  return command
      ->add_option("--undo", options->undo,
                   "also write FILE, a new file: a patch with which apply takes this change back "
                   "out, stored bytes and all")
      ->option_text("FILE");
}

// The pattern for all commands: the callback captures the pointer chosen by value, as the
// parameter itself is gone when parsing begins, and it only stores the handler. The handler runs
// later in RunChosen, outside the code that catches parse errors.
void AddList(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  CLI::App* list = AddArchive(
      app.add_subcommand("list", "List the entries' names, one a line, in table order"), options);
  list->add_flag("-l,--long", options->long_listing,
                 "a table of name, type, size, stored size, ratio and offset, and a summary");
  // RunChosen reads this field too: a command that fails without having printed a document gets a
  // JSON error written for it.
  list->add_flag("--json", options->json,
                 "the same as one JSON document: the entries' records and the summary");
  list->callback([chosen] { *chosen = ListCommand; });
}

void AddExtract(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  CLI::App* extract = AddArchive(
      app.add_subcommand("extract", "Write entries out as files (all of them without NAME)"),
      options);
  // Not marked as required, since an empty list stands for all entries here. The field names is
  // shared by several commands and holds entry names or file paths, depending on the command.
  extract->add_option("NAME", options->names,
                      "entry names; \"*\" and \"?\" are wildcards, A-Z match a-z; a "
                      "picture is also found by the name of its file (sky.bmp or sky.png for "
                      "sky.pcx)");
  extract
      ->add_option("-C,--directory", options->directory,
                   "the folder to write into (default: the current folder)")
      ->option_text("DIR");
  // The options for picture formats are kept as pointers so that later ones can exclude them. An
  // exclusion in CLI11 works both ways, so --png against --pcx and --raw against both cover all
  // three pairs, in whatever order they are typed.
  CLI::Option* pcx =
      extract->add_flag("--pcx", options->pcx, "pictures as PCX files (default: BMP files)");
  CLI::Option* png = extract
                         ->add_flag("--png", options->png,
                                    "pictures as PNG files: 8-bit indexed with the entry's 256 "
                                    "colours, or 8-bit RGB")
                         ->excludes(pcx);
  extract->add_flag("--raw", options->raw, "every entry's unpacked payload under its own name")
      ->excludes(pcx)
      ->excludes(png);
  extract->add_flag("--force", options->force, "replace files that exist already");
  AddJobs(extract, options);
  extract->callback([chosen] { *chosen = ExtractCommand; });
}

void AddAdd(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  CLI::App* add = AddArchive(
      app.add_subcommand("add", "Store files, creating the archive where no file is"), options);
  // Replaces the footer inherited from the application, so "add --help" ends with the storing
  // rules, and make_expanded sees a text that differs from the parent's and prints it.
  add->footer(kAddRules);
  // Here names holds paths of files and folders instead of entry names. At least one is needed, so
  // "add x.lod" alone is a usage error.
  add->add_option("FILE", options->names,
                  "files to store; a folder: the files in it, in name order")
      ->required();
  add->add_flag("-r,--recursive", options->recursive, "folders' subfolders too");
  add->add_flag("--follow-links", options->follow_links,
                "read the files that symbolic links inside folders lead to");
  add->add_flag("--no-backup", options->no_backup, "replace entries without backing them up");
  add->add_flag("--overwrite-backup", options->overwrite_backup,
                "a backup replaces an older backup of the same name");
  add->add_flag("--flatten", options->flatten,
                "store PNG files with transparency (put over black) or 16-bit channels (rounded "
                "to 8 bits) instead of refusing them; each line says what was flattened");
  add->add_flag("-q,--quiet", options->quiet, "report failures only");
  AddUndo(add, options);
  AddJobs(add, options);
  add->callback([chosen] { *chosen = AddCommand; });
}

void AddRemove(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  CLI::App* remove =
      AddArchive(app.add_subcommand("remove", "Remove entries, backing them up first"), options);
  // Required, unlike the NAME of extract: leaving the names out must not come to mean every entry
  // when entries are being removed.
  remove
      ->add_option("NAME", options->names,
                   "entry names; \"*\" and \"?\" are wildcards, A-Z match a-z")
      ->required();
  remove->footer(kRemoveBackups);
  remove->add_flag("--no-backup", options->no_backup, "remove without backing up");
  AddUndo(remove, options);
  remove->callback([chosen] { *chosen = RemoveCommand; });
}

void AddCheckAndCompact(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  CLI::App* check = AddArchive(
      app.add_subcommand("check", "Read everything and say what is wrong; exit 0 only when sound"),
      options);
  check->add_flag("--json", options->json,
                  "the faults as one JSON document (exit status as without it)");
  AddJobs(check, options);
  check->callback([chosen] { *chosen = CheckCommand; });
  // Takes nothing but the archive: no --jobs and no --json, so the JSON error in RunChosen cannot
  // arise for it.
  CLI::App* compact = AddArchive(
      app.add_subcommand("compact", "Rewrite the archive without the bytes no entry uses"),
      options);
  compact->callback([chosen] { *chosen = CompactCommand; });
}

void AddRename(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  CLI::App* rename = AddArchive(
      app.add_subcommand("rename",
                         "Give an entry a new name, keeping its stored bytes, type and sizes"),
      options);
  // OLD and NEW have fields of their own, and the order of these two calls is the order in which
  // the user types them.
  rename->add_option("OLD", options->old_name, "the entry's name (any letter case)")->required();
  rename
      ->add_option("NEW", options->new_name, "its new name: 1 to 15 bytes, no \"/\", \"\\\", \":\"")
      ->required();
  rename->add_flag("--force", options->force, "replace an entry named NEW, backing it up first");
  rename->add_flag("--no-backup", options->no_backup, "with --force: no backup of NEW");
  AddUndo(rename, options);
  rename->footer(kRenameRules);
  rename->callback([chosen] { *chosen = RenameCommand; });
}

void AddCopy(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  // AddArchive is not used because this command has two archives under names of their own; the
  // help group that it would set is therefore set by hand.
  CLI::App* copy =
      app.add_subcommand("copy", "Copy entries as they are stored from one archive into another");
  copy->group("Commands");
  copy->footer(kCopyRules);
  // SOURCE goes into the archive field, so a failure that names no subject of its own is reported
  // by RunChosen under the source's path, not the target's.
  copy->add_option("SOURCE", options->archive, "the archive copied from")->required();
  copy->add_option("TARGET", options->other, "the archive copied into")->required();
  copy->add_option("NAME", options->names,
                   "entry names; \"*\" and \"?\" are wildcards, A-Z match a-z (default: all)");
  copy->add_flag("--keep-existing", options->keep_existing, "leave the entries TARGET has already");
  copy->add_flag("--no-backup", options->no_backup, "replace entries without backing them up");
  copy->add_flag("--overwrite-backup", options->overwrite_backup,
                 "a backup replaces an older backup of the same name");
  copy->add_flag("-q,--quiet", options->quiet, "report failures only");
  AddUndo(copy, options);
  copy->callback([chosen] { *chosen = CopyCommand; });
}

void AddRestore(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  CLI::App* restore = AddArchive(
      app.add_subcommand("restore", "Put back the entries the backup folder holds, in one update"),
      options);
  // An empty list stands for everything in the backup folder, as the help text says, so NAME is
  // not required.
  restore->add_option("NAME", options->names,
                      "entry or backup file names; wildcards as extract (default: all)");
  restore->add_flag("-q,--quiet", options->quiet, "report failures only");
  AddUndo(restore, options);
  restore->footer(kRestoreRules);
  AddJobs(restore, options);
  restore->callback([chosen] { *chosen = RestoreCommand; });
}

void AddDiffAndApply(CLI::App& app, CommandOptions* options, Subcommand* chosen) {
  CLI::App* diff = app.add_subcommand(
      "diff", "Compare two archives or folders; write a patch that turns one into the other");
  diff->group("Commands");
  // Both sides may be folders, yet OLD is kept in the archive field; code that reads this field
  // must not take it for an archive in every command.
  diff->add_option("OLD", options->archive, "an archive or a folder")->required();
  diff->add_option("NEW", options->other, "an archive or a folder")->required();
  // The patch field serves two commands: diff writes the file it names, and apply reads it. They
  // cannot get in each other's way, since one run accepts exactly one command.
  diff->add_option("--patch", options->patch,
                   "also write FILE: a patch (a LOD archive) with which apply turns OLD into NEW")
      ->option_text("FILE");
  diff->add_flag("--json", options->json, "one JSON document for scripts");
  diff->add_flag("--force", options->force, "replace the patch file if it exists");
  diff->add_flag("-q,--quiet", options->quiet,
                 "print nothing but failures; the exit status says whether they differ");
  diff->add_flag("-r,--recursive", options->recursive,
                 "a folder's subfolders too, as add -r stores them");
  diff->add_flag("--follow-links", options->follow_links,
                 "read the files that symbolic links inside folders lead to");
  diff->add_flag("--flatten", options->flatten,
                 "read a folder's PNG files with transparency or 16-bit channels flattened, as "
                 "add --flatten stores them");
  AddJobs(diff, options);
  diff->footer(kDiffRules);
  diff->callback([chosen] { *chosen = DiffCommand; });
  CLI::App* apply = AddArchive(
      app.add_subcommand("apply", "Apply a patch that diff wrote, in one update of the archive"),
      options);
  apply->add_option("PATCH", options->patch, "the patch file")->required();
  // Kept as a pointer for the exclusion of --undo below.
  CLI::Option* dry_run =
      apply->add_flag("--dry-run", options->dry_run, "say what would change and change nothing");
  apply->add_flag("--force", options->force,
                  "apply even where entries differ from what the patch expects");
  apply->add_flag("--no-backup", options->no_backup, "replace and remove without backing up");
  apply->add_flag("--json", options->json, "what was changed as one JSON document");
  apply->add_flag("-q,--quiet", options->quiet, "report failures only");
  // A dry run changes nothing, so there would be nothing for an undo patch to take back; asking
  // for both is a usage error.
  AddUndo(apply, options)->excludes(dry_run);
  AddJobs(apply, options);
  apply->footer(kApplyRules);
  apply->callback([chosen] { *chosen = ApplyCommand; });
  CLI::App* show = app.add_subcommand(
      "show", "Say what a patch stores, replaces, renames and removes, before it is applied");
  show->group("Commands");
  // The patch is the only file show works on, so it takes the archive field, and a failure is then
  // reported under the patch's path.
  show->add_option("PATCH", options->archive, "the patch file")->required();
  show->add_flag("--json", options->json, "the same as one JSON document");
  show->footer(kShowRules);
  show->callback([chosen] { *chosen = ShowCommand; });
}

// Runs the chosen command. A failure that ends it is a failure (1), or
// trouble (2) where the archive is none to work on. A command given --json
// that wrote no document of its own writes the JSON error.
int RunChosen(Subcommand chosen, const CommandOptions& options) {
  // Starts as a failure, so a handler below that sets no status leaves 1 behind. A command that
  // returns normally overwrites it with its own status.
  int status = kExitFailure;
  try {
    status = chosen(options);
  } catch (const ESubjectError& failure) {
    // This exception brings its own subject, which is named instead of the archive; with copy or
    // apply the trouble may lie in another file.
    Complain(failure.Subject(), failure.Message());
    status = failure.NoArchive() ? kExitTrouble : kExitFailure;
  } catch (const Exception& failure) {
    Complain(options.archive, Reason(failure));
    // Only trouble with the archive as such raises the status to 2; for other failures the 1 from
    // above stands.
    if (IsNoArchive(failure)) status = kExitTrouble;
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported like other failures and ends with 1. Exceptions of types
    // not listed here leave this function.
    Complain(options.archive, messages::kOutOfMemory);
  }
  // Comes after the handlers, so the status they chose is the one written. PrintedJson keeps the
  // output to one document: when check --json has printed its faults and returns 1, no error
  // document follows.
  if (options.json && status != kExitSuccess && !PrintedJson()) {
    PrintJson(JsonError(ComplaintsSoFar(), status));
  }
  return status;
}

// Every command, in the order of the help.
std::vector<const CLI::App*> Commands(const CLI::App& app) {
  // With a filter, get_subcommands goes through all the defined commands; without one it would
  // return only those already parsed, which is how UsageFailure uses it. The filter accepts
  // everything for that reason.
  return app.get_subcommands([](const CLI::App*) { return true; });
}

// The commands' names as a sentence: "list, extract, ... and compact".
std::string CommandNames(const std::vector<const CLI::App*>& commands) {
  std::string names;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // The separator goes in front of each name but the first, and the last one gets " and ": list,
    // add, check becomes "list, add and check". A single name stands alone, and no names give "".
    if (i > 0) names += i + 1 == commands.size() ? " and " : ", ";
    names += commands[i]->get_name();
  }
  return names;
}

// The command of that name; nullptr when there is none.
const CLI::App* NamedCommand(const CLI::App& app, const std::string& name) {
  // Names are compared exactly, so "List" finds nothing and UnknownCommand then answers it with a
  // suggestion or the list of commands.
  const auto commands =
      app.get_subcommands([&](const CLI::App* command) { return command->get_name() == name; });
  return commands.empty() ? nullptr : commands.front();
}

// What is wrong where first should name a command and names none, with
// the nearest command where one is near; "" where it names one, or is an
// option (left to the parser).
std::string UnknownCommand(const CLI::App& app, const std::string& first) {
  // An empty first argument is also left to the parser, and this test keeps first[0] from being
  // read on an empty string.
  if (first.empty() || first[0] == '-' || NamedCommand(app, first) != nullptr) return "";
  const std::vector<const CLI::App*> commands = Commands(app);
  std::vector<std::string> names;
  for (const CLI::App* command : commands) names.push_back(command->get_name());
  // One suggestion is asked for, as only the front of the result is used; the full list of
  // commands is given to both messages.
  const std::vector<std::string> near = NearestWords(first, names, 1);
  return first + ": " +
         (near.empty()
              ? Format(messages::kUnknownCommand, {CommandNames(commands)})
              : Format(messages::kUnknownCommandNear, {near.front(), CommandNames(commands)}));
}

// The switch that "/name" stands for ("--force", "-C"): an option of command
// or of the whole app whose name is name, ignoring the case of A-Z; "" when
// there is none.
std::string SlashSwitch(const CLI::App& app, const CLI::App* command, const std::string& name) {
  // One letter is looked up among the short names and anything longer among the long ones, so "/q"
  // can become "-q" but is not tried as a long name.
  const bool one_letter = name.size() == 1;
  // The application's options are searched before the command's, so its own would win if a name
  // stood in both. command may be null, and then only the application's count.
  for (const CLI::App* owner : {&app, command}) {
    if (owner == nullptr) continue;
    for (const CLI::Option* option : owner->get_options()) {
      for (const std::string& own : one_letter ? option->get_snames() : option->get_lnames()) {
        // Returns the spelling the option was defined with, not the one typed: "/FORCE" gives
        // "--force" and "/c" gives "-C". The parser tells upper from lower case, so the typed form
        // could fail there.
        if (SameText(own, name)) return (one_letter ? "-" : "--") + own;
      }
    }
  }
  return "";
}

// "/?" asks for help. Where switches may begin with "/" (Windows), "/force"
// is --force of the command named first; every other argument that begins
// with "/" stays an argument (a path such as /data/x.lod).
std::vector<std::string> TakeSlashSwitches(const CLI::App& app,
                                           std::vector<std::string> arguments) {
  // Looked up before the loop changes anything, and from the first argument only; where that is no
  // command, null is passed on and just the application's switches are recognised.
  const CLI::App* command = arguments.empty() ? nullptr : NamedCommand(app, arguments.front());
  for (std::string& argument : arguments) {
    // Tested before the platform is asked, so "/?" works everywhere.
    if (argument == "/?") {
      argument = "--help";
    } else if (os::SlashStartsSwitches() && argument.size() > 1 && argument[0] == '/') {
      // The whole rest of the argument has to be an option's name. A path such as "/data/x.lod"
      // matches none, gets "" back and stays as it was typed.
      const std::string option = SlashSwitch(app, command, argument.substr(1));
      if (!option.empty()) argument = option;
    }
  }
  return arguments;
}

// Started without a console of its own (from Explorer, a file dragged onto
// it) and not asked for a command: shows in a box what this executable is and
// how to use it. False where no box was shown.
bool ExplainWithoutConsole(const CLI::App& app, const std::vector<std::string>& arguments) {
  // A started console ends the matter at once. The result says whether the box was shown, not
  // whether a console is lacking, so the caller goes on with its usual output if the box fails.
  if (!os::StartedWithoutConsole()) return false;
  // A run that names a command is carried out even without a console, as when another program
  // starts it.
  if (!arguments.empty() && NamedCommand(app, arguments.front()) != nullptr) return false;
  return ShowMessageBox(messages::kCommandWithoutConsole, messages::kCaption);
}

}  // namespace

bool IsCommandName(const std::string& executable) {
  std::string name = ExtractFileName(executable);
  // The length test keeps size() - 4 from wrapping around for short names, and leaves a file
  // called just ".exe" with its name. "tool.EXE" is compared as "tool", in any letter case.
  if (name.size() > 4 && SameText(name.substr(name.size() - 4), ".exe"))
    name.resize(name.size() - 4);
  return SameText(name, kCommandName);
}

int RunCommand(const std::vector<std::string>& arguments) {
  // The command reads PNG files as pictures; the archive-named tool does not.
  const TPngRegistration png;
  // The PNG registration above is a local object that lasts until this function returns, so it
  // covers the command run at the end as well as the parsing.
  CLI::App app(kDescription, kCommandName);
  app.formatter(std::make_shared<HelpFormatter>());
  // Set before the commands are added, which take it over: "/x" is no
  // switch unless the command defines it (TakeSlashSwitches).
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string(kCommandName) + " " + QUERN_VERSION + " for " +
                                        kPlatform + " (build " + QUERN_BUILD + ")");
  app.set_help_all_flag("--help-all", "every command's help in one text");
  // Exactly one command has to be given. A parse that succeeds has therefore run one of the
  // callbacks, and chosen is not null when RunChosen gets it.
  app.require_subcommand(1);
  // Set before the commands are added so that they inherit it; the comparison in make_expanded
  // relies on that to tell a command's own footer from this one.
  app.footer(
      "Run \"quernpack COMMAND --help\" for a command's arguments and options.\n"
      "Exit status, for every command: 0 done (nothing to do is done); 1 a file or entry\n"
      "could not be handled (not stored, not found, refused, damaged; check: faults\n"
      "found); 2 usage or trouble (a usage error, or no archive to work on: missing, a\n"
      "folder or device, not a LOD archive). diff alone answers 1 for \"they differ\",\n"
      "and 0 once it has written its patch.");
  // app.exit calls this function to word the error it prints.
  app.failure_message(UsageFailure);
  // The parser's options and callbacks keep pointers to these two variables, so both have to stay
  // in place until parsing is done.
  CommandOptions options;
  Subcommand chosen = nullptr;
  AddList(app, &options, &chosen);
  AddExtract(app, &options, &chosen);
  AddAdd(app, &options, &chosen);
  AddRemove(app, &options, &chosen);
  AddCheckAndCompact(app, &options, &chosen);
  AddRename(app, &options, &chosen);
  AddCopy(app, &options, &chosen);
  AddRestore(app, &options, &chosen);
  AddDiffAndApply(app, &options, &chosen);
  // Comes before the test for no arguments: a start by double click has none, and the usage text
  // would go to a console that is not there. Once the box has been shown the run is over.
  if (ExplainWithoutConsole(app, arguments)) return kExitTrouble;
  const std::vector<std::string> taken = TakeSlashSwitches(app, arguments);
  // Has to come before taken.front() below, which needs at least one argument. The line break
  // belongs to the text on standard error only; the JSON message goes without it.
  if (taken.empty()) {
    const std::string usage = Format(messages::kShortUsage, {CommandNames(Commands(app))});
    return UsageError(usage + "\n", usage, taken);
  }
  // Checked ahead of the parser, which would reject the word without naming the nearest command.
  const std::string unknown = UnknownCommand(app, taken.front());
  if (!unknown.empty()) return UsageError(UsageText(unknown, kCommandName), unknown, taken);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(taken.rbegin(), taken.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // CLI11 throws for --help and --version too, and exit prints their text and returns 0, so they
    // end as success. For a real usage error it prints the message and returns a code of its own,
    // which is replaced by kExitTrouble below.
    if (app.exit(error) == 0) return kExitSuccess;
    // The readable message has been printed by app.exit already, so only the JSON document is
    // added here, in the same wording for commands.
    if (WantsJson(taken)) PrintJson(JsonError(CommandWords(error.what()), kExitTrouble));
    return kExitTrouble;
  }
  return RunChosen(chosen, options);
}

}  // namespace quern
