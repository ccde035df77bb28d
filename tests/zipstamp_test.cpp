// The release ZIP writer: stamped archives pass the check and the installer's
// integrity test, stay valid ZIP archives, and refuse what the trailer cannot
// cover. Under it, the tools' ZIP writer: stored or deflated entries with the
// release date, pulled from their source in pieces, within a size limit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "integrity/checks.h"
#include "integrity/integrity.h"
#include "platform/script/script.h"
#include "container/format.h"
#include "support/drive.h"
#include "tools/common/zip.h"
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

// One entry as its local header and the central directory describe it.
struct ParsedEntry {
    uint32_t method = 99, dosTime = 0, dosDate = 0, crc = 0, packed = 0, size = 0;
    uint32_t centralMethod = 99, centralCrc = 0, centralOffset = 0, centralTime = 0, centralDate = 0;
    std::string name;
};

uint32_t Get16(const std::string& z, size_t at) {
    return static_cast<uint8_t>(z[at]) | static_cast<uint32_t>(static_cast<uint8_t>(z[at + 1])) << 8;
}
uint32_t Get32(const std::string& z, size_t at) { return Get16(z, at) | Get16(z, at + 2) << 16; }

// The entries of an archive, read through its last end record (a comment, such
// as the release ZIP's trailer, may follow it).
std::vector<ParsedEntry> Parse(const std::string& z) {
    std::vector<ParsedEntry> entries;
    size_t end = z.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > z.size()) return entries;
    uint32_t count = Get16(z, end + 10);
    size_t at = Get32(z, end + 16);
    for (uint32_t i = 0; i < count && at + 46 <= z.size() && Get32(z, at) == 0x02014B50u; ++i) {
        ParsedEntry e;
        e.centralMethod = Get16(z, at + 10);
        e.centralTime = Get16(z, at + 12);
        e.centralDate = Get16(z, at + 14);
        e.centralCrc = Get32(z, at + 16);
        e.centralOffset = Get32(z, at + 42);
        size_t nameLength = Get16(z, at + 28);
        e.name = z.substr(at + 46, nameLength);
        size_t l = e.centralOffset;
        if (l + 30 <= z.size() && Get32(z, l) == 0x04034B50u) {
            e.method = Get16(z, l + 8);
            e.dosTime = Get16(z, l + 10);
            e.dosDate = Get16(z, l + 12);
            e.crc = Get32(z, l + 14);
            e.packed = Get32(z, l + 18);
            e.size = Get32(z, l + 22);
        }
        entries.push_back(e);
        at += 46 + nameLength + Get16(z, at + 30) + Get16(z, at + 32);
    }
    return entries;
}

// 21 March 1992 01:01:00 in DOS form, worked out by hand:
//   time hhhhh mmmmmm sssss (seconds / 2) = 00001 000001 00000 = 0x0820
//   date yyyyyyy mmmm ddddd (years from 1980) = 0001100 0011 10101 = 0x1875
constexpr uint16_t kReleaseDosTime = 0x0820;
constexpr uint16_t kReleaseDosDate = 0x1875;

TEST_F(ZipStamp, EveryEntryCarriesTheReleaseDate) {
    std::string zip = drive.Path("TL-1062V.ZIP");
    ASSERT_EQ(release::MakeReleaseZip(zip, SampleFiles()), "");
    // The sample release's ZIP, as the release tool made it for the build.
    const std::string sample = std::string(TV_BUILD_DIR) + "/release/TL-1062V.ZIP";
    struct Case {
        std::string path;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {zip, {"READ.ME", "TL.EXE", "EMPTY.DAT"}},
        {sample, {"TL-1062V.EXE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<ParsedEntry> entries = Parse(ReadHost(c.path));
        ASSERT_EQ(entries.size(), c.names.size()) << "entries in the local headers and the central directory";
        for (size_t i = 0; i < entries.size(); ++i) {
            const ParsedEntry& e = entries[i];
            EXPECT_EQ(e.name, c.names[i]);
            EXPECT_EQ(e.dosTime, kReleaseDosTime) << e.name << " local header";
            EXPECT_EQ(e.dosDate, kReleaseDosDate) << e.name << " local header";
            EXPECT_EQ(e.centralTime, kReleaseDosTime) << e.name << " central directory";
            EXPECT_EQ(e.centralDate, kReleaseDosDate) << e.name << " central directory";
        }
        // The same date as an unzip program reads it.
        if (system("command -v zipinfo >/dev/null 2>&1") != 0) continue;
        std::FILE* p = popen(("zipinfo -T '" + c.path + "' 2>&1").c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string listing;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p) != nullptr) listing += buf;
        pclose(p);
        for (const std::string& name : c.names)
            EXPECT_NE(listing.find("19920321.010100 " + name + "\n"), std::string::npos) << name << " in\n" << listing;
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
    EXPECT_EQ(err.rfind(drive.Path("MISSING.TXT") + ": cannot open: ", 0), 0u) << err;
    drive.MakeDir("sub");
    std::string a = Put("SAME.TXT", "one");
    std::string b = Put("sub/SAME.TXT", "two");
    err = release::MakeReleaseZip(zip, {a, b});
    EXPECT_NE(err.find("SAME.TXT"), std::string::npos) << err;
    EXPECT_EQ(err.rfind(b + ": ", 0), 0u) << err;
    err = release::MakeReleaseZip(drive.Path("no/such/dir/X.ZIP"), {a});
    EXPECT_EQ(err.rfind(drive.Path("no/such/dir/X.ZIP") + ": cannot create: ", 0), 0u) << err;

    // Only regular files are read, as inputs and as the ZIP to verify.
    std::string fifo = drive.Path("FIFO");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const struct {
        std::string path, kind;
    } notFiles[] = {{drive.Path("sub"), "a directory"}, {fifo, "a FIFO"}, {"/dev/zero", "a character device"}};
    for (const auto& n : notFiles) {
        std::string expected = n.path + ": is " + n.kind + ", not a regular file";
        EXPECT_EQ(release::MakeReleaseZip(zip, {a, n.path}), expected);
        release::ZipVerdict v = release::VerifyReleaseZip(n.path);
        EXPECT_FALSE(v.pass) << n.path;
        EXPECT_TRUE(v.unreadable) << n.path;
        EXPECT_EQ(v.detail, expected);
    }
    struct stat st;
    EXPECT_NE(stat(zip.c_str(), &st), 0) << "no archive is left behind";
}

// ---- The tools' ZIP writer -------------------------------------------------------

uint32_t Crc(const std::string& data) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

TEST_F(ZipStamp, WriterStoresOrDeflatesWhicheverIsSmaller) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "Area " + std::to_string(i) + " of the sample configuration\r\n";
    const struct {
        std::string name, data;
        tools::ZipWriter::Method method;
        uint32_t expected;  // the method recorded: 0 stored, 8 deflated
    } cases[] = {
        {"TEXT.CFG", text, tools::ZipWriter::kSmaller, 8},
        {"RANDOM.DAT", Random(20000, 4), tools::ZipWriter::kSmaller, 0},
        {"EMPTY.DAT", "", tools::ZipWriter::kSmaller, 0},
        {"ONE.DAT", "x", tools::ZipWriter::kSmaller, 0},
        {"STORED.CFG", text, tools::ZipWriter::kStored, 0},
    };
    tools::ZipWriter writer(tv::kReleaseDate, tv::kReleaseTime);
    for (const auto& c : cases) ASSERT_EQ(writer.Add(c.name, c.data, c.method), "") << c.name;
    std::string z = writer.Finish("");
    std::vector<ParsedEntry> entries = Parse(z);
    ASSERT_EQ(entries.size(), std::size(cases));
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& c = cases[i];
        const ParsedEntry& e = entries[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.method, c.expected);
        EXPECT_EQ(e.centralMethod, c.expected);
        EXPECT_EQ(e.dosDate, tv::kReleaseDate);
        EXPECT_EQ(e.dosTime, tv::kReleaseTime);
        EXPECT_EQ(e.crc, Crc(c.data));
        EXPECT_EQ(e.centralCrc, Crc(c.data));
        EXPECT_EQ(e.size, c.data.size());
        if (c.expected == 0) EXPECT_EQ(e.packed, c.data.size());
        if (c.expected == 8) EXPECT_LT(e.packed, c.data.size() / 4);
    }

    std::string zip = Put("W.ZIP", z);
    if (system("command -v unzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "unzip not installed";
    EXPECT_EQ(system(("unzip -tq '" + zip + "' >/dev/null").c_str()), 0);
    for (const auto& c : cases) {
        std::string out = drive.Path("out-" + c.name);
        ASSERT_EQ(system(("unzip -p '" + zip + "' '" + c.name + "' > '" + out + "'").c_str()), 0) << c.name;
        EXPECT_EQ(ReadHost(out), c.data) << c.name;
    }
}

TEST_F(ZipStamp, WriterPullsItsSourceInPiecesAndKeepsToItsLimit) {
    // Eight megabytes that deflate to little, handed out as asked: never held whole.
    const size_t total = size_t{8} << 20;
    size_t given = 0, calls = 0, largest = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    auto source = [&](uint8_t* buffer, size_t n) {
        ++calls;
        largest = std::max(largest, n);
        size_t take = std::min(n, total - given);
        for (size_t i = 0; i < take; ++i) buffer[i] = static_cast<uint8_t>((given + i) >> 16);
        crc = crc32(crc, buffer, static_cast<uInt>(take));
        given += take;
        return static_cast<long>(take);
    };
    tools::ZipWriter big(tv::kReleaseDate, tv::kReleaseTime, 200000);
    ASSERT_EQ(big.Add("BIG.DAT", source, tools::ZipWriter::kSmaller), "");
    EXPECT_GT(calls, 64u);
    EXPECT_LE(largest, size_t{1} << 20);
    std::string z = big.Finish("");
    EXPECT_LE(z.size(), 200000u);
    std::vector<ParsedEntry> entries = Parse(z);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].method, 8u);
    EXPECT_EQ(entries[0].size, total);
    EXPECT_EQ(entries[0].crc, static_cast<uint32_t>(crc));

    // Random bytes grow a little when deflated: with just the room to store
    // them they are stored; with less the entry is refused and the archive
    // stays as it was.
    const std::string random = Random(10000, 5), name = "R.DAT";
    const size_t fixed = 30 + 46 + 2 * name.size() + 22;
    tools::ZipWriter exact(tv::kReleaseDate, tv::kReleaseTime, fixed + random.size());
    ASSERT_EQ(exact.Add(name, random, tools::ZipWriter::kSmaller), "");
    std::string stored = exact.Finish("");
    EXPECT_EQ(stored.size(), fixed + random.size());
    ASSERT_EQ(Parse(stored).size(), 1u);
    EXPECT_EQ(Parse(stored)[0].method, 0u);

    // After "A" (83 bytes) the room is 33 bytes short of storing R.DAT.
    tools::ZipWriter tight(tv::kReleaseDate, tv::kReleaseTime, fixed + random.size() + 50);
    ASSERT_EQ(tight.Add("A", "small", tools::ZipWriter::kStored), "");
    EXPECT_EQ(tight.Add(name, random, tools::ZipWriter::kSmaller), tools::ZipWriter::kTooLarge);
    std::vector<ParsedEntry> left = Parse(tight.Finish(""));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "A");

    // A source that fails fails the entry, and only the entry.
    tools::ZipWriter failing(tv::kReleaseDate, tv::kReleaseTime);
    int pieces = 0;
    auto broken = [&](uint8_t* buffer, size_t n) -> long {
        if (++pieces > 2) return -1;
        std::memset(buffer, 'b', n);
        return static_cast<long>(n);
    };
    EXPECT_EQ(failing.Add("BROKEN", broken, tools::ZipWriter::kSmaller), tools::ZipWriter::kSourceFailed);
    ASSERT_EQ(failing.Add("GOOD", "good", tools::ZipWriter::kSmaller), "");
    std::vector<ParsedEntry> after = Parse(failing.Finish(""));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].name, "GOOD");
    EXPECT_EQ(after[0].centralOffset, 0u);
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
