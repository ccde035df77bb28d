// The release ZIP writer: stamped archives pass the check and the installer's
// integrity test, stay valid ZIP archives, and refuse what the trailer cannot
// cover.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "integrity/checks.h"
#include "integrity/integrity.h"
#include "platform/script/script.h"
#include "support/drive.h"
#include "tools/release/zipstamp.h"

namespace {

using tvtest::ReadHost;

class ZipStamp : public ::testing::Test {
protected:
    // Writes C:\name and returns its host path.
    std::string Put(const std::string& name, const std::string& bytes) {
        drive.WriteFile(name, bytes);
        return drive.Path(name);
    }
    static std::string Random(size_t n, uint32_t seed) {
        std::mt19937 g(seed);
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(g());
        return s;
    }
    // A small release: text that deflates, bytes that do not, and an empty file.
    std::vector<std::string> SampleFiles() {
        std::string text;
        for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i) + " of the read-me file.\r\n";
        return {Put("READ.ME", text), Put("TL.EXE", Random(30000, 1)), Put("EMPTY.DAT", "")};
    }

    tvtest::TempDrive drive;
};

TEST_F(ZipStamp, StampedZipPassesTheCheck) {
    std::string zip = drive.Path("TL-1062V.ZIP");
    ASSERT_EQ(release::MakeReleaseZip(zip, SampleFiles()), "");
    release::ZipVerdict v = release::VerifyReleaseZip(zip);
    EXPECT_TRUE(v.pass) << v.detail;

    std::string z = ReadHost(zip);
    ASSERT_GT(z.size(), 70u);
    const uint8_t* t = reinterpret_cast<const uint8_t*>(z.data()) + z.size() - 70;
    // Upper-case digits; the covered part ends before the length field and is plausible.
    std::string n(reinterpret_cast<const char*>(t) + 5, 5);
    EXPECT_EQ(n.find_first_not_of("0123456789ABCDEF"), std::string::npos) << n;
    int32_t covered = tv::HexToLong(t + 5, 5) - 2;
    int32_t size = static_cast<int32_t>(z.size());
    EXPECT_LE(covered, size - 65);
    EXPECT_GE(covered, size - 8192);
    EXPECT_EQ(tv::CoveredLength(t, size), covered);  // not replaced by the whole file
}

TEST_F(ZipStamp, ZipStaysValid) {
    std::string zip = drive.Path("TL-1062V.ZIP");
    std::vector<std::string> files = SampleFiles();
    ASSERT_EQ(release::MakeReleaseZip(zip, files), "");
    std::string z = ReadHost(zip);
    // The end record's comment length reaches exactly to the end of the file.
    size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
    ASSERT_NE(eocd, std::string::npos);
    size_t commentLen = static_cast<uint8_t>(z[eocd + 20]) | static_cast<uint8_t>(z[eocd + 21]) << 8;
    EXPECT_EQ(eocd + 22 + commentLen, z.size());
    EXPECT_EQ(static_cast<uint8_t>(z[eocd + 10]), 3);  // three entries

    if (system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip not installed";
    EXPECT_EQ(system(("unzip -tq '" + zip + "' >/dev/null").c_str()), 0);
    for (const std::string& f : files) {
        std::string base = f.substr(f.rfind('/') + 1);
        std::string out = drive.Path("out-" + base);
        ASSERT_EQ(system(("unzip -p '" + zip + "' '" + base + "' > '" + out + "'").c_str()), 0) << base;
        EXPECT_EQ(ReadHost(out), ReadHost(f)) << base;
    }
}

TEST_F(ZipStamp, ChangedArchiveFailsTheCheck) {
    std::string zip = drive.Path("TL-1062V.ZIP");
    ASSERT_EQ(release::MakeReleaseZip(zip, SampleFiles()), "");
    std::string good = ReadHost(zip);
    for (size_t pos : {size_t(0), size_t(100), good.size() / 2, good.size() - 66}) {
        std::string bad = good;
        bad[pos] = static_cast<char>(bad[pos] ^ 0x10);
        Put("BAD.ZIP", bad);
        release::ZipVerdict v = release::VerifyReleaseZip(drive.Path("BAD.ZIP"));
        EXPECT_FALSE(v.pass) << "byte " << pos;
        EXPECT_NE(v.detail.find("check value"), std::string::npos) << v.detail;
    }
    Put("SHORT.ZIP", good.substr(good.size() - 69));
    release::ZipVerdict v = release::VerifyReleaseZip(drive.Path("SHORT.ZIP"));
    EXPECT_FALSE(v.pass);
    EXPECT_NE(v.detail.find("70"), std::string::npos) << v.detail;
    EXPECT_FALSE(release::VerifyReleaseZip(drive.Path("NONE.ZIP")).pass);
}

TEST_F(ZipStamp, SizeLimitOfTheTrailer) {
    // Incompressible bytes are stored: just under the limit still stamps.
    std::string zip = drive.Path("TL-1062V.ZIP");
    ASSERT_EQ(release::MakeReleaseZip(zip, {Put("BIG1.DAT", Random(1040000, 2))}), "");
    EXPECT_TRUE(release::VerifyReleaseZip(zip).pass);

    std::string big = drive.Path("BIG.ZIP");
    std::string err = release::MakeReleaseZip(big, {Put("BIG2.DAT", Random(1100000, 3))});
    EXPECT_NE(err.find("too large"), std::string::npos) << err;
    EXPECT_NE(err.find("1048573"), std::string::npos) << err;
    struct stat st;
    EXPECT_NE(stat(big.c_str(), &st), 0) << "no archive is left behind";
}

TEST_F(ZipStamp, BadInputsAreRefused) {
    std::string zip = drive.Path("TL-1062V.ZIP");
    std::string err = release::MakeReleaseZip(zip, {drive.Path("MISSING.TXT")});
    EXPECT_NE(err.find("MISSING.TXT"), std::string::npos) << err;
    drive.MakeDir("sub");
    std::string a = Put("SAME.TXT", "one");
    std::string b = Put("sub/SAME.TXT", "two");
    err = release::MakeReleaseZip(zip, {a, b});
    EXPECT_NE(err.find("SAME.TXT"), std::string::npos) << err;
    EXPECT_NE(release::MakeReleaseZip(drive.Path("no/such/dir/X.ZIP"), {a}), "");
}

// The installer's own test accepts what the writer stamped.
int32_t zipSize = 0;
TEST_F(ZipStamp, InstallerIntegrityTestAcceptsTheZip) {
    drive.MakeDir("REL");
    std::string zip = drive.Path("REL/TL-1062V.ZIP");
    ASSERT_EQ(release::MakeReleaseZip(zip, SampleFiles()), "");
    zipSize = static_cast<int32_t>(ReadHost(zip).size());
    drive.Start();
    script::PushText("k");  // stays waiting after a pass; a warning would discard it
    int rc = script::Run([] {
        tv::RunIntegrityTest(tv::MakeText("C:\\REL"), tv::MakeText("TL-1062V.ZIP"), zipSize);
    });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(script::KeysLeft(), 1);
}

}  // namespace
