// What the quernpack command gives scripts: one JSON document per run.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command/Json.h"
#include "lod/LOD.h"
#include "platform/Os.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

// Expected text is compared whole, so field order, spacing and line breaks are part of what
// scripts may rely on. The numbers hang together: the second record starts where the first one's
// stored bytes end, 320092 + 12 = 320104, and data_bytes is the sum of the stored sizes, 12 + 2 =
// 14.
TEST(CommandJsonTest, ListGivesEveryRecordWithNamesEscaped) {
  TempDir dir;
  const ToolCopy tool(dir, "quernpack");
  TLOD lod;
  lod.FileName = dir / "x.lod";
  lod.CreateNew();
  // Forty equal bytes pack down to 12, while the two-byte entry below stays at 2 unpacked, so both
  // values of "packed" appear in the listing.
  lod.Add(TByteDynArray(40, 'a'), "a.txt");
  lod.Add(TByteDynArray{1, 2}, std::string("q\xE9\"\\\x01\x9B.x"));
  const ToolResult result = tool.Run({"list", "--json", lod.FileName});
  ASSERT_EQ(result.exit_code, 0) << result.standard_error;
  EXPECT_EQ(result.standard_output,
            "{\n"
            "  \"archive\": " +
                JsonString(lod.FileName) +
                ",\n"
                "  \"entries\": [\n"
                "    {\"name\": \"a.txt\", \"type\": 2, \"size\": 40, \"stored\": 12, "
                "\"packed\": true, \"offset\": 320092},\n"
                "    {\"name\": \"q\\u00E9\\\"\\\\\\u0001\\u009B.x\", \"type\": 1, \"size\": 2, "
                "\"stored\": 2, \"packed\": false, \"offset\": 320104}\n"
                "  ],\n"
                "  \"free_record_slots\": 9998,\n"
                "  \"data_bytes\": 14,\n"
                "  \"unused_bytes\": 0\n"
                "}\n");
  // With both records gone the list must close on its own line as [], not open a line for entries
  // that never come.
  lod.Remove("a.txt");
  lod.Remove(std::string("q\xE9\"\\\x01\x9B.x"));
  const ToolResult empty = tool.Run({"list", "--json", lod.FileName});
  EXPECT_NE(empty.standard_output.find("\"entries\": [],"), std::string::npos)
      << empty.standard_output;
}

TEST(CommandJsonTest, CheckGivesEveryFaultWithItsFile) {
  TempDir dir;
  const ToolCopy tool(dir, "quernpack");
  TLOD lod;
  lod.FileName = dir / "x.lod";
  lod.CreateNew();
  lod.Add(TByteDynArray(40, 'a'), "a.txt");
  const ToolResult sound = tool.Run({"check", "--json", lod.FileName});
  EXPECT_EQ(sound.exit_code, 0) << sound.standard_error;
  // An intact archive still gets a "faults" key with an empty array, so a script can read it
  // without testing for it first.
  EXPECT_EQ(sound.standard_output, "{\n  \"archive\": " + JsonString(lod.FileName) +
                                       ",\n  \"sound\": true,\n  \"faults\": []\n}\n");

  // Overwrites the file of that name beside the archive; the fault must then name this file, not
  // the archive that was passed on the command line.
  testing::WriteFile(dir / "ZEOBJTS.txt", std::string("lots\r\n"));
  const ToolResult damaged = tool.Run({"check", "--json", lod.FileName});
  // Faults found are a result, not a failed run: the status is 1, the document keeps its usual
  // shape and standard error stays empty.
  EXPECT_EQ(damaged.exit_code, 1);
  EXPECT_EQ(damaged.standard_error, "");
  const std::string head =
      "{\n  \"archive\": " + JsonString(lod.FileName) +
      ",\n  \"sound\": false,\n  \"faults\": [\n    {\"file\": " + JsonString(dir / "ZEOBJTS.txt") +
      ", \"fault\": \"";
  // rfind with position 0 can match only at the start, so this is a prefix test. Just the head and
  // the last 8 characters are compared, which leaves the wording of the fault and the number of
  // faults open.
  EXPECT_EQ(damaged.standard_output.rfind(head, 0), 0u) << damaged.standard_output;
  EXPECT_EQ(damaged.standard_output.substr(damaged.standard_output.size() - 8), "}\n  ]\n}\n");
}

// A run with --json that fails prints one document too, whatever went wrong:
// the error as the command says it, escaped as every JSON string is, and the
// exit status.
TEST(CommandJsonTest, AFailedRunPrintsOneErrorDocument) {
  TempDir dir;
  const ToolCopy tool(dir, "quernpack");
  TLOD lod;
  lod.FileName = dir / "a.lod";
  lod.CreateNew();
  lod.Add(TByteDynArray(4, 'a'), "a.txt");
  testing::WriteFile(dir / "text.lod", std::string(200, 't'));
  struct Case {
    std::vector<std::string> arguments;
    // Raw text, escaped only when compared; left empty where the wording is not pinned down.
    std::string error;
    int exit_code;
  };
  // For diff and apply the missing archive stands once in each position beside one that exists, so
  // the error has to pick out the right name, and give it as typed.
  std::vector<Case> cases = {
      {{"list", "--json", "none.lod"}, "none.lod: no such archive", 2},
      {{"check", "--json", "none.lod"}, "none.lod: no such archive", 2},
      {{"diff", "--json", "none.lod", "a.lod"}, "none.lod: no such archive", 2},
      {{"diff", "--json", "a.lod", "none.lod"}, "none.lod: no such archive", 2},
      {{"apply", "--json", "none.lod", "a.lod"}, "none.lod: no such archive", 2},
      {{"apply", "--json", "a.lod", "none.lod"}, "none.lod: no such archive", 2},
      {{"list", "--json", "text.lod"}, "", 2},
      {{"check", "--json", "text.lod"}, "", 2},
      {{"list", "--json"}, "ARCHIVE is required", 2},
      {{"lst", "--json", "a.lod"}, "", 2},
  };
#ifndef _WIN32
  // A name with a control byte and a quote, escaped as JSON escapes it
  // (where a command line can carry it as it is).
  const std::string odd = "no\x01\"such.lod";
  cases.push_back({{"check", "--json", odd}, odd + ": no such archive", 2});
#endif
  for (const Case& c : cases) {
    // All cases share the same checks, so a failure can be told apart only by the arguments
    // printed here.
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ToolResult result = tool.Run(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code);
    const std::string tail = ",\n  \"exit_code\": " + std::to_string(c.exit_code) + "\n}\n";
    if (!c.error.empty()) {
      EXPECT_EQ(result.standard_output, "{\n  \"error\": " + JsonString(c.error) + tail);
    }
    EXPECT_EQ(result.standard_output.rfind("{\n  \"error\": \"", 0), 0u) << result.standard_output;
    // Must come before the subtraction below: on shorter output the unsigned difference would wrap
    // and substr would throw. Being an ASSERT, it also ends the test, leaving later cases unrun.
    ASSERT_GE(result.standard_output.size(), tail.size());
    EXPECT_EQ(result.standard_output.substr(result.standard_output.size() - tail.size()), tail)
        << result.standard_output;
    // One document: no other line opens or closes one.
    EXPECT_EQ(std::count(result.standard_output.begin(), result.standard_output.end(), '{'), 1)
        << result.standard_output;
    // People still read what went wrong on standard error.
    EXPECT_NE(result.standard_error, "");
  }
}

// apply --json: each change with its name escaped, what was done and the
// backup written, in the shape of list and check; a dry run says the same
// of what it would do, and a refused patch gives the error document.
TEST(CommandJsonTest, ApplyGivesEveryChangeAndItsBackup) {
  TempDir dir;
  const ToolCopy tool(dir, "quernpack");
  const std::string odd = "q\xE9\"x.x";
  // Builds a fresh archive per call; the TLOD is gone on return, so the tool later works on the
  // files alone.
  const auto make = [&](const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& entries) {
    TLOD lod;
    lod.FileName = dir / name;
    lod.CreateNew();
    for (const auto& [entry, text] : entries) lod.Add(testing::ToBytes(text), entry);
  };
  // Between them the two archives give one change of each kind: gone.txt removed, kept.txt
  // replaced and the oddly named entry added.
  make("old.lod", {{"gone.txt", "gone"}, {"kept.txt", "old"}});
  make("new.lod", {{"kept.txt", "new"}, {odd, "added"}});
  // Every later step needs p.lod, hence ASSERT.
  ASSERT_EQ(tool.Run({"diff", "old.lod", "new.lod", "--patch", "p.lod"}).exit_code, 0);
  // Its kept.txt matches neither side of the patch, which is what gets it refused at the end.
  make("other.lod", {{"kept.txt", "neither old nor new"}});

  const std::string head = "{\n  \"archive\": \"old.lod\",\n  \"patch\": \"p.lod\",\n";
  // Has to run before the real apply: that run finding the same three changes shows that the dry
  // run left old.lod alone.
  const ToolResult dry = tool.Run({"apply", "--json", "--dry-run", "old.lod", "p.lod"});
  EXPECT_EQ(dry.exit_code, 0) << dry.standard_error;
  EXPECT_EQ(dry.standard_output,
            head + "  \"dry_run\": true,\n  \"changes\": [\n"
                   "    {\"name\": \"gone.txt\", \"change\": \"removed\", \"backup\": null},\n"
                   "    {\"name\": \"kept.txt\", \"change\": \"replaced\", \"backup\": null},\n"
                   "    {\"name\": \"q\\u00E9\\\"x.x\", \"change\": \"added\", "
                   "\"backup\": null}\n"
                   "  ]\n}\n");

  const ToolResult applied = tool.Run({"apply", "--json", "old.lod", "p.lod"});
  EXPECT_EQ(applied.exit_code, 0) << applied.standard_error;
  // Backups are reported with their full path although the archive was named relatively. An added
  // entry replaces nothing, so its backup stays null even in the real run.
  const std::string backups = (dir / "old.lod Backup") + os::PathDelimiter();
  EXPECT_EQ(applied.standard_output,
            head + "  \"dry_run\": false,\n  \"changes\": [\n"
                   "    {\"name\": \"gone.txt\", \"change\": \"removed\", \"backup\": " +
                JsonString(backups + "gone.txt") +
                "},\n"
                "    {\"name\": \"kept.txt\", \"change\": \"replaced\", \"backup\": " +
                JsonString(backups + "kept.txt") +
                "},\n"
                "    {\"name\": \"q\\u00E9\\\"x.x\", \"change\": \"added\", "
                "\"backup\": null}\n"
                "  ]\n}\n");

  // Depends on the run above: old.lod already holds the patched state, so nothing is left to
  // change and that counts as success.
  const ToolResult again = tool.Run({"apply", "--json", "old.lod", "p.lod"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.standard_output, head + "  \"dry_run\": false,\n  \"changes\": []\n}\n");

  const ToolResult refused = tool.Run({"apply", "--json", "other.lod", "p.lod"});
  // A refusal gives 1, unlike the 2 expected for an archive that does not exist.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.standard_output.rfind("{\n  \"error\": \"other.lod: entry ", 0), 0u)
      << refused.standard_output;
  EXPECT_NE(refused.standard_output.find("\"exit_code\": 1\n}\n"), std::string::npos)
      << refused.standard_output;
}

}  // namespace
}  // namespace quern
