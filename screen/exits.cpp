// The two ways a run ends early: the cancel on ESC and the fatal error.
#include "screen/exits.h"

#include "platform/bios/kit.h"
#include "platform/dos/dos.h"
#include "screen/screen.h"

namespace tv {

void CancelInstall() {
    kit::ClrScr();
    CursorOn();
    kit::Write("Tollvane installation cancelled.");
    kit::WriteLn();
    dos::Exit(0);
}

void FatalExit(const Text& text) {
    kit::Write(text);
    kit::WriteLn();
    dos::Exit(200);
}

void FatalExit(const char* text) { FatalExit(MakeText(text)); }

}  // namespace tv
