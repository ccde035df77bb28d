// tlsample OUTDIR: writes members 2 to 14 of the sample release, the files that
// a release of the mail program carries besides TL.EXE (built from
// tools/product/), into OUTDIR, which is made with its parents when missing.
// Everything is generated from fixed seeds, so two runs give the same bytes. About 1.6 MB in all, most of it compressible, so that the
// release ZIP stays below a megabyte.
//
// Contents: pseudo-random numbers, text helpers, one writer per member, main.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "container/format.h"
#include "tools/common/files.h"
#include "tools/common/zip.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ============================================================================
// Pseudo-random numbers
// ============================================================================

// A small linear congruential generator; its sequence is fixed by the seed.
struct Rng {
    uint32_t state;
    uint32_t Next() {
        // The product wraps modulo 2^32, which is part of the sequence. The low 8 bits, the least
        // random in such a generator, are dropped: state 1 becomes 1015568748, and Next returns
        // 3967065.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    // The result is 0 to n - 1, and n must not be 0. After state 1, Below(20) is 3967065 % 20 = 5,
    // which picks "sun" from kSyllables. Each call moves the sequence on, so a draw added or
    // removed changes everything generated after it from the same Rng.
    uint32_t Below(uint32_t n) { return Next() % n; }
};

// ============================================================================
// Text helpers
// ============================================================================

const char* const kSyllables[] = {"ka", "lo", "ven", "mar", "ti", "sun", "dra", "bel", "or",  "fen",
                                  "gil", "ra", "tho", "wen", "pel", "ast", "mi",  "dor", "quin", "sel"};
// Picked with Below(15), a literal count: a change in the number of places needs the same change
// in CostTable and NodeList.
const char* const kPlaces[] = {"Harbour Point", "Millbrook", "Stonefield", "East Varrow", "Lakemont",
                               "Redcliff",      "Ashford Bay", "Northgate", "Pine Hollow", "Westmere",
                               "Fallow Creek",  "Ironvale", "Sandridge", "Copperton", "Greywater"};
// Picked with Below(10) in NodeList, which has to follow this table's length.
const char* const kBoards[] = {"Mailbox", "Exchange", "Relay", "Crossing", "Depot",
                               "Station", "Outpost", "Gateway", "Junction", "Hub"};

std::string Word(Rng& r, int syllables) {
    std::string w;
    for (int i = 0; i < syllables; ++i) w += kSyllables[r.Below(20)];
    // Raises the first letter by ASCII arithmetic, so "kalo" becomes "Kalo". syllables must be at
    // least 1, and each entry of kSyllables must begin with a lower-case letter.
    w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
}

// Adds the characters alone, without a closing null; Overlay pushes its own zero where it wants
// one.
void Append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
void Line(Bytes& b, const std::string& s) {
    Append(b, s);
    // DOS line ends, for the text members. Utility goes round this function because its script
    // needs bare line feeds.
    Append(b, "\r\n");
}

std::string Pad(std::string s, size_t width) {
    // Text that is already wide enough is returned whole, not cut, so an overlong value pushes the
    // later columns to the right.
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

std::string Num(long v, int width = 0, char fill = ' ') {
    // Fills on the left, so Num(7, 3, '0') is "007" and Num(7, 2) is " 7". As in Pad, a longer
    // number keeps all its digits.
    std::string s = std::to_string(v);
    while (static_cast<int>(s.size()) < width) s.insert(s.begin(), fill);
    return s;
}

// ============================================================================
// Members
// ============================================================================

// TLUTIL.EXE: the release's utility, a small script that runs on the host.
Bytes Utility() {
    Bytes b;
    // The lines end in a bare line feed, since a shell would take a carriage return as part of the
    // words. main writes this member with mode 0755, so that it can be run by name.
    Append(b,
           "#!/bin/sh\n"
           "# TLUTIL: maintenance utility of the Tollvane mail program.\n"
           "case \"$1\" in\n"
           "  \"\"|-v|--version|VERSION|version)\n"
           "    echo \"TLUTIL 1.06 - Tollvane mail utility\"\n"
           "    ;;\n"
           "  PACK|pack)\n"
           "    echo \"TLUTIL: message base packed, 0 messages removed\"\n"
           "    ;;\n"
           "  INDEX|index)\n"
           "    echo \"TLUTIL: node list index rebuilt\"\n"
           "    ;;\n"
           "  *)\n"
           "    echo \"TLUTIL: unknown command $1 (try VERSION, PACK or INDEX)\" >&2\n"
           "    exit 1\n"
           "    ;;\n"
           "esac\n"
           "exit 0\n");
    return b;
}

// TL0n.131: overlay-like data: a header, a segment table, code-like stretches
// with repeating opcode patterns, and a string pool.
Bytes Overlay(int number, size_t size, uint32_t seed) {
    Rng r{seed};
    Bytes b;
    // The header is 8 bytes: the four letters, the overlay's number, and the bytes 1, 6 and 0.
    // With 24 table entries of 6 bytes each, the code-like part starts at byte 152.
    Append(b, "TLOV");
    b.push_back(static_cast<uint8_t>(number));
    b.push_back(1);
    b.push_back(6);
    b.push_back(0);
    const int segments = 24;
    for (int s = 0; s < segments; ++s) {
        // Segments are spaced evenly, with the division rounded down first. For 420000 bytes the
        // step is 17500, so segment 2 is at 35000, hex 88B8, stored low byte first as B8 88 00 00.
        uint32_t off = static_cast<uint32_t>(size / segments * static_cast<size_t>(s));
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(off >> (8 * i)));
        b.push_back(static_cast<uint8_t>(r.Below(256)));
        b.push_back(static_cast<uint8_t>(s));
    }
    // Opcode-like patterns: fixed byte sequences with a random operand.
    static const uint8_t kPatterns[][4] = {{0x55, 0x8B, 0xEC, 0x83}, {0x8B, 0x46, 0x00, 0x50},
                                           {0xE8, 0x00, 0x00, 0x59}, {0x89, 0x46, 0x00, 0xEB},
                                           {0xB8, 0x00, 0x00, 0x50}, {0x5D, 0xC3, 0x90, 0x90},
                                           {0x26, 0x8B, 0x07, 0x3D}, {0x74, 0x00, 0x33, 0xC0}};
    // Patterns fill the first three quarters, up to byte 315000 of 420000. A pass adds 4 or 5
    // bytes, so the last one may run up to 4 bytes over; the string pool simply starts there.
    while (b.size() < size * 3 / 4) {
        const uint8_t* p = kPatterns[r.Below(8)];
        // A zero in a pattern marks the place of an operand and is replaced by a random byte; the
        // other bytes are copied. 8B 46 00 50 thus keeps its first, second and fourth bytes.
        for (int i = 0; i < 4; ++i) b.push_back(p[i] == 0x00 ? static_cast<uint8_t>(r.Below(256)) : p[i]);
        // About one pattern in four is followed by a stray byte, which moves the later ones off a
        // regular 4-byte spacing.
        if (r.Below(4) == 0) b.push_back(static_cast<uint8_t>(r.Below(256)));
    }
    // The string pool of the overlay's screens.
    static const char* const kMessages[] = {
        "Scanning message areas", "Packing outbound mail", "Dialling node ", "Session complete",
        "No carrier", "Waiting for call", "Receiving file ", "Sending file ", "Unknown node ",
        "Node list not found", "Out of disk space", "Press any key", "Configuration saved"};
    while (b.size() < size) {
        std::string s = kMessages[r.Below(13)];
        // The number has four digits, 1000 to 9999, so the pool holds strings such as "Dialling
        // node 4321", and repeats of one message mostly differ.
        s += Num(static_cast<long>(r.Below(9000) + 1000));
        Append(b, s);
        b.push_back(0);
    }
    // The last string usually runs past size; this cuts it, perhaps in the middle, so that the
    // member has exactly the length asked for.
    b.resize(size);
    return b;
}

// One list of these feeds both StoredZip and ConfigList, so the listing gives the names and sizes
// that are really in the archive.
struct ZipEntry {
    std::string name;
    Bytes data;
};

// A ZIP archive whose entries are stored, dated as the release is.
Bytes StoredZip(const std::vector<ZipEntry>& entries) {
    tools::ZipWriter zip(tv::kReleaseDate, tv::kReleaseTime);
    for (const ZipEntry& e : entries) {
        // The entries are stored without compression, so their text stays as it is inside
        // MCFILES.ZIP and can still be deflated when the release ZIP is made.
        std::string error = zip.Add(e.name, std::string(e.data.begin(), e.data.end()), tools::ZipWriter::kStored);
        if (!error.empty()) {
            std::fprintf(stderr, "tlsample: %s: %s\n", e.name.c_str(), error.c_str());
            // There is no way to hand an error back from here, so the program ends. main builds
            // its whole member table before it writes, so no member has been written by then.
            std::exit(1);
        }
    }
    std::string bytes = zip.Finish("");
    return Bytes(bytes.begin(), bytes.end());
}

// The files inside MCFILES.ZIP: message-area configuration samples.
std::vector<ZipEntry> ConfigSamples() {
    std::vector<ZipEntry> entries;
    // One generator runs through all five files, so changing the number of lines in one also
    // changes the text of those after it.
    Rng r{0x4D43u};
    static const char* const kNames[] = {"AREAS.CFG", "ROUTE.CFG", "EVENTS.CFG", "MODEM.CFG", "README.MC"};
    for (int i = 0; i < 5; ++i) {
        Bytes d;
        Line(d, std::string("; ") + kNames[i] + " - sample configuration for Tollvane 1.06");
        Line(d, ";");
        // The files grow by 25 areas each: 60, 85, 110, 135 and 160. The area number has three
        // digits, so 7 becomes "_007".
        for (int n = 0; n < 60 + 25 * i; ++n) {
            std::string area = Word(r, 2);
            Line(d, Pad("AREA " + area + "_" + Num(n, 3, '0'), 28) + Pad("NET " + Num(r.Below(900) + 100), 10) +
                        "; " + Word(r, 3) + " discussion");
        }
        entries.push_back({kNames[i], d});
    }
    return entries;
}

Bytes ConfigList(const std::vector<ZipEntry>& entries) {
    Bytes b;
    Line(b, "MCFILES.ZIP - sample configuration files");
    Line(b, "");
    Line(b, " Length   Date      Time   Name");
    Line(b, " ------   --------  -----  ------------");
    size_t total = 0;
    for (const ZipEntry& e : entries) {
        // The size is set to the right in 7 columns with 3 blanks after it. The date and time are
        // fixed text, whereas StoredZip takes its own from tv::kReleaseDate and tv::kReleaseTime;
        // a change to those does not reach this line.
        Line(b, Pad(Num(static_cast<long>(e.data.size()), 7), 10) + "03-21-92  01:01  " + e.name);
        total += e.data.size();
    }
    Line(b, " ------                    ------------");
    // 27 columns are what an entry line uses before its name: 10 for the size, 8 for the date, 5
    // for the time and two gaps of 2. The file count therefore stands under the names.
    Line(b, Pad(Num(static_cast<long>(total), 7), 27) + Num(static_cast<long>(entries.size())) + " files");
    return b;
}

// USA-EAST.COS: call cost table by area code and time band.
Bytes CostTable() {
    Rng r{0xC057u};
    Bytes b;
    Line(b, "; USA-EAST.COS - call cost table, eastern region");
    Line(b, "; Area  Prefix  Day    Evening  Night   (cents per minute)  Place");
    for (int area = 200; area < 1000; ++area) {
        // About a third of the 800 area codes are left out. The draw is made for each code,
        // skipped or not.
        if (r.Below(3) == 0) continue;
        int prefixes = 1 + static_cast<int>(r.Below(3));
        for (int p = 0; p < prefixes; ++p) {
            // The day rate is 8 to 37 cents, and the others are derived from it with fractions
            // dropped: a day rate of 20 gives 13 for the evening and 10 for the night. The evening
            // rate is thus never above the day rate.
            uint32_t day = 8 + r.Below(30);
            Line(b, "  " + Num(area) + "   " + Num(static_cast<long>(r.Below(800) + 200)) + "     " +
                        Pad(Num(static_cast<long>(day)), 7) + Pad(Num(static_cast<long>(day * 2 / 3)), 9) +
                        Pad(Num(static_cast<long>(day / 2)), 8) + "                    " +
                        kPlaces[r.Below(15)]);
        }
    }
    return b;
}

// ORDER-TL.*: the order form of one region.
Bytes OrderForm(const char* region, const char* currency, int price, const char* address) {
    Bytes b;
    Line(b, std::string("                TOLLVANE MAIL PROGRAM - ORDER FORM (") + region + ")");
    Line(b, "");
    Line(b, "Please register your copy of Tollvane. Registered users receive the");
    Line(b, "latest release, the node list updates and support by mail.");
    Line(b, "");
    Line(b, "Name    ______________________________________________________");
    Line(b, "Address ______________________________________________________");
    Line(b, "        ______________________________________________________");
    Line(b, "System  ______________________________  Node ________________");
    Line(b, "");
    Line(b, "  Item                                  Qty    Price      Total");
    Line(b, "  ------------------------------------  ----   --------   --------");
    static const char* const kItems[] = {"Tollvane single node licence", "Tollvane multi-line licence",
                                         "Printed manual",               "Node list update service, 1 year",
                                         "Utility pack",                 "Upgrade from earlier release"};
    // The price rises by half the base price per item, plus 5, in whole units. With a base of 49
    // the first item is 49 / 2 + 5 = 29, the second 54 and the sixth 152. Multiplying before
    // halving loses at most half a unit.
    for (int i = 0; i < 6; ++i)
        Line(b, "  " + Pad(kItems[i], 38) + "____   " + Pad(std::string(currency) + " " + Num(price * (i + 1) / 2 + 5), 11) +
                    "________");
    Line(b, "");
    Line(b, "  Shipping and handling                                    ________");
    Line(b, "  Total                                                    ________");
    Line(b, "");
    Line(b, "Send this form with your payment to:");
    Line(b, std::string("    ") + address);
    Line(b, "");
    for (int i = 0; i < 60; ++i)
        Line(b, "Terms, item " + Num(i + 1, 2) + ": licences are for one site; prices in " + currency +
                    " include local taxes where the law requires them.");
    return b;
}

// TLNET.066: the node list of release 066: zones, regions, hosts and nodes.
Bytes NodeList() {
    Rng r{0x066u};
    Bytes b;
    Line(b, ";A Tollvane Network node list for day number 066");
    Line(b, ";A");
    Line(b, ";A Flags: CM continuous mail, XA mail requests, V32 modem, MO mail only");
    static const char* const kFlags[] = {"CM,XA,V32", "XA,V32", "CM,MO", "XA", "CM,XA,HST", "MO"};
    static const char* const kSpeeds[] = {"2400", "9600", "14400"};
    // A lower bound, not an exact size. It is tested before each zone, region and host but not
    // between nodes, so the last net is always complete and the list ends a little above it.
    const size_t target = 260000;
    int zone = 1;
    while (b.size() < target) {
        Line(b, "Zone," + Num(zone) + "," + Word(r, 2) + "_Zone_Coordinator," + kPlaces[r.Below(15)] + ",Zone_Office,1-555-" +
                    Num(static_cast<long>(r.Below(9000) + 1000)) + ",9600,CM,XA");
        for (int reg = 0; reg < 8 && b.size() < target; ++reg) {
            // With eight regions to a zone, zone 1 has 10 to 17 and zone 2 starts at 20, so region
            // numbers do not repeat.
            int region = 10 * zone + reg;
            Line(b, "Region," + Num(region) + "," + Word(r, 2) + "_Region,The_" + Word(r, 2) + "_Region,Coordinator,1-555-" +
                        Num(static_cast<long>(r.Below(9000) + 1000)) + ",9600,CM");
            for (int host = 0; host < 6 && b.size() < target; ++host) {
                // Region 10 gets nets 470 to 475 and region 11 starts at 507. The step of 37 is
                // wider than the six hosts of a region, which keeps each net number unique.
                int net = 100 + 37 * region + host;
                // Drawn once for each net, so that the host and all its nodes share one place.
                std::string place = kPlaces[r.Below(15)];
                Line(b, "Host," + Num(net) + "," + Word(r, 2) + "_" + kBoards[r.Below(10)] + "," + place + ",Net_Host,1-" +
                            Num(static_cast<long>(r.Below(800) + 200)) + "-555-" + Num(static_cast<long>(r.Below(9000) + 1000)) +
                            ",9600,CM,XA");
                int nodes = 10 + static_cast<int>(r.Below(30));
                for (int n = 1; n <= nodes; ++n) {
                    // One node in 12 is "Pvt", and one in 15 of the rest "Down". An ordinary node
                    // has an empty first field, so its line begins with a comma. The second draw
                    // is made only when the first did not give "Pvt".
                    std::string kind = r.Below(12) == 0 ? "Pvt" : r.Below(15) == 0 ? "Down" : "";
                    Line(b, kind + "," + Num(n) + "," + Word(r, 2) + "_" + kBoards[r.Below(10)] + "," + place + "," +
                                Word(r, 1) + "_" + Word(r, 2) + ",1-" + Num(static_cast<long>(r.Below(800) + 200)) + "-555-" +
                                Num(static_cast<long>(r.Below(9000) + 1000)) + "," + kSpeeds[r.Below(3)] + "," +
                                kFlags[r.Below(6)]);
                }
            }
        }
        ++zone;
    }
    // Ctrl-Z, the end-of-file mark of DOS text files, here followed by a line end like the other
    // lines.
    Line(b, "\x1A");
    return b;
}

// TLHELP.TXT: the program's help file, topic by topic.
Bytes HelpText() {
    Rng r{0x4E1Fu};
    Bytes b;
    Line(b, "TOLLVANE 1.06 - HELP");
    Line(b, "====================");
    static const char* const kTopics[] = {"Starting Tollvane", "The main menu", "Reading mail", "Writing mail",
                                          "Message areas", "The node list", "Dialling and sessions", "File requests",
                                          "Events", "Modem setup", "Costs and call accounting", "Keys",
                                          "Configuration export", "Utilities", "Trouble shooting", "Registration"};
    static const char* const kSentences[] = {
        "Press F1 at any prompt to see the help for that field.",
        "The status line at the bottom of the screen shows the current session.",
        "Mail for other nodes is packed before each call and sent in one session.",
        "Use the arrow keys to move between fields and Enter to accept a value.",
        "The node list is compiled at start-up when its date has changed.",
        "Costs are taken from the cost table of your region and shown after each call.",
        "ESC leaves the current window without saving your changes.",
        "Events run at fixed times; an event in progress is shown on the status line.",
        "File requests are answered only for files listed in the request list.",
        "TLUTIL PACK removes deleted messages and renumbers the message base.",
        "Each message area has its own name, network address and origin line.",
        "Keep a copy of your configuration; the installer saves it before an upgrade."};
    // Six rounds over 16 topics give 96 sections of three paragraphs each; from the second round
    // on, the title starts with "More on: ".
    for (int round = 0; round < 6; ++round)
        for (int t = 0; t < 16; ++t) {
            Line(b, "");
            Line(b, std::string(round == 0 ? "" : "More on: ") + kTopics[t]);
            Line(b, std::string(40, '-'));
            for (int para = 0; para < 3; ++para) {
                std::string text;
                // The limit is drawn anew before each sentence, not once per paragraph. Four
                // sentences are certain and seven the most; after the fourth the chance to stop is
                // 1 in 4, then 1 in 2, then 3 in 4. These draws are part of the sequence too.
                for (int s = 0; s < 4 + static_cast<int>(r.Below(4)); ++s) {
                    text += kSentences[r.Below(12)];
                    text += ' ';
                }
                // Wrapped at 72 columns.
                while (text.size() > 72) {
                    // Looks back from index 72, so a line has at most 72 characters, and the blank
                    // at the cut is dropped. Each word must be short enough for a blank to be
                    // found: without one, cut + 1 would wrap to 0, and the text would never get
                    // shorter.
                    size_t cut = text.rfind(' ', 72);
                    Line(b, text.substr(0, cut));
                    text = text.substr(cut + 1);
                }
                Line(b, text);
                Line(b, "");
            }
        }
    return b;
}

// ============================================================================
// main
// ============================================================================

bool WriteFile(const std::string& path, const Bytes& data, mode_t mode) {
    std::string error = tools::WriteWholeFile(path, std::string(data.begin(), data.end()), mode);
    if (!error.empty()) std::fprintf(stderr, "tlsample: %s\n", error.c_str());
    return error.empty();
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong call returns 2, a failure to make the directory or write a member returns 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: tlsample OUTDIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::string error = tools::MakeDirectories(dir);
    if (!error.empty()) {
        std::fprintf(stderr, "tlsample: %s\n", error.c_str());
        return 1;
    }
    // Built once and used for both MCFILES.ZIP and MCFILES.LST, which therefore describe the same
    // entries.
    std::vector<ZipEntry> samples = ConfigSamples();
    struct Member {
        const char* name;
        Bytes data;
        mode_t mode;
    };
    // Initialising the table runs all the generators, so every member is complete in memory before
    // the first one is written. Each generator has its own seed or none, so the order of the rows
    // does not affect their contents.
    const Member members[] = {
        {"TLUTIL.EXE", Utility(), 0755},
        {"TL01.131", Overlay(1, 420000, 0x0131u), 0644},
        {"TL03.131", Overlay(3, 300000, 0x0331u), 0644},
        {"TL04.131", Overlay(4, 250000, 0x0431u), 0644},
        {"TL05.131", Overlay(5, 180000, 0x0531u), 0644},
        {"MCFILES.ZIP", StoredZip(samples), 0644},
        {"MCFILES.LST", ConfigList(samples), 0644},
        {"USA-EAST.COS", CostTable(), 0644},
        {"ORDER-TL.USA", OrderForm("USA", "USD", 49, "Tollvane Orders, PO Box 1062, Millbrook, USA"), 0644},
        {"ORDER-TL.EUR", OrderForm("Europe", "EUR", 45, "Tollvane Orders Europe, Postfach 1062, Stonefield"), 0644},
        {"ORDER-TL.AUS", OrderForm("Australia", "AUD", 69, "Tollvane Orders, PO Box 1062, Harbour Point"), 0644},
        {"TLNET.066", NodeList(), 0644},
        {"TLHELP.TXT", HelpText(), 0644},
    };
    size_t total = 0;
    for (const Member& m : members) {
        // The first failure ends the run; WriteFile has already printed the reason, and members
        // written before it stay in the directory.
        if (!WriteFile(dir + "/" + m.name, m.data, m.mode)) return 1;
        total += m.data.size();
    }
    // The 13 is fixed text and has to follow the number of rows in members; the byte total is
    // summed from the data.
    std::printf("tlsample: 13 members, %zu bytes, in %s\n", total, dir.c_str());
    return 0;
}
