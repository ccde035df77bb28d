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
// Contents: configuration file, export, screen, entry point.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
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

// Loads TOLLVAN.CFG, creating it with the defaults when it does not exist.
// When it can be neither read nor created, the defaults apply for this run.
void LoadConfig() {
  settingCount = 0;
  FILE* f = fopen(kConfigName, "r");
  if (f == nullptr) {
    f = fopen(kConfigName, "w");
    if (f != nullptr) {
      fputs(kDefaults, f);
      fclose(f);
    }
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

// Writes the settings to path as name=value lines. Returns the exit code:
// 0 when written, 1 when the file could not be written.
int Export(const char* path) {
  LoadConfig();
  FILE* f = fopen(path, "w");
  if (f == nullptr) {
    fprintf(stderr, "Cannot write %s: %s\n", path, strerror(errno));
    return 1;
  }
  for (size_t i = 0; i < settingCount; ++i) {
    fputs(settings[i], f);
    fputc('\n', f);
  }
  if (fclose(f) != 0) {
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
  FILE* script = nullptr;
  if (access(kScriptName, F_OK) != 0 && (script = fopen(kScriptName, "w")) != nullptr) {
    fputs(kDefaultScript, script);
    fclose(script);
  }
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
