// Links that another user planted where anyone may plant one: a symbolic link
// in a sticky, world-writable directory is followed only when it belongs to
// the installer's user or to that directory's owner, as the kernel's
// protected_symlinks has it, whatever this machine's setting. Anything else is
// refused wherever it stands in a name: the name cannot be opened, created,
// searched for or made current, and nothing behind the link is touched.
//
// The owners are set with lchown and chown, so the cases need root (as CI
// runs); elsewhere they are skipped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/linkguard.h"
#include "support/drive.h"

namespace {

using tvtest::T;

constexpr uid_t kOther = 4242;    // a user who is not the installer's
constexpr uid_t kThird = 4243;    // yet another user

struct Case {
    const char* what;
    mode_t dirMode;      // of C:\PUB, where the link stands
    uid_t dirOwner;      // kMe: the installer's user
    uid_t linkOwner;
    bool followed;
};
constexpr uid_t kMe = static_cast<uid_t>(-2);  // stands for geteuid() in the table

const Case kCases[] = {
    {"another user's link in a sticky world-writable directory", 01777, kMe, kOther, false},
    {"a third user's link in another user's sticky world-writable directory", 01777, kOther, kThird, false},
    {"the directory owner's link", 01777, kOther, kOther, true},
    {"the installer's own link", 01777, kOther, kMe, true},
    {"world-writable but not sticky", 0777, kMe, kOther, true},
    {"sticky but not world-writable", 01775, kMe, kOther, true},
};

class LinkGuard : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "setting another user's ownership needs root";
        drive.Start("");
        victim = drive.MakeDir("VICTIM");
        drive.WriteFile("VICTIM/DATA.TXT", "the victim's data");
        drive.MakeDir("VICTIM/SUB");
        pub = drive.MakeDir("PUB");
    }
    uid_t Uid(uid_t u) const { return u == kMe ? geteuid() : u; }
    // C:\PUB with the case's mode and owner, and in it a link of hostName to
    // the victim's directory (or to target), owned as the case says.
    void Plant(const Case& c, const std::string& hostName = "TV", const std::string& target = "") {
        ASSERT_EQ(chown(pub.c_str(), Uid(c.dirOwner), 0), 0);
        ASSERT_EQ(chmod(pub.c_str(), c.dirMode), 0);
        std::string at = pub + "/" + hostName;
        unlink(at.c_str());
        ASSERT_EQ(symlink((target.empty() ? victim : target).c_str(), at.c_str()), 0);
        ASSERT_EQ(lchown(at.c_str(), Uid(c.linkOwner), 0), 0);
    }
    bool VictimAsItWas() {
        return drive.ReadFile("VICTIM/DATA.TXT") == "the victim's data" && !drive.Exists("VICTIM/NEW.TXT") &&
               !drive.Exists("VICTIM/SUB/NEW.TXT");
    }

    tvtest::TempDrive drive;
    std::string victim, pub;
};

// Every kind of call that goes through the link: the kernel's rule, row by row.
TEST_F(LinkGuard, FollowedOnlyAsTheKernelsProtectionWould) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Plant(c);
        dos::Handle h = dos::OpenHandle(T("C:\\PUB\\TV\\DATA.TXT"));
        EXPECT_EQ(h >= 0, c.followed) << "open through the link: " << h;
        if (h >= 0) dos::CloseHandle(h);
        if (!c.followed) EXPECT_EQ(h, -dos::kAccessDenied);
        dos::FindData found;
        EXPECT_EQ(dos::FindFirst(T("C:\\PUB\\TV\\DATA.TXT"), dos::kArchive, found) == 0, c.followed);

        h = dos::CreateHandle(T("C:\\PUB\\TV\\SUB\\NEW.TXT"));
        EXPECT_EQ(h >= 0, c.followed) << "create two levels behind the link: " << h;
        if (h >= 0) dos::DiscardHandle(h);
        EXPECT_EQ(dos::MakeDirectory(T("C:\\PUB\\TV\\MADE")) == 0, c.followed);
        rmdir((victim + "/MADE").c_str());

        ASSERT_EQ(dos::ChangeDirectory(T("C:\\")), 0);
        EXPECT_EQ(dos::ChangeDirectory(T("C:\\PUB\\TV")) == 0, c.followed);
        EXPECT_EQ(tvtest::S(dos::CurrentDirectory()), c.followed ? "C:\\PUB\\TV" : "C:\\");
        ASSERT_EQ(dos::ChangeDirectory(T("C:\\")), 0);

        EXPECT_TRUE(VictimAsItWas());
        struct stat st;
        ASSERT_EQ(lstat((pub + "/TV").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself is left as it was";
    }
}

// Refused also when the name is spelt in other letters than the link, and when
// the link is the last component itself, a link to a file.
TEST_F(LinkGuard, RefusedWhateverTheSpellingAndWhereverInTheName) {
    const Case& planted = kCases[0];
    Plant(planted, "tv");
    EXPECT_EQ(dos::OpenHandle(T("C:\\PUB\\TV\\DATA.TXT")), -dos::kAccessDenied);
    EXPECT_NE(dos::ChangeDirectory(T("C:\\pub\\Tv")), 0);
    unlink((pub + "/tv").c_str());

    Plant(planted, "DATA.TXT", victim + "/DATA.TXT");
    EXPECT_EQ(dos::OpenHandle(T("C:\\PUB\\DATA.TXT")), -dos::kAccessDenied);
    EXPECT_EQ(dos::OpenForReading(T("C:\\PUB\\DATA.TXT")), -dos::kAccessDenied);
    dos::FindData found;
    EXPECT_NE(dos::FindFirst(T("C:\\PUB\\DATA.TXT"), dos::kArchive, found), 0);
    EXPECT_LT(dos::CreateHandle(T("C:\\PUB\\DATA.TXT")), 0);
    EXPECT_NE(dos::DeleteFile(T("C:\\PUB\\DATA.TXT")), 0);
    EXPECT_NE(dos::RenameFile(T("C:\\PUB\\DATA.TXT"), T("C:\\PUB\\MOVED.TXT")), 0);
    struct stat st;
    EXPECT_EQ(lstat((pub + "/DATA.TXT").c_str(), &st), 0) << "the link stays where it was planted";
    EXPECT_TRUE(VictimAsItWas());

    // The current directory reached through a link that was the installer's
    // own when it was made current, and another user's link since: the names
    // relative to it are refused too, since each call looks the path up anew.
    const Case& own = kCases[3];
    Plant(own, "TV");
    ASSERT_EQ(dos::ChangeDirectory(T("C:\\PUB\\TV")), 0);
    ASSERT_EQ(lchown((pub + "/TV").c_str(), kOther, 0), 0);
    ASSERT_EQ(chown(pub.c_str(), geteuid(), 0), 0);
    ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
    EXPECT_LT(dos::CreateHandle(T("NEW.TXT")), 0);
    EXPECT_EQ(dos::OpenHandle(T("DATA.TXT")), -dos::kAccessDenied);
    EXPECT_TRUE(VictimAsItWas());
}

// The rule itself, on a link and its directory as the host reports them.
TEST_F(LinkGuard, TheRuleOverOwnersAndModes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Plant(c);
        struct stat link;
        ASSERT_EQ(lstat((pub + "/TV").c_str(), &link), 0);
        std::string host = pub + "/TV";
        EXPECT_EQ(dos::layer::RefusedLink(&host[0], pub.size(), link), !c.followed);
        EXPECT_EQ(host, pub + "/TV") << "the path is given back as it was";
    }
    // What is no link is never refused, wherever it stands.
    ASSERT_EQ(chmod(pub.c_str(), 01777), 0);
    drive.WriteFile("PUB/FILE", "x");
    ASSERT_EQ(lchown((pub + "/FILE").c_str(), kOther, 0), 0);
    struct stat file;
    ASSERT_EQ(lstat((pub + "/FILE").c_str(), &file), 0);
    std::string host = pub + "/FILE";
    EXPECT_FALSE(dos::layer::RefusedLink(&host[0], pub.size(), file));
}

}  // namespace
