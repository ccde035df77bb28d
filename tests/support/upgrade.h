// What the whole-upgrade tests (the fault runs and the power cuts) start from:
// the sample release's files, and a drive with the installer in C:\DOWNLOAD
// and an earlier release in C:\TOLLVANE, with the user's configuration and the
// archive of an earlier upgrade.
#pragma once
#include <time.h>

#include <functional>
#include <map>
#include <string>

#include "support/drive.h"

namespace tvtest {

// The release's files and the earlier install's bytes, read or made once.
struct UpgradeInputs {
    std::string container, releaseZip;
    std::map<std::string, std::string> members;  // built-in name -> release bytes
    std::map<std::string, std::string> earlier;  // built-in name -> earlier bytes
    std::string earlierArchive;                  // OLD-CFG.ZIP of an earlier upgrade
    std::string earlierEntry;                    // the one file it holds, EARLIER.AUT
    time_t releaseStamp = 0;                     // 21 March 1992 01:01:00, local time
};

// Reads the release and makes the earlier archive with zip; false (and why)
// when something is missing.
bool LoadUpgradeInputs(UpgradeInputs& in, std::string& why);

// The user's files in the install directory that no run may change.
inline const char* const kUserFiles[] = {"AREAS.AUT", "NODES.AUT", "MODEM.DSI", "TOLLVAN.CFG"};
// What the new OLD-CFG.ZIP holds: the user's *.AUT and *.DSI and the export.
inline const char* const kExported[] = {"AREAS.AUT", "MODEM.DSI", "NODES.AUT", "TOLLVAN.AUT"};

// Sets the modification (and access) time of host path, a link not followed.
void SetMtime(const std::string& path, time_t when);

// Where the runs' drives are made: a memory file system when there is one with
// room to spare, since a run flushes every file it puts in place and a disk
// would take most of a run's time for it; /tmp otherwise.
const std::string& RunsParent();

// The installer and the release ZIP in C:\DOWNLOAD, where a run starts.
void WriteRelease(const TempDrive& drive, const UpgradeInputs& in);
// The earlier release in C:\TOLLVANE: its members (the earlier TL.EXE runs
// the sample product), a file of each of the installer's two lists of earlier
// files, the configuration config, the user's *.AUT and *.DSI and the archive
// of an earlier upgrade, each dated as an earlier install leaves it.
void WriteEarlierRelease(const TempDrive& drive, const UpgradeInputs& in, const std::string& config);

// A run in a process of its own, the leader of its own process group.
struct ChildRun {
    const char* failure = nullptr;  // "no pipe" or "no process": nothing ran
    bool ended = false;             // its report ended within the limit
    int status = 0;                 // of its process
    bool strays = false;            // processes of its group outlived it
    std::string report;             // what it wrote to its report descriptor
    double seconds = 0;
};
// Runs body in a child process whose standard output and error go to logPath
// and whose input is /dev/null; body writes its report to the descriptor it
// is given, and the child ends when body returns. When the report has not
// ended within limit seconds the child is killed, and whatever it started
// with it.
ChildRun RunInChildProcess(const std::string& logPath, double limit, const std::function<void(int report)>& body);

}  // namespace tvtest
