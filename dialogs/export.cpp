// The configuration export and progress screen: on an upgrade the installed
// product exports its configuration and PKZIP stores it in OLD-CFG.ZIP, both
// through the command interpreter named by COMSPEC, in the install directory;
// then the progress gauge is drawn at zero for the extraction.
#include "dialogs/dialogs.h"
#include "integrity/integrity.h"
#include "platform/dos/dos.h"
#include "screen/screen.h"

namespace tv {

namespace {

constexpr uint8_t kMessageRow = 5;
constexpr uint8_t kMessageCol = 5;

// Runs the command interpreter with tail and waits; nothing when COMSPEC is not
// set. False when it did not run: no COMSPEC, or the program could not be started.
bool RunCommand(const Text& tail) {
    Text comspec;
    return dos::GetEnv("COMSPEC", comspec) && dos::Exec(comspec, tail) >= 0;
}

// The name under which an earlier archive waits while the new one is made: the
// same name with the extension "$$$", which no pattern of the file list matches.
Text SavedArchiveName(const Text& archive) {
    Text saved = archive;
    for (uint8_t i = saved.len; i > 0; --i) {
        uint8_t c = saved.ch[i - 1];
        if (c == '.') {
            saved.len = static_cast<uint8_t>(i - 1);
            break;
        }
        if (c == '\\' || c == ':') break;
    }
    AppendText(saved, ".$$$");
    return saved;
}

// A copy of the archive set aside under saved, by this run or by one that
// stopped on the way: beside an archive, which was made after it, it is the
// older one and goes; alone, it is the last archive and gets its name back.
void SettleCopy(const Text& archive, const Text& saved) {
    if (!FileThere(saved)) return;
    if (FileThere(archive))
        dos::DeleteFile(saved);
    else
        dos::RenameFile(saved, archive);
}

}  // namespace

// The earlier archive is kept until a new one exists, so that a PKZIP that
// cannot run or fails does not cost the user the last saved configuration: it
// is renamed aside, and afterwards either deleted (a new archive is there) or
// given its name back. A copy that a stopped run left aside is settled in the
// same way first. An archive that cannot be set aside, or is read-only (DOS
// keeps read-only files, so a copy of it could never be deleted), stays where
// it is and PKZIP is given it as it stands. Without COMSPEC nothing can run
// and nothing is touched.
void RunArchiver(const Text& archive, const Text& fileList) {
    Text comspec;
    if (!dos::GetEnv("COMSPEC", comspec)) return;  // nothing can run: nothing is touched
    Text saved = SavedArchiveName(archive);
    SettleCopy(archive, saved);
    dos::FindData found;
    bool aside = dos::FindFirst(archive, dos::kArchive, found) == 0 && !(found.attr & dos::kReadOnly) &&
                 dos::RenameFile(archive, saved) == 0;
    // The rename aside goes to stable storage before PKZIP writes a new
    // archive under the name: a file system may keep PKZIP's later rename and
    // lose this one. One that cannot be committed is undone, and PKZIP is
    // given the archive as it stands.
    if (aside && dos::CommitFile(saved) != 0 && dos::RenameFile(saved, archive) == 0) aside = false;

    Text tail = MakeText("/c PKZIP ");
    AppendText(tail, archive);
    AppendByte(tail, ' ');
    AppendText(tail, fileList);
    AppendText(tail, " >NUL");
    dos::Exec(comspec, tail);

    // PKZIP flushes nothing: its archive goes to stable storage before the
    // earlier one is given up, or a power cut could leave neither. One that
    // cannot be flushed goes, and the earlier one gets its name back, as when
    // PKZIP made none (errors 2 and 3); if it cannot go, both stay.
    if (!aside) return;
    int16_t err = dos::CommitFile(archive);
    if (err == 0)
        dos::DeleteFile(saved);
    else if (err <= dos::kPathNotFound || dos::DeleteFile(archive) == 0)
        dos::RenameFile(saved, archive);
}

void ExportScreen(uint8_t installMode) {
    DrawInstallPage("\x01INSTALLATION: \x01Please wait!");
    if (installMode != '0') {
        PutText("Your current configuration is being exported.", kMessageRow, kMessageCol, kBody);
        // An archive without the export would take the place of the earlier
        // one: when the export could not even start, the earlier one stays.
        bool exported = RunCommand(MakeText("/c TL EXPORT TOLLVAN.AUT >NUL"));
        CursorOff();
        if (exported) RunArchiver(MakeText("OLD-CFG.ZIP"), MakeText("*.AUT *.DSI"));
        CursorOff();
        PutText("The software is being upgraded to version \xe1" "1062.", kMessageRow, kMessageCol,
                kBody);
    } else {
        PutText("The software is being installed.", kMessageRow, kMessageCol, kBody);
    }
    DrawGauge("INSTALLATION PROGRESS");
}

}  // namespace tv
