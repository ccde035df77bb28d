// DOS services (interrupt 21h) as the installer sees them, over the host file
// system. Names are DOS names: backslashes, an optional drive letter and colon,
// "." and "..", code page 437 bytes; they are relative to the current drive and
// directory unless they carry a drive or a path. See docs/drives-and-files.md for
// how drives map onto host directories.
//
// Contents: handle wrappers, directory search, drives and directories, files by
// name, environment and programs, keyboard (function 07h), program start and exit.
#pragma once
#include <stdint.h>

#include "platform/text/text.h"

namespace dos {

using Handle = int16_t;

// DOS error codes returned by the layer.
enum ErrorCode : int16_t {
    kInvalidFunction = 1,
    kFileNotFound = 2,
    kPathNotFound = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidHandle = 6,
    kInvalidDrive = 15,
    kNoMoreFiles = 18,
    kWriteFault = 29,
    kReadFault = 30,
    kDiskFull = 39,  // a full disk: WriteHandle reports it as a short count, not as this code
    kFileExists = 80,
};

// File attributes.
enum Attribute : uint8_t {
    kReadOnly = 0x01,
    kHidden = 0x02,
    kSystem = 0x04,
    kDirectory = 0x10,
    kArchive = 0x20,
};

// ---- Handle wrappers --------------------------------------------------------

// Open for reading and writing, deny-none (function 3Dh, mode 42h).
// Returns the handle, or minus the DOS error code.
Handle OpenHandle(const tv::Text& name);
// Open for reading only, deny-none (function 3Dh, mode 40h): what a text file
// opened for input uses. Handle or minus the DOS error code.
Handle OpenForReading(const tv::Text& name);
// Create or truncate (function 3Ch, attribute 20h). Handle or minus the error code.
// The file is written under a temporary name of the layer's own in the same
// directory and takes its name at CloseHandle, so the name holds the old file
// (or nothing) until then, and a link of that name is replaced, never followed.
// Refused (5) before anything is made: a read-only file, a link, a directory or
// a device of that name, and a read-only directory.
Handle CreateHandle(const tv::Text& name);
// Function 3Eh. A file made by CreateHandle is stamped (again, when written
// since its date was set), flushed to stable storage and put in place under
// its name; when that fails, or when a write or
// the date through the handle failed or came short, it is removed and the name
// keeps what it held: LastCallFailed() is then true. While new files are
// batched, see BatchNewFiles.
void CloseHandle(Handle h);
// Batching of new files, off at start-up. While on, CloseHandle starts the
// writeback of a file made by CreateHandle, and it waits under its temporary
// name; the next call that looks at or changes one of their names (open,
// search, delete, rename, make directory), a search with wildcards, a program
// run, DiskReset or the exit waits for the writeback of all that wait, flushes
// each, checks that each temporary name still holds the file written, and then
// puts them in place, in the order they were closed. A failure of a flush or a
// check puts none of them in place, a failed rename none from it on; their
// temporary files are removed, and the next DiskReset returns false. The old files that waiting ones replace stay until then, 64 KB of them
// at most: a file whose name holds more than is left of that goes in at its
// close, after those that wait. Turning it off puts them in place.
void BatchNewFiles(bool on);
// Closes h without keeping what it wrote: a file made by CreateHandle is removed
// and its name keeps what it held. Any other handle is simply closed.
void DiscardHandle(Handle h);
// Function 42h from the start; a failure is ignored.
void SeekHandle(Handle h, int32_t position);
// Function 3Fh. Returns the bytes read; on failure the DOS error code (and
// LastCallFailed() is true).
uint16_t ReadHandle(Handle h, uint16_t count, void* buffer);
// Function 40h. Returns the bytes written; on failure the DOS error code. A full
// disk is a short count, as under DOS.
uint16_t WriteHandle(Handle h, uint16_t count, const void* buffer);
// The carry flag of the last handle wrapper call: true when DOS reported an
// error, in which case the count returned was an error code.
bool LastCallFailed();
// Function 5701h: set the date and time of an open file (local time).
void SetFileDateTime(Handle h, uint16_t date, uint16_t time);

// ---- Directory search -------------------------------------------------------

struct FindData {
    uint8_t attr;
    uint16_t time;
    uint16_t date;
    int32_t size;      // signed 32 bits, as DOS reports it
    tv::Text name;     // upper case, no path
};

// Find first (function 4Eh). Returns 0 when found, else the DOS error code
// (2 file not found, 3 path not found, 18 no more files). With attribute 20h it
// finds ordinary and read-only files only.
int16_t FindFirst(const tv::Text& pattern, uint8_t attr, FindData& out);

// ---- Drives and directories -------------------------------------------------

// Free space in bytes of a drive (0 = current, 1 = A:, 2 = B:, ...), at most
// 2,147,483,647; -1 for an invalid drive.
int32_t FreeSpace(uint8_t drive);
// "C:\" or "C:\DOWNLOAD": the current directory of the current drive, upper case.
tv::Text CurrentDirectory();
// Current drive, 0 = A:.
uint8_t CurrentDrive();
// Select a drive (0 = A:). Returns false when the drive is invalid.
bool SelectDrive(uint8_t drive);
// Function 39h: make one directory level. 0 or the DOS error code.
int16_t MakeDirectory(const tv::Text& name);
// Change directory; a leading drive letter and colon first select that drive.
// A failed change after a successful drive selection leaves the new drive
// current. 0 or the DOS error code.
int16_t ChangeDirectory(const tv::Text& name);
// Function 0Dh, disk reset: the new files that wait (BatchNewFiles) are put in
// place, and every directory in which a file was put in place since the last
// call is flushed to stable storage, so the names stay after a power cut (the
// files themselves were flushed before they took their names). False when a
// directory could not be flushed (it is tried again on the next call), or when
// a file that waited did not take its name since the last call.
bool DiskReset();

// ---- Files by name ----------------------------------------------------------

int16_t DeleteFile(const tv::Text& name);
int16_t RenameFile(const tv::Text& from, const tv::Text& to);
// Function 68h, commit file, by name: the bytes of an existing file that a
// started program wrote, and then its entry in its directory, are put on
// stable storage, so that a power cut after it leaves the file whole under its
// name. 0, or the DOS error code: 2 or 3 when there is no such file, 29
// (write fault) when it could not be opened or flushed.
int16_t CommitFile(const tv::Text& name);

// ---- Environment and programs ----------------------------------------------

// Looks up a variable of the host environment. False when it is not set.
bool GetEnv(const char* name, tv::Text& value);
// Runs program (a DOS path, or a host path starting with '/') with the command
// tail split at blanks into its arguments, in the current directory, and waits.
// Returns the child's exit code, or minus a DOS error code when it could not run.
int16_t Exec(const tv::Text& program, const tv::Text& tail);

// ---- Keyboard ---------------------------------------------------------------

// Function 07h: one byte, waiting, no echo, no break test. An extended key gives
// 0 and then its scan code on the next call.
uint8_t ReadKeyNoEcho();

// ---- Program ----------------------------------------------------------------

// Number of command-line parameters (words of non-blank text).
int ParamCount();
// Full DOS path of the running program file.
tv::Text ProgramPath();
// Function 4Ch. Presents the screen, restores the terminal and ends the program.
[[noreturn]] void Exit(uint8_t code);

// ---- Start-up and tests -----------------------------------------------------

// Called once by the program's entry with the host's arguments. Reads the drive
// mapping and takes the current drive and directory from the host's working
// directory. programHostPath is the running executable.
void Startup(int argc, char** argv, const char* programHostPath);
// Returns the file layer to its start-up state (tests). Closes every handle.
void ResetFiles();

}  // namespace dos
