// The saved snapshot's check against its record, and its commit, on a state
// directory of each test's own: damage of either file is refused, whatever
// bit it is in; only a record in one of the two forms written is a record;
// names in the way are named.
#include "sim_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace vorlasim;

namespace {

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SimStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "sim-state-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
    work = dir / ".vorla-sim-work-test";
    fs::create_directory(work);
    // A snapshot's bytes: what they are does not matter to the check.
    uint32_t x = 12345;
    for (int i = 0; i < 1000; ++i) snapshot += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Commits BYTES as the saved snapshot with RESOURCES, as a run does.
  bool commit(const std::string& bytes, size_t resources) {
    writeFile(work / "model.snap.new", bytes);
    testing::internal::CaptureStderr();
    const bool ok = commitSnapshot(dir, work / "model.snap.new", resources);
    error = testing::internal::GetCapturedStderr();
    return ok;
  }
  // Whether the saved snapshot is let through to its restore (*pResources
  // gets the count it tells); what was reported is in `error`.
  bool accepted(long* pResources = nullptr) {
    long resources = -2;
    testing::internal::CaptureStderr();
    const int fd = openSavedSnapshot(dir, &resources);
    error = testing::internal::GetCapturedStderr();
    if (fd >= 0) close(fd);
    if (pResources != nullptr) *pResources = resources;
    return fd >= 0;
  }

  fs::path dir, work;
  std::string snapshot, error;
};

// Binds a Unix socket at FILE (it stays after the socket is closed).
bool makeSocket(const fs::path& file) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (fd < 0 || file.native().size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, file.c_str(), file.native().size());
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A text with one bit of byte AT flipped.
std::string flipped(std::string text, size_t at, int bit) {
  text[at] = static_cast<char>(text[at] ^ (1 << bit));
  return text;
}

TEST_F(SimStateTest, EveryBitFlipOfARecordWithDigestIsRefusedUnlessOnlyTheCountChanges) {
  ASSERT_TRUE(commit(snapshot, 189)) << error;
  const std::string record = readFile(dir / kResourceCount);
  ASSERT_EQ(record.rfind("resources 189 bytes 1000 sha256 ", 0), 0u) << record;
  long resources = 0;
  ASSERT_TRUE(accepted(&resources)) << error;
  EXPECT_EQ(resources, 189);
  // Beside the snapshot it describes, a flip is refused unless it leaves
  // another resource count (digits, "resources " is 10 bytes); beside a
  // damaged snapshot, every flip is refused.
  const std::string damaged = flipped(snapshot, 500, 3);
  int let = 0;
  for (size_t at = 0; at < record.size(); ++at)
    for (int bit = 0; bit < 8; ++bit) {
      const std::string text = flipped(record, at, bit);
      writeFile(dir / kResourceCount, text);
      writeFile(dir / kSnapshot, snapshot);
      const bool digit = text[at] >= '0' && text[at] <= '9' && !(at == 10 && text[at] == '0');
      const bool fCount = at >= 10 && at < 13 && digit;
      EXPECT_EQ(accepted(&resources), fCount) << "byte " << at << " bit " << bit << ": " << error;
      if (fCount) {
        EXPECT_EQ(resources, std::stol(text.substr(10, 3)));
      } else {
        EXPECT_NE(error.find(kSnapshot), std::string::npos) << error;
      }
      writeFile(dir / kSnapshot, damaged);
      EXPECT_FALSE(accepted()) << "byte " << at << " bit " << bit << " beside a damaged snapshot";
      let += fCount;
    }
  EXPECT_GT(let, 0);
}

TEST_F(SimStateTest, EveryBitFlipOfARecordWithoutDigestIsRefusedUnlessItStaysInThatForm) {
  writeFile(dir / kSnapshot, snapshot);
  const std::string record = "resources 189 bytes 1000\n";
  writeFile(dir / kResourceCount, record);
  long resources = 0;
  ASSERT_TRUE(accepted(&resources)) << error;
  EXPECT_EQ(resources, 189);
  for (size_t at = 0; at < record.size(); ++at)
    for (int bit = 0; bit < 8; ++bit) {
      const std::string text = flipped(record, at, bit);
      writeFile(dir / kResourceCount, text);
      // Only digits of the count can change here (no leading zero; the run
      // compares it with what the restore gives); a size that is not the
      // snapshot's is refused.
      const bool fNumber = at >= 10 && at < 13 && text[at] >= '0' && text[at] <= '9' &&
                           !(at == 10 && text[at] == '0');
      EXPECT_EQ(accepted(&resources), fNumber) << "byte " << at << " bit " << bit << ": " << error;
      if (fNumber) {
        EXPECT_EQ(resources, std::stol(text.substr(10, 3)));
      } else if (at >= 20 && at < 24 && text[at] >= '0' && text[at] <= '9' && !(at == 20 && text[at] == '0')) {
        EXPECT_NE(error.find("is 1000 bytes, not the " + text.substr(20, 4) + " recorded in " +
                             (dir / kResourceCount).string()),
                  std::string::npos)
            << error;
      }
    }
}

TEST_F(SimStateTest, EveryBitFlipOfASnapshotIsRefused) {
  // Every bit of a short one: the check reads them all alike.
  snapshot.resize(256);
  ASSERT_TRUE(commit(snapshot, 3)) << error;
  const std::string record = readFile(dir / kResourceCount);
  // Beside its record, and beside only the pending record of a first
  // commit cut short after the snapshot's rename.
  for (bool fPending : {false, true}) {
    if (fPending) fs::rename(dir / kResourceCount, dir / kPendingCount);
    for (size_t at = 0; at < snapshot.size(); ++at)
      for (int bit = 0; bit < 8; ++bit) {
        writeFile(dir / kSnapshot, flipped(snapshot, at, bit));
        ASSERT_FALSE(accepted()) << "byte " << at << " bit " << bit << (fPending ? " (pending record)" : "");
      }
    EXPECT_NE(error.find("does not match the digest"), std::string::npos) << error;
    writeFile(dir / kSnapshot, snapshot);
    EXPECT_TRUE(accepted()) << error;
  }
  // Cut short or grown by a byte.
  for (const std::string& other : {snapshot.substr(0, 255), snapshot + '\0', std::string()}) {
    writeFile(dir / kSnapshot, other);
    EXPECT_FALSE(accepted()) << other.size() << " bytes";
  }
}

TEST_F(SimStateTest, ARecordInNeitherFormIsDamageThatNamesTheRecord) {
  ASSERT_TRUE(commit(snapshot, 3)) << error;
  const std::string good = readFile(dir / kResourceCount);
  const std::string digest = good.substr(good.size() - 65, 64);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  const std::string head = "resources 3 bytes 1000";
  // what | the record's text
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"no newline", good.substr(0, good.size() - 1)},
      {"CR LF", good.substr(0, good.size() - 1) + "\r\n"},
      {"two lines", good + good},
      {"trailing space", good.substr(0, good.size() - 1) + " \n"},
      {"digest cut short", head + " sha256 " + digest.substr(0, 63) + "\n"},
      {"digest too long", head + " sha256 " + digest + "0\n"},
      {"digest in capitals", head + " sha256 " + upper + "\n"},
      {"digest field renamed", head + " sha257 " + digest + "\n"},
      {"digest field cut at NUL", head + '\0' + "sha256 " + digest + "\n"},
      {"old form cut at NUL", head + '\0' + "\n"},
      {"old form, no newline", head},
      {"leading zero", "resources 03 bytes 1000\n"},
      {"sign", "resources +3 bytes 1000\n"},
      {"negative", "resources -3 bytes 1000\n"},
      {"count too large", "resources 9223372036854775808 bytes 1000\n"},
      {"size too large", "resources 3 bytes 18446744073709551616\n"},
      {"spaces doubled", "resources  3 bytes 1000\n"},
      {"longer than a record", head + std::string(300, ' ') + "\n"},
      {"another name", "resource 3 bytes 1000\n"},
  };
  // A damaged pending record beside a count file whose digest matches
  // passes, and the next commit replaces it; beside an old-form record it
  // is the only one that could vouch for the snapshot, and is refused.
  for (const auto& [what, text] : cases) {
    for (const char* name : {kResourceCount, kPendingCount, "old"}) {
      const bool fOld = name == std::string("old");
      if (fOld) name = kPendingCount;
      writeFile(dir / kResourceCount, fOld ? head + "\n" : good);
      writeFile(dir / name, text);
      if (std::string(name) == kPendingCount && !fOld) {
        long resources = 0;
        EXPECT_TRUE(accepted(&resources)) << what << " in " << name << ": " << error;
        EXPECT_EQ(resources, 3);
        fs::remove(dir / kPendingCount);
        continue;
      }
      EXPECT_FALSE(accepted()) << what << " in " << name;
      EXPECT_NE(error.find((dir / name).string() + " is damaged"), std::string::npos)
          << what << ": " << error;
      EXPECT_NE(
          error.find("--fresh would load the policy again and replace the snapshot, which may be intact"),
          std::string::npos)
          << error;
      EXPECT_EQ(error.find("does not match"), std::string::npos) << what << ": " << error;
      fs::remove(dir / kPendingCount);
    }
  }
  // A pending record is only ever written with a digest.
  writeFile(dir / kResourceCount, head + "\n");
  writeFile(dir / kPendingCount, head + "\n");
  EXPECT_FALSE(accepted());
  EXPECT_NE(error.find(kPendingCount), std::string::npos) << error;
  fs::remove(dir / kPendingCount);
  writeFile(dir / kResourceCount, good);
  commit(snapshot, 3);
  EXPECT_FALSE(fs::exists(dir / kPendingCount));
  // Files of other kinds under the record's name, and none.
  fs::remove(dir / kResourceCount);
  EXPECT_FALSE(accepted());
  EXPECT_NE(error.find("has no record beside it (model.count is missing)"), std::string::npos) << error;
  fs::create_directory(dir / kResourceCount);
  EXPECT_FALSE(accepted());
  EXPECT_NE(error.find("model.count is a directory, not a regular file"), std::string::npos) << error;
  fs::remove(dir / kResourceCount);
  ASSERT_EQ(mkfifo((dir / kResourceCount).c_str(), 0600), 0);
  EXPECT_FALSE(accepted());
  EXPECT_NE(error.find("model.count is a FIFO, not a regular file"), std::string::npos) << error;
  fs::remove(dir / kResourceCount);
  fs::create_symlink("/dev/zero", dir / kResourceCount);
  EXPECT_FALSE(accepted());
  EXPECT_NE(error.find("model.count is a character device"), std::string::npos) << error;
  fs::remove(dir / kResourceCount);
  fs::create_symlink("nowhere", dir / kResourceCount);
  EXPECT_FALSE(accepted());
  EXPECT_NE(error.find("model.count is a symbolic link to nothing, not a regular file"), std::string::npos)
      << error;
  fs::remove(dir / kResourceCount);
  ASSERT_TRUE(makeSocket(dir / kResourceCount));
  EXPECT_FALSE(accepted());
  EXPECT_NE(error.find("model.count is a socket, not a regular file"), std::string::npos) << error;
  fs::remove(dir / kResourceCount);
  // The forms written: with its digest; without, checked by the size only.
  writeFile(dir / kResourceCount, good);
  long resources = 0;
  EXPECT_TRUE(accepted(&resources)) << error;
  EXPECT_EQ(resources, 3);
  writeFile(dir / kResourceCount, head + "\n");
  EXPECT_TRUE(accepted(&resources)) << error;
  EXPECT_EQ(resources, 3);
  writeFile(dir / kResourceCount, "resources 3 bytes 999\n");
  EXPECT_FALSE(accepted(&resources));
  EXPECT_NE(error.find("is 1000 bytes, not the 999 recorded in " + (dir / kResourceCount).string()),
            std::string::npos)
      << error;
  // The record stays where the snapshot is gone: that is damage.
  writeFile(dir / kResourceCount, good);
  fs::remove(dir / kSnapshot);
  EXPECT_TRUE(hasSavedState(dir.string()));
  EXPECT_FALSE(accepted());
  EXPECT_NE(error.find((dir / kSnapshot).string() + " is missing, though its record"), std::string::npos)
      << error;
  fs::create_symlink("nowhere", dir / kSnapshot);
  EXPECT_TRUE(hasSavedState(dir.string()));
  EXPECT_FALSE(accepted());
  EXPECT_NE(error.find((dir / kSnapshot).string() + " is a symbolic link to nothing"), std::string::npos)
      << error;
  fs::remove(dir / kSnapshot);
  fs::remove(dir / kResourceCount);
  EXPECT_FALSE(hasSavedState(dir.string()));
  // A first commit cut short before the snapshot's rename leaves no state.
  writeFile(dir / kPendingCount, good);
  EXPECT_FALSE(hasSavedState(dir.string()));
}

TEST_F(SimStateTest, WhatACommitWritesIsTheOwnersAloneWhateverTheUmask) {
  const mode_t was = umask(0);
  const bool ok = commit(snapshot, 3);
  umask(was);
  ASSERT_TRUE(ok) << error;
  struct stat st;
  ASSERT_EQ(stat((dir / kResourceCount).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SimStateTest, ASnapshotThatIsNoRegularFileIsNotRead) {
  const std::string digestRecord = [&] {
    EXPECT_TRUE(commit(snapshot, 3)) << error;
    return readFile(dir / kResourceCount);
  }();
  // Each kind under the snapshot's name, beside each record form and none:
  // refused at once, and left as it is.
  for (const char* kind : {"FIFO", "directory", "device", "socket"}) {
    for (const std::string& record : {std::string("resources 3 bytes 1000\n"), digestRecord, std::string()}) {
      fs::remove_all(dir / kSnapshot);
      fs::remove(dir / kResourceCount);
      if (!record.empty()) writeFile(dir / kResourceCount, record);
      if (kind == std::string("FIFO")) {
        ASSERT_EQ(mkfifo((dir / kSnapshot).c_str(), 0600), 0);
      } else if (kind == std::string("directory")) {
        fs::create_directory(dir / kSnapshot);
      } else if (kind == std::string("device")) {
        fs::create_symlink("/dev/zero", dir / kSnapshot);
      } else {
        ASSERT_TRUE(makeSocket(dir / kSnapshot));
      }
      EXPECT_FALSE(accepted()) << kind;
      EXPECT_NE(error.find("model.snap is a"), std::string::npos) << kind << ": " << error;
      EXPECT_NE(error.find("not a regular file; it is not read"), std::string::npos) << kind << ": " << error;
      EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kSnapshot))) << kind;
    }
  }
}

TEST_F(SimStateTest, ADirectoryInTheWayOfTheCommitIsNamedAndTheStateKept) {
  ASSERT_TRUE(commit(snapshot, 3)) << error;
  const std::string record = readFile(dir / kResourceCount);
  for (const char* name : {kPendingCount, kResourceCount}) {
    fs::remove(dir / name);
    fs::create_directory(dir / name);
    writeFile(dir / name / "x", "x");
    EXPECT_FALSE(commit(snapshot + "more", 4)) << name;
    EXPECT_NE(error.find(std::string(name) + " there is in the way (a directory)"), std::string::npos)
        << error;
    fs::remove_all(dir / name);
    EXPECT_EQ(readFile(dir / kSnapshot), snapshot) << name;
    EXPECT_FALSE(fs::exists(dir / kPendingCount)) << name;
    writeFile(dir / kResourceCount, record);
    EXPECT_TRUE(accepted()) << name << ": " << error;
    fs::remove(work / "model.snap.new");
  }
  // A file of another kind under the pending record's name is no record,
  // and the commit replaces it.
  long resources = 0;
  for (bool fSocket : {false, true}) {
    if (fSocket) {
      ASSERT_TRUE(makeSocket(dir / kPendingCount));
    } else {
      ASSERT_EQ(mkfifo((dir / kPendingCount).c_str(), 0600), 0);
    }
    EXPECT_TRUE(accepted()) << error;
    EXPECT_TRUE(commit(snapshot + "more", 4 + fSocket)) << error;
    EXPECT_TRUE(accepted(&resources)) << error;
    EXPECT_EQ(resources, 4 + fSocket);
  }
}

TEST_F(SimStateTest, ADigestReadBeforeTheCommitCommitsAsOneReadByIt) {
  ASSERT_TRUE(commit(snapshot, 3)) << error;
  const std::string record = readFile(dir / kResourceCount);
  const fs::path temp = work / "model.snap.new";
  writeFile(temp, snapshot);
  const SnapshotDigest d = digestSnapshot(temp);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.bytes, snapshot.size());
  ASSERT_TRUE(commitSnapshot(dir, temp, 3, d));
  EXPECT_EQ(readFile(dir / kResourceCount), record);
  EXPECT_TRUE(accepted()) << error;
  // One that could not read the file (missing, or no regular file: not
  // waited for) commits nothing, and says why.
  for (bool fFifo : {false, true}) {
    if (fFifo) {
      ASSERT_EQ(mkfifo(temp.c_str(), 0600), 0);
    }
    const SnapshotDigest failed = digestSnapshot(temp);
    EXPECT_FALSE(failed.ok) << fFifo;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(commitSnapshot(dir, temp, 4, failed)) << fFifo;
    error = testing::internal::GetCapturedStderr();
    EXPECT_NE(error.find("cannot read " + temp.string()), std::string::npos) << error;
    EXPECT_EQ(readFile(dir / kResourceCount), record) << fFifo;
    EXPECT_FALSE(fs::exists(dir / kPendingCount)) << fFifo;
    EXPECT_TRUE(accepted()) << error;
    fs::remove(temp);
  }
}

}  // namespace
