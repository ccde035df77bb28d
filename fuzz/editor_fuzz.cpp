// The line editor under any key stream, through the scripted keyboard, against
// a model of its key table. Before every key and at the end: the field holds
// what the model holds, the cursor stands on the model's position (within the
// field or one past it), no cell outside the field has changed, and the edit
// ends on the first exit key with S of exactly Len characters.
//
// Input: row, column, width, colour and adapter bytes, the field's starting
// characters, then keys: a byte below 80h is that character (scan code 0),
// 80h-DFh one of the named keys below, E0h-FFh a raw key word from the next two
// bytes (character, scan code). When the keys run out the script gives ESC.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/bios/bios.h"
#include "platform/script/script.h"
#include "screen/screen.h"

namespace {

// Key words of the named keys: the editor's own, Tab, Alt and grey keys, and an
// extended key whose scan code is past the table.
constexpr uint16_t kNamedKeys[] = {
    script::kHome, script::kEnd,  script::kLeft, script::kRight, script::kBackspace, script::kDel,
    script::kIns,  script::kEnter, script::kEsc, script::kUp,    script::kDown,      script::kPgUp,
    script::kPgDn, script::kF1,   script::kF9,   script::kF10,   script::kTab,       script::kCtrlN,
    script::kCtrlY, 60 << 8,      66 << 8,       0x2D00,         0x8500,             0x48E0,
    0x0E7F,        0x47E0,        0x53E0,
};
constexpr size_t kNamedCount = sizeof kNamedKeys / sizeof kNamedKeys[0];

const uint8_t kColours[4] = {tv::kPlain, tv::kBody, tv::kHighlight, tv::kEditing};

// The key code that ReadKeyCode makes of a key word.
uint8_t CodeOf(uint16_t word) {
    uint8_t ch = static_cast<uint8_t>(word & 0xFF);
    if (ch != 0) return ch;
    uint8_t scan = static_cast<uint8_t>(word >> 8);
    return scan < 128 ? static_cast<uint8_t>(scan + 128) : 0;
}

bool IsExit(uint8_t c) {
    return c == 13 || c == 27 || c == 14 || c == 25 || c == 200 || c == 208 || c == 201 || c == 209 ||
           (c >= 187 && c <= 196);
}

// The editor as its key table reads.
struct Model {
    std::vector<uint8_t> cell;
    int p = 0;
    bool insert = false;
    int bells = 0;

    void Key(uint8_t c) {
        int len = static_cast<int>(cell.size());
        int last = len - 1;
        switch (c) {
            case 207: {
                int n = len;
                while (n > 0 && (cell[static_cast<size_t>(n - 1)] == ' ' || cell[static_cast<size_t>(n - 1)] == '_')) --n;
                p = n > last ? last : n;
                break;
            }
            case 199: p = 0; break;
            case 203: insert = false; if (p > 0) --p; break;
            case 205: insert = false; if (p < last) ++p; break;
            case 8:
                if (p == last && cell[static_cast<size_t>(p)] != ' ') {
                    cell[static_cast<size_t>(p)] = ' ';
                } else if (p > 0) {
                    --p;
                    cell[static_cast<size_t>(p)] = ' ';
                }
                break;
            case 210: insert = true; break;
            case 211:
                insert = false;
                if (p < len) {
                    for (int i = p; i < last; ++i) cell[static_cast<size_t>(i)] = cell[static_cast<size_t>(i + 1)];
                    cell[static_cast<size_t>(last)] = ' ';
                }
                break;
            default:
                if (c < 32 || c > 126) break;
                if (p >= len) {
                    ++bells;
                } else if (!insert) {
                    cell[static_cast<size_t>(p++)] = c;
                } else if (cell[static_cast<size_t>(last)] == ' ' || cell[static_cast<size_t>(last)] == '_') {
                    for (int i = last; i > p; --i) cell[static_cast<size_t>(i)] = cell[static_cast<size_t>(i - 1)];
                    cell[static_cast<size_t>(p)] = c;
                    if (p < last) ++p;
                }
        }
    }
};

// One run: the field, the keys, the screen around the field and the model.
struct Run {
    uint8_t row, col, len, colour;
    std::vector<uint16_t> keys;
    uint8_t before[bios::kTextBufferSize];
    Model model;
    size_t modelled = 0;  // keys the model has taken
    int taken = 0;        // keys the editor has taken
};

Run* run = nullptr;

uint16_t KeyAt(size_t i) { return i < run->keys.size() ? run->keys[i] : static_cast<uint16_t>(script::kEsc); }

// Cells outside the field as they were, the field as the model has it.
void CheckScreen(uint8_t fieldColour, const char* when) {
    const uint8_t* b = bios::TextBuffer();
    size_t first = static_cast<size_t>(run->row) * 160 + static_cast<size_t>(run->col) * 2;
    size_t end = first + static_cast<size_t>(run->len) * 2;
    if (memcmp(b, run->before, first) != 0 || memcmp(b + end, run->before + end, bios::kTextBufferSize - end) != 0) {
        for (size_t i = 0; i < bios::kTextBufferSize; ++i) {
            if (i >= first && i < end) continue;
            FUZZ_CHECK(b[i] == run->before[i], "%s: byte %zu of the text buffer outside the field changed", when, i);
        }
    }
    uint8_t attr = tv::MapColour(fieldColour);
    for (size_t k = 0; k < run->len; ++k) {
        FUZZ_CHECK(b[first + 2 * k] == run->model.cell[k], "%s: cell %zu holds %02x, the model %02x", when, k,
                   b[first + 2 * k], run->model.cell[k]);
        FUZZ_CHECK(b[first + 2 * k + 1] == attr, "%s: cell %zu has attribute %02x, want %02x", when, k,
                   b[first + 2 * k + 1], attr);
    }
}

// Before key number taken (1-based) reaches the editor: the keys before it acted.
void BeforeKey(int taken) {
    run->taken = taken;
    size_t upTo = static_cast<size_t>(taken - 1);
    FUZZ_CHECK(run->modelled <= upTo, "keys taken out of order");
    while (run->modelled < upTo) {
        uint8_t c = CodeOf(KeyAt(run->modelled));
        FUZZ_CHECK(!IsExit(c), "the editor read on after the exit key %u (key %zu)", c, run->modelled + 1);
        run->model.Key(c);
        ++run->modelled;
    }
    CheckScreen(tv::kEditing, "while editing");
    FUZZ_CHECK(bios::CursorRow() == run->row, "cursor on row %u, the field is on row %u", bios::CursorRow(), run->row);
    int at = bios::CursorCol() - run->col;
    FUZZ_CHECK(at == run->model.p, "cursor at field position %d, the model at %d", at, run->model.p);
    FUZZ_CHECK(at >= 0 && at <= run->len, "cursor at field position %d of %u cells", at, run->len);
    FUZZ_CHECK(bios::CursorVisible(), "the cursor is hidden while editing");
    FUZZ_CHECK(script::Beeps() == run->model.bells, "%d bells, the model %d", script::Beeps(), run->model.bells);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    static Run r;
    run = &r;
    r.row = static_cast<uint8_t>(data[0] % 25);
    r.col = static_cast<uint8_t>(data[1] % 79);
    r.len = static_cast<uint8_t>(1 + data[2] % (79 - r.col));  // the cell after the field is on the row
    r.colour = kColours[data[3] % 4];
    bool colour = (data[4] & 1) == 0;
    size_t p = 5;

    script::Reset(colour);
    tv::ResetScreenState();
    tv::DetectVideo();
    uint8_t* b = bios::TextBuffer();
    for (size_t i = 0; i < bios::kTextBufferSize; ++i)
        b[i] = static_cast<uint8_t>(i % 2 == 0 ? i * 7 + 3 : i * 13 + 1);
    r.model = Model();
    for (uint8_t k = 0; k < r.len; ++k) {
        uint8_t ch = p < size ? data[p++] : ' ';
        tv::PutCell(ch, r.row, static_cast<uint8_t>(r.col + k), tv::kHighlight);
        r.model.cell.push_back(ch);
    }
    memcpy(r.before, b, sizeof r.before);

    r.keys.clear();
    while (p < size) {
        uint8_t k = data[p++];
        if (k < 0x80) {
            r.keys.push_back(k);
        } else if (k < 0xE0) {
            r.keys.push_back(kNamedKeys[(k - 0x80u) % kNamedCount]);
        } else if (p + 1 < size) {
            r.keys.push_back(static_cast<uint16_t>(data[p] | data[p + 1] << 8));
            p += 2;
        }
    }
    for (uint16_t k : r.keys) script::PushKey(k);
    r.modelled = 0;
    r.taken = 0;
    script::SetReadHook(BeforeKey);

    tv::Text s;
    memset(&s, 0xEE, sizeof s);
    uint8_t exitKey = 0;
    tv::EditLine(s, r.len, r.row, r.col, r.colour, exitKey);
    script::SetReadHook(nullptr);

    // The edit ended on the key last taken, the first exit key of the stream.
    FUZZ_CHECK(r.taken >= 1 && r.modelled == static_cast<size_t>(r.taken - 1), "%d keys taken, %zu modelled", r.taken, r.modelled);
    uint8_t want = CodeOf(KeyAt(r.modelled));
    FUZZ_CHECK(IsExit(want), "the edit ended on key %zu (code %u), not an exit key", r.modelled + 1, want);
    FUZZ_CHECK(exitKey == want, "exit key %u, the key that ended the edit was %u", exitKey, want);
    FUZZ_CHECK(s.len == r.len, "S has %u characters, the field %u", s.len, r.len);
    for (size_t k = 0; k < r.len; ++k)
        FUZZ_CHECK(s.ch[k] == r.model.cell[k], "S[%zu] is %02x, the model %02x", k, s.ch[k], r.model.cell[k]);
    CheckScreen(r.colour, "after the edit");
    FUZZ_CHECK(script::Beeps() == r.model.bells, "%d bells, the model %d", script::Beeps(), r.model.bells);
    FUZZ_CHECK(!bios::CursorVisible(), "the cursor is still shown after the edit");
    return 0;
}
