// The seam between the DOS-shaped layer and what actually shows the screen and
// delivers keys. Two implementations exist, chosen at link time:
//   platform/term/              the product: a real terminal on /dev/tty (terminal.h)
//   platform/script/script.cpp  the tests: a scripted keyboard and an in-memory screen
// Nothing outside platform/ includes this header.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace host {

// Start-up of the backend: decides colour or monochrome (bios::SetMonochrome).
void Open();

// ---- Keys -------------------------------------------------------------------
// Key words (platform/bios/keys.h): character in the low byte, scan code in the
// high byte; extended keys have character 0. After the input has gone away
// (hang-up, end of input), one ESC (pckey::kEsc) is waiting at a time: KeyWaiting() is true, ReadKey() gives it,
// and the next KeyWaiting() is false once before the next ESC is offered, so that
// drain loops end and waiting loops go on.
bool KeyWaiting();       // returns at once
uint16_t ReadKey();      // waits; presents the screen first

// ---- Screen -----------------------------------------------------------------
// The terminal shows the text buffer from the first full-screen operation on;
// before that, console output is plain text at the terminal's cursor.
void EnterFullScreen();  // idempotent
bool InFullScreen();
void PlainWrite(const uint8_t* bytes, size_t n);  // code page 437 bytes
void Beep();
// Long work calls this now and then; the backend presents at a bounded rate.
void Idle();

// ---- Programs and the end ---------------------------------------------------
void BeforeChild();  // terminal to normal mode, screen presented
void AfterChild();   // raw mode again, full repaint
// Ends the program: presents, drains pending input, hands stuffed keys to the
// command line, restores the terminal and exits with code.
[[noreturn]] void Terminate(uint8_t code);

}  // namespace host
