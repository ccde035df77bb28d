// A small screen on the product's terminal backend, driven from tmux by
// tests/system/terminal.sh: the dialog frame with a status text, the gauge part
// filled, a field in colour 212, and the key word of every key read.
//
//   tv_termdriver [--plain TEXT] [--handover COMMAND]
//
// --plain writes TEXT as a plain line and waits for a key before the full screen.
// Keys: F10 ends with exit code 3, after stuffing COMMAND and Enter when given;
// F9 aborts (the crash path); five ESCs in a row end with exit code 4 (so that
// a lost input ends the run); 'g' runs a long gauge with Idle calls; 'c' shows
// the cursor at the field.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/bios/bios.h"
#include "platform/bios/keys.h"
#include "platform/host.h"
#include "platform/bios/kit.h"
#include "screen/screen.h"

namespace {

tv::Text Hex(uint16_t w) {
    const char* digits = "0123456789ABCDEF";
    char s[5] = {digits[w >> 12], digits[(w >> 8) & 15], digits[(w >> 4) & 15], digits[w & 15], 0};
    return tv::MakeText(s);
}

void Show(const char* label, const tv::Text& value, uint8_t row) {
    tv::Text t = tv::MakeText(label);
    tv::AppendText(t, value);
    tv::PutText(tv::PadRight(t, 60), row, 2, tv::kBody);
}

}  // namespace

int main(int argc, char** argv) {
    const char* plain = nullptr;
    const char* handover = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--plain") == 0) plain = argv[i + 1];
        if (strcmp(argv[i], "--handover") == 0) handover = argv[i + 1];
    }
    bios::ResetBios();
    kit::Init();
    tv::DetectVideo();
    if (plain) {
        kit::Write(plain);
        kit::WriteLn();
        host::ReadKey();
    }
    kit::ClrScr();
    tv::DrawScreenFrame("SOFTWARE INSTALLATION");
    tv::ShowStatus("\x01TERMINAL: F10\x01-End, \x01" "ESC\x01-Key");
    tv::DrawGauge("INSTALLATION PROGRESS");
    tv::FillGauge(1, 2);
    tv::PutText(tv::MakeText("FIELD               "), 8, 2, tv::kEditing);
    Show("DISPLAY ", tv::MakeText((bios::EquipmentList() & 0x30) == 0x30 ? "MONO" : "COLOUR"), 4);
    Show("BOX \xda\xc4\xbf \xe1 \xfe", tv::MakeText(""), 10);
    kit::FastWrite(tv::MakeText("BLINK"), 11, 40, 0x9F);  // blink bit: bright background
    tv::Text history = tv::MakeText("");
    int count = 0, escs = 0;
    for (;;) {
        uint16_t k = host::ReadKey();
        ++count;
        Show("KEY ", Hex(k), 5);
        Show("COUNT ", tv::DecimalText(count), 6);
        if (history.len > 40) history = tv::MakeText(history.ch + 5, history.len - 5u);
        tv::AppendText(history, Hex(k));
        tv::AppendByte(history, ' ');
        Show("LAST ", history, 7);
        if (k == pckey::kF10) {
            if (handover) {
                kit::StuffString(tv::MakeText(handover));
                bios::StuffKey(pckey::kEnter);
            }
            host::Terminate(3);
        }
        if (k == pckey::kF9) abort();
        escs = k == pckey::kEsc ? escs + 1 : 0;
        if (escs == 5) host::Terminate(4);
        if ((k & 0xFF) == 'g') {
            for (int i = 0; i <= 3000; ++i) {
                tv::FillGauge(i, 3000);
                host::Idle();
                usleep(200);
            }
            Show("GAUGE ", tv::MakeText("DONE"), 9);
        }
        if ((k & 0xFF) == 'c') {
            bios::SetCursorPosition(8, 4);
            tv::CursorOn();
        }
    }
}
