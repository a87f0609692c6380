// What the quernpack command gives scripts: one JSON document per run.
#include <gtest/gtest.h>

#include "command/Json.h"
#include "lod/LOD.h"
#include "tests/ToolRunner.h"

namespace quern {
namespace {

using testing::TempDir;
using testing::ToolCopy;
using testing::ToolResult;

TEST(CommandJsonTest, ListGivesEveryRecordWithNamesEscaped) {
  TempDir dir;
  const ToolCopy tool(dir, "quernpack");
  TLOD lod;
  lod.FileName = dir / "x.lod";
  lod.CreateNew();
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
  EXPECT_EQ(sound.standard_output, "{\n  \"archive\": " + JsonString(lod.FileName) +
                                       ",\n  \"sound\": true,\n  \"faults\": []\n}\n");

  testing::WriteFile(dir / "ZEOBJTS.txt", std::string("lots\r\n"));
  const ToolResult damaged = tool.Run({"check", "--json", lod.FileName});
  EXPECT_EQ(damaged.exit_code, 1);
  EXPECT_EQ(damaged.standard_error, "");
  const std::string head =
      "{\n  \"archive\": " + JsonString(lod.FileName) +
      ",\n  \"sound\": false,\n  \"faults\": [\n    {\"file\": " + JsonString(dir / "ZEOBJTS.txt") +
      ", \"fault\": \"";
  EXPECT_EQ(damaged.standard_output.rfind(head, 0), 0u) << damaged.standard_output;
  EXPECT_EQ(damaged.standard_output.substr(damaged.standard_output.size() - 8), "}\n  ]\n}\n");
}

}  // namespace
}  // namespace quern
