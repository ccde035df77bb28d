// TL.EXE, the sample product of the Tollvane release.
//
// A stand-in for the mail program, small enough to travel inside the release:
//   TL                  shows its banner and the configuration of the current
//                       directory, then waits for Enter (end of input ends it too)
//   TL EXPORT FILE      writes the configuration to FILE as name=value lines
//   anything else       a usage line, exit code 2
// The configuration lives in TOLLVAN.CFG in the current directory; the first
// run creates it with the defaults below; a first interactive start also writes
// the dialling script DEFAULT.DSI. Lines that are blank or start with
// '#' or ';' are comments; every other line with a '=' is a setting.
//
// The program never writes through what stands under a name it writes, nor
// opens a FIFO or a device: a file is written whole to a new file beside it and
// renamed over the name, and only regular files are read.
//
// Contents: files, configuration file, export, screen, entry point.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kConfigName[] = "TOLLVAN.CFG";
const char kScriptName[] = "DEFAULT.DSI";

// The dialling script written on the first run.
const char kDefaultScript[] =
    "; Tollvane dialling script\n"
    "send ATZ\n"
    "wait OK 5\n"
    "dial\n"
    "wait CONNECT 60\n";

// The settings written on the first run.
const char kDefaults[] =
    "# Tollvane configuration\n"
    "operator=Sample Operator\n"
    "system=Sample Mail System\n"
    "address=9:999/999\n"
    "modem=ATZ\n"
    "speed=9600\n"
    "inbound=INBOUND\n"
    "outbound=OUTBOUND\n";

// One setting line as read, without its line end.
const size_t kLineMax = 256;
// At most this many settings are kept; the rest of a longer file is ignored.
const size_t kSettingMax = 64;

char settings[kSettingMax][kLineMax];  // the name=value lines, in file order
size_t settingCount = 0;               // how many of settings[] are filled

// ============================================================================
// Files
// ============================================================================

// Opens path for reading when it is a regular file (a link to one counts).
// Anything else is refused before it is opened, and the open itself does not
// wait, so a FIFO that appears under the name meanwhile cannot block the
// program either. nullptr with errno set otherwise (ENOENT: nothing there).
FILE* OpenToRead(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  FILE* f = fdopen(fd, "r");
  if (f == nullptr) close(fd);
  return f;
}

// Creates a new file beside path for writing, with the mode that a new file of
// that name would get (0666 less the umask). Its name goes to temp: path's
// directory, a dot (so that no pattern for the product's files takes it), the
// name and a unique tail. nullptr with errno set when it cannot be made, and
// with EPERM when what stands under path is neither a file nor a link: a FIFO,
// a device or a socket is not the product's to replace.
FILE* CreateBeside(const char* path, char* temp, size_t size) {
  struct stat st;
  if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)) {
    errno = EPERM;
    return nullptr;
  }
  const char* slash = strrchr(path, '/');
  int dirLen = slash == nullptr ? 0 : static_cast<int>(slash - path + 1);
  int n = snprintf(temp, size, "%.*s.%s.XXXXXX", dirLen, path, path + dirLen);
  if (n < 0 || static_cast<size_t>(n) >= size) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  int fd = mkstemp(temp);
  if (fd < 0) return nullptr;
  mode_t mask = umask(0);
  umask(mask);
  FILE* f = fchmod(fd, 0666 & ~mask) == 0 ? fdopen(fd, "w") : nullptr;
  if (f == nullptr) {
    int e = errno;
    close(fd);
    unlink(temp);
    errno = e;
  }
  return f;
}

// Closes f, the file made by CreateBeside as temp, and renames it over path,
// which replaces whatever stood there (a link, a FIFO, a device, a file) other
// than a directory. false with errno set, and temp removed, when the writing
// or the rename failed.
bool PutInPlace(FILE* f, const char* temp, const char* path) {
  bool written = fflush(f) == 0 && ferror(f) == 0;
  int e = errno;
  if (fclose(f) != 0 && written) {
    written = false;
    e = errno;
  }
  if (written && rename(temp, path) == 0) return true;
  if (written) e = errno;
  unlink(temp);
  errno = e;
  return false;
}

// Writes text as the whole of path, as above. false with errno set on failure.
bool WriteWhole(const char* path, const char* text) {
  char temp[PATH_MAX];
  FILE* f = CreateBeside(path, temp, sizeof temp);
  if (f == nullptr) return false;
  fputs(text, f);
  return PutInPlace(f, temp, path);
}

// ============================================================================
// Configuration file
// ============================================================================

// Takes one line of the configuration into settings[] if it is a setting.
void TakeLine(char* line) {
  size_t n = strlen(line);
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
  if (n == 0 || line[0] == '#' || line[0] == ';' || strchr(line, '=') == nullptr) return;
  if (settingCount == kSettingMax) return;
  memcpy(settings[settingCount++], line, n + 1);
}

// Reads the settings from text. Pre: text is NUL-terminated.
void TakeText(const char* text) {
  char line[kLineMax];
  while (*text != '\0') {
    size_t n = strcspn(text, "\n");
    size_t keep = n < kLineMax - 1 ? n : kLineMax - 1;
    memcpy(line, text, keep);
    line[keep] = '\0';
    TakeLine(line);
    text += n;
    if (*text == '\n') ++text;
  }
}

// Loads TOLLVAN.CFG, creating it with the defaults when it does not exist (a
// dangling link counts as not there, and is replaced). When it is no regular
// file or cannot be read or created, the defaults apply for this run.
void LoadConfig() {
  settingCount = 0;
  FILE* f = OpenToRead(kConfigName);
  if (f == nullptr) {
    if (errno == ENOENT) WriteWhole(kConfigName, kDefaults);
    TakeText(kDefaults);
    return;
  }
  char line[kLineMax];
  while (fgets(line, sizeof line, f) != nullptr) {
    // A line longer than the buffer: keep its start, skip the rest.
    if (strchr(line, '\n') == nullptr && !feof(f)) {
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
    }
    TakeLine(line);
  }
  fclose(f);
}

// ============================================================================
// Export
// ============================================================================

// Writes the settings to path as name=value lines, in a new file that replaces
// whatever stood under that name (see PutInPlace). Returns the exit code: 0
// when written, 1 when the file could not be written.
int Export(const char* path) {
  LoadConfig();
  char temp[PATH_MAX];
  FILE* f = CreateBeside(path, temp, sizeof temp);
  if (f == nullptr) {
    fprintf(stderr, "Cannot write %s: %s\n", path, strerror(errno));
    return 1;
  }
  for (size_t i = 0; i < settingCount; ++i) {
    fputs(settings[i], f);
    fputc('\n', f);
  }
  if (!PutInPlace(f, temp, path)) {
    fprintf(stderr, "Cannot write %s: %s\n", path, strerror(errno));
    return 1;
  }
  printf("Configuration exported to %s\n", path);
  return 0;
}

// ============================================================================
// Screen
// ============================================================================

// The plain screen of an interactive start, on a cleared terminal when standard
// output is one. Returns 0.
int Show() {
  LoadConfig();
  struct stat st;  // as for the configuration, a dangling link counts as not there
  if (stat(kScriptName, &st) != 0 && errno == ENOENT) WriteWhole(kScriptName, kDefaultScript);
  if (isatty(1)) fputs("\033[H\033[2J", stdout);
  fputs("\nTollvane 1062 (sample product)\n\n", stdout);
  printf("Configuration in %s:\n", kConfigName);
  for (size_t i = 0; i < settingCount; ++i) printf("  %s\n", settings[i]);
  fputs("\nPress Enter to leave.\n", stdout);
  fflush(stdout);
  int c;
  while ((c = getchar()) != EOF && c != '\n') {
  }
  return 0;
}

}  // namespace

// ============================================================================
// Entry point
// ============================================================================

int main(int argc, char** argv) {
  if (argc == 1) return Show();
  if (argc == 3 && strcasecmp(argv[1], "EXPORT") == 0) return Export(argv[2]);
  fputs("Usage: TL [EXPORT FILE]\n", stderr);
  return 2;
}
