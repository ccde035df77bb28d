// The scripted backend for tests: a keyboard fed from a script, the screen kept
// in memory, and program ends caught so that a test can run the installer, or
// any part of it, in-process.
#pragma once
#include <stdint.h>
#include <string>

#include "platform/bios/keys.h"

namespace script {

// The key words of the keys, as pckey::kEnter or script::kEnter.
using namespace pckey;
using Key = pckey::Word;

// Resets every piece of platform state (files, BIOS, kit, keys, output) and the
// script. colour selects a colour or a monochrome adapter.
void Reset(bool colour = true);

// Program parameters as the host would pass them (argv[1..]) and the host path
// of "the running program". Call after Reset.
void SetProgram(const char* programHostPath, int argc = 0, const char* const* args = nullptr);

// Keys: appended to the script in order.
void PushKey(uint16_t keyWord);
void PushText(const char* typed);  // each byte as a key with scan code 0
// A pause: the keys after it are not yet "waiting" when the program polls; the
// first poll that finds nothing waiting passes the pause. Use it for keys the
// user types after a screen has appeared.
void PushPause();
// When the script is used up, the input counts as gone: ESC one at a time.
int KeysLeft();

// Called each time the program takes a key from the script, before it gets it,
// with the number of keys taken so far (1 for the first): lets a test look at the
// screen as the user saw it. nullptr for none; Reset clears it.
void SetReadHook(void (*hook)(int keysTaken));

// Runs fn; returns the exit code given to dos::Exit, or -1 when fn returned.
int Run(void (*fn)());

// What went to the terminal as plain lines before the full screen.
std::string PlainOutput();
int Beeps();
bool FullScreen();
int ChildRuns();  // BeforeChild calls

// The screen for assertions: row r (0-24) as 80 characters, the attribute of a cell.
std::string ScreenRow(int row);
uint8_t AttrAt(int row, int col);
uint8_t CharAt(int row, int col);

}  // namespace script
