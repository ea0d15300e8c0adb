// Profile slots: each running instance takes the first folder of the series that no living
// process holds, and keeps what a folder holds for the next instance that takes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/profile_slot.h"
#include "support/result.h"
#include "support/temp_folder.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder of its own and keeps the locks it takes on behalf of other
// instances until the test ends.
class ProfileSlot : public ::testing::Test {
 protected:
  void TearDown() override {
    // Closing the only descriptor of an open file also drops its flock, so no explicit unlock is
    // needed.
    for (int fd : FHeld) ::close(fd);
  }
  // Holds slot AIndex the way another instance would: its own open file, its own lock.
  void HoldElsewhere(int AIndex) { HoldElsewhere(FFiles, AIndex); }
  // An flock belongs to the open file, not to the process, so a second open here conflicts with
  // TProfileSlot just as another process would. The assertions leave only this helper, not the
  // calling test.
  void HoldElsewhere(const std::string& AFiles, int AIndex) {
    const std::string folder = ProfileSlotFolder(AFiles, AIndex);
    fs::create_directories(folder);
    const int fd = ::open((folder + "/" + kProfileLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    FHeld.push_back(fd);
  }

  test::TTempFolder FTemp{"lv_slots"};
  // Initialised from FTemp, so it must stay declared after it.
  const std::string FFiles = FTemp.String();
  std::vector<int> FHeld;
};

// Slot 1 carries no number, in the folder or in the log, and numbering starts at 2.
TEST_F(ProfileSlot, NamesTheSeriesCacheThenNumberedSiblings) {
  EXPECT_EQ(ProfileSlotFolder("/f", 1), "/f/cache");
  EXPECT_EQ(ProfileSlotFolder("/f", 2), "/f/cache-2");
  EXPECT_EQ(ProfileSlotFolder("/f", 12), "/f/cache-12");
  EXPECT_EQ(ProfileSlotLogFile("/f", 1), "/f/lanternview.log");
  EXPECT_EQ(ProfileSlotLogFile("/f", 3), "/f/lanternview-3.log");
}

TEST_F(ProfileSlot, TakesTheFirstSlotNoOtherProcessHolds) {
  struct TCase {
    const char* Name;
    std::set<int> HeldElsewhere;
    int Expected;
  };
  const TCase cases[] = {
      {"none held", {}, 1},
      {"first held", {1}, 2},
      {"a gap below held ones", {1, 3, 4}, 2},
      {"all but the last", {1, 2, 3}, 4},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a subfolder of its own, because locks from earlier cases are held until
    // TearDown and would change which slot is free.
    const std::string files = FFiles + "/" + std::to_string(++n);
    for (int index : c.HeldElsewhere) HoldElsewhere(files, index);
    TProfileSlot slot;
    ASSERT_TRUE(test::Ok(slot.Take(files, 4)));
    EXPECT_EQ(slot.Index(), c.Expected);
    EXPECT_EQ(slot.Folder(), ProfileSlotFolder(files, c.Expected));
    EXPECT_TRUE(fs::is_directory(slot.Folder()));
  }
}

// Slots exclude each other within one process too. Once the first is released, the third takes
// slot 1 again while slot 2 is still held, so the lowest free number wins, not the next unused
// one.
TEST_F(ProfileSlot, InstancesOfOneProcessTakeDifferentSlotsAndAReleasedOneIsTakenAgain) {
  TProfileSlot first, second, third;
  ASSERT_TRUE(test::Ok(first.Take(FFiles, 3)));
  ASSERT_TRUE(test::Ok(second.Take(FFiles, 3)));
  EXPECT_EQ(first.Index(), 1);
  EXPECT_EQ(second.Index(), 2);
  first.Release();
  ASSERT_TRUE(test::Ok(third.Take(FFiles, 3)));
  EXPECT_EQ(third.Index(), 1);
}

TEST_F(ProfileSlot, WhenEverySlotIsHeldItSaysSoAndHoldsNothing) {
  // The limit passed below is 2, so these two locks use up the series.
  HoldElsewhere(1);
  HoldElsewhere(2);
  TProfileSlot slot;
  const auto taken = slot.Take(FFiles, 2);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.Error().Code, TErrorCode::ProfileTaken);
  EXPECT_FALSE(slot.Held());
  EXPECT_NE(taken.Error().Message.find("all 2 profile folders"), std::string::npos) << taken.Error();
  EXPECT_FALSE(fs::exists(ProfileSlotFolder(FFiles, 3))) << "no folder beyond the series";
}

TEST_F(ProfileSlot, AKilledOwnersSlotIsFreeAndKeepsItsContent) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t owner = ::fork();
  // The child leaves through _exit, which skips the destructors and the test framework's own
  // ending, so it cannot remove the temporary folder it shares with the parent.
  if (owner == 0) {
    TProfileSlot slot;
    if (!slot.Take(FFiles, 4)) ::_exit(1);
    // The temporary stream is flushed and closed at the end of this statement, before the byte
    // tells the parent to go on.
    std::ofstream(slot.Folder() + "/Cookies") << "kept";
    (void)!::write(ready[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  // Blocks until the child holds its slot. If the child failed to take one, it exits and the read
  // returns 0, since the parent has closed its own write end: the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  TProfileSlot whileOwnerLives;
  ASSERT_TRUE(test::Ok(whileOwnerLives.Take(FFiles, 4)));
  EXPECT_EQ(whileOwnerLives.Index(), 2);
  whileOwnerLives.Release();

  ::kill(owner, SIGKILL);
  // Reaping the owner makes sure that its descriptors are closed, and with them the lock is gone,
  // before the slot is tried again.
  ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);
  TProfileSlot after;
  ASSERT_TRUE(test::Ok(after.Take(FFiles, 4)));
  EXPECT_EQ(after.Index(), 1);
  std::ifstream cookies(after.Folder() + "/Cookies");
  std::string text;
  cookies >> text;
  EXPECT_EQ(text, "kept");
}

// The folder may belong to the browser's user: a link left as the lock file creates nothing
// where it points.
TEST_F(ProfileSlot, ALinkInPlaceOfTheLockFileIsNotFollowed) {
  const std::string folder = ProfileSlotFolder(FFiles, 1), target = FFiles + "/made-through-the-link";
  fs::create_directories(folder);
  // The target does not exist, so an open that followed the link with O_CREAT would create it; the
  // check at the end looks for exactly that.
  fs::create_symlink(target, folder + "/" + kProfileLockFile);
  TProfileSlot slot;
  const auto taken = slot.Take(FFiles, 4);
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.Error().Message.find(kProfileLockFile), std::string::npos) << taken.Error();
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(ProfileSlot, AFileInPlaceOfASlotFolderIsAnError) {
  std::ofstream(ProfileSlotFolder(FFiles, 1)) << "not a folder";
  TProfileSlot slot;
  // Slots 2 to 4 are free, yet Take must report the obstacle and not pass over it as it does a
  // held slot.
  const auto taken = slot.Take(FFiles, 4);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.Error().Code, TErrorCode::FileFailed);
  EXPECT_NE(taken.Error().Message.find("is not a folder"), std::string::npos) << taken.Error();
}

}  // namespace
}  // namespace lv
