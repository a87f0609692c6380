// Memory streams over byte arrays, and the exact read and write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/Os.h"
#include "support/Exceptions.h"
#include "support/KvArrayStream.h"
#include "support/Streams.h"
#include "tests/TestSupport.h"

namespace quern {
namespace {

// A folder is refused when it is opened, with the system's reason, not by a
// read that comes up short later.
TEST(FileStreamTest, AFolderIsNotOpenedAsAFile) {
  testing::TempDir dir;
  const std::string folder = dir / "folder";
  std::filesystem::create_directory(folder);
  try {
    TFileStream stream(folder, os::Access::kRead, os::Sharing::kDenyWrite);
    FAIL() << "a folder opened as a file";
  } catch (const EFOpenError& e) {
#ifdef _WIN32
    // Windows refuses it in its own words (access denied).
    EXPECT_NE(e.Message().find(os::FullPathName(folder)), std::string::npos) << e.Message();
#else
    // On POSIX systems open() accepts a folder for reading, and only a read fails with EISDIR. The
    // constructor therefore has to find the folder out itself and raise that error with the full
    // path.
    EXPECT_EQ(e.Message(),
              Format(messages::kCannotOpenFile, {os::FullPathName(folder), os::ErrorText(EISDIR)}));
#endif
  }
}

TEST(KvArrayStreamTest, WritesLengthenTheCallersArrayExactly) {
  struct Case {
    std::vector<std::int64_t> blocks;
    std::int64_t start;
    std::size_t expected_length;
  };
  const Case cases[] = {
      {{5}, 0, 5},
      {{8192, 8192, 3616}, 0, 20000},  // no rounding up to a block multiple
      {{3}, 10, 13},                   // the gap before the write reads as zeros
  };
  for (const Case& c : cases) {
    TByteDynArray array;
    {
      // The stream is gone before the array is checked, so what its destructor does to the array
      // counts too.
      TKvArrayStream stream(&array);
      stream.SetPosition(c.start);
      for (std::int64_t block : c.blocks) {
        const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(block), 0xAB);
        stream.WriteBuffer(bytes.data(), block);
      }
    }
    ASSERT_EQ(array.size(), c.expected_length);
    for (std::size_t i = 0; i < array.size(); ++i) {
      ASSERT_EQ(array[i], i < static_cast<std::size_t>(c.start) ? 0 : 0xAB) << i;
    }
  }
}

TEST(KvArrayStreamTest, WritingInsideTheArrayKeepsItsLength) {
  TByteDynArray array = {1, 2, 3, 4};
  {
    TKvArrayStream stream(&array);
    EXPECT_EQ(stream.Size(), 4);
    stream.SetPosition(1);
    const std::uint8_t bytes[] = {9, 9};
    stream.WriteBuffer(bytes, 2);
  }
  EXPECT_EQ(array, (TByteDynArray{1, 9, 9, 4}));
}

TEST(KvArrayStreamTest, ReadsStopAtTheEndAndNeverBeforeTheStart) {
  TByteDynArray array = {1, 2, 3};
  TKvArrayStream stream(&array);
  std::uint8_t out[8] = {};
  EXPECT_EQ(stream.Read(out, 8), 3);
  // Seek takes positions outside the array, here 10 and then -1, without complaint. Reading at
  // either place, or writing before the start, moves no bytes and returns 0, and the array keeps
  // its length.
  stream.Seek(10, SeekOrigin::kBeginning);
  EXPECT_EQ(stream.Read(out, 1), 0);
  stream.Seek(-1, SeekOrigin::kBeginning);
  EXPECT_EQ(stream.Read(out, 1), 0);
  EXPECT_EQ(stream.Write(out, 1), 0);
  EXPECT_EQ(array.size(), 3u);

  TByteDynArray empty;
  TKvArrayStream over_empty(&empty);
  EXPECT_EQ(over_empty.Size(), 0);
  EXPECT_EQ(over_empty.Read(out, 1), 0);
}

TEST(KvArrayStreamTest, SetSizeTruncatesAndClampsThePosition) {
  TByteDynArray array = {1, 2, 3, 4, 5};
  {
    TKvArrayStream stream(&array);
    stream.SetPosition(5);
    // Position 5 would lie past the new end, so it is moved back to 2; a write after that leaves
    // no gap.
    stream.SetSize(2);
    EXPECT_EQ(stream.Position(), 2);
  }
  EXPECT_EQ(array, (TByteDynArray{1, 2}));
}

TEST(StreamTest, ExactTransfersRaiseOnAShortfall) {
  TByteDynArray array = {1, 2};
  TKvArrayStream stream(&array);
  std::uint8_t out[3];
  try {
    // Read would return 2 here; ReadBuffer promises all 3 bytes and raises when they are not
    // there.
    stream.ReadBuffer(out, 3);
    FAIL() << "no exception";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
  }
  stream.ReadBuffer(out, 0);  // nothing to do, nothing raised

  TMemoryStream memory;
  // A memory stream grows when it is written at its end, so a position before the start is used to
  // make the write fall short.
  memory.SetPosition(-4);
  try {
    memory.WriteBuffer(out, 1);
    FAIL() << "no exception";
  } catch (const EWriteError& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
}

TEST(StreamTest, FailuresCarryTheAddressTheyWereRaisedAt) {
  TByteDynArray array;
  TKvArrayStream stream(&array);
  std::uint8_t out;
  try {
    stream.ReadBuffer(&out, 1);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_NE(e.At().ImageOffset(), 0u);
  }
}

TEST(StreamCopyTest, HoldsTheRestOfTheSourceAndWritesOnlyInsideIt) {
  TByteDynArray source = {1, 2, 3, 4, 5};
  TKvArrayStream from(&source);
  from.SetPosition(2);
  TStreamCopy copy(from);
  // Making the copy reads the source from position 2 to its end and leaves it there. Positions in
  // the copy count from its own start: its byte 0 is the source's third.
  EXPECT_EQ(from.Position(), 5);
  ASSERT_EQ(copy.Size(), 3);
  EXPECT_EQ(TByteDynArray(copy.Memory(), copy.Memory() + 3), (TByteDynArray{3, 4, 5}));
  const std::uint8_t bytes[] = {9, 9};
  copy.SetPosition(2);
  // Unlike a memory stream, the copy cannot grow. Write takes the one byte that fits and returns
  // 1, which leaves the position at the end, where WriteBuffer has no room and raises.
  EXPECT_EQ(copy.Write(bytes, 2), 1);  // one byte is left before the end
  EXPECT_THROW(copy.WriteBuffer(bytes, 1), EWriteError);
  EXPECT_EQ(TByteDynArray(copy.Memory(), copy.Memory() + 3), (TByteDynArray{3, 4, 9}));
  EXPECT_EQ(source, (TByteDynArray{1, 2, 3, 4, 5}));
}

// Views of one open file read it at positions of their own, so that
// threads can read one archive side by side: none disturbs another, and a
// read stops short only at the end of the file.
TEST(FileViewTest, ViewsReadAtPositionsOfTheirOwn) {
  testing::TempDir dir;
  const std::string path = dir / "file";
  testing::WriteFile(path, std::string("0123456789"));
  const TFileStream file(path, os::Access::kRead, os::Sharing::kShared);
  TFileView first(file);
  TFileView second(file);
  char out[16] = {};
  first.SetPosition(2);
  second.SetPosition(7);
  EXPECT_EQ(first.Read(out, 3), 3);
  EXPECT_EQ(std::string(out, 3), "234");
  EXPECT_EQ(second.Read(out, 16), 3);  // short at the end
  EXPECT_EQ(std::string(out, 3), "789");
  // The first view goes on at 5, where its own read stopped. With one position shared by both,
  // this read would start at 10 and find nothing.
  EXPECT_EQ(first.Read(out, 3), 3);
  EXPECT_EQ(std::string(out, 3), "567");
  EXPECT_EQ(second.Read(out, 1), 0);
  EXPECT_EQ(second.Position(), 10);
  EXPECT_EQ(first.Seek(-1, SeekOrigin::kEnd), 9);
  EXPECT_EQ(first.Read(out, 16), 1);
  EXPECT_EQ(out[0], '9');
  first.SetPosition(-3);
  EXPECT_EQ(first.Read(out, 1), 0);
  // A view only reads. EXPECT_THROW also accepts types derived from EStreamError.
  EXPECT_THROW(first.WriteBuffer(out, 1), EStreamError);
}

TEST(FileViewTest, ThreadsReadOneFileAtOnce) {
  testing::TempDir dir;
  const std::string path = dir / "file";
  constexpr int kThreads = 4;
  constexpr std::size_t kPart = 1 << 18;
  testing::Bytes bytes(kThreads * kPart);
  // The pattern repeats after 1280 bytes, and a part of 262144 bytes is no multiple of that, so a
  // block read from another thread's part would not match.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 / 5);
  testing::WriteFile(path, bytes);
  const TFileStream file(path, os::Access::kRead, os::Sharing::kShared);
  std::vector<std::future<bool>> alike;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the threads run. The rest is captured by
    // reference and outlives the tasks: alike is destroyed first, and a future from std::async
    // waits for its thread when it is destroyed.
    alike.push_back(std::async(std::launch::async, [&, t] {
      TFileView view(file);
      std::vector<std::uint8_t> out(4096);
      bool same = true;
      for (int round = 0; round < 20; ++round) {
        // 262144 / 4096 = 64 whole blocks, so no ReadBuffer reaches past the file's end.
        for (std::size_t at = 0; at < kPart; at += out.size()) {
          const std::size_t from = static_cast<std::size_t>(t) * kPart + at;
          view.SetPosition(static_cast<std::int64_t>(from));
          view.ReadBuffer(out.data(), static_cast<std::int64_t>(out.size()));
          same = same && std::equal(out.begin(), out.end(), bytes.begin() + from);
        }
      }
      return same;
    }));
  }
  // get waits for the thread and rethrows what it threw, so a read error in a thread fails the
  // test as well.
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(alike[t].get()) << "thread " << t;
}

}  // namespace
}  // namespace quern
