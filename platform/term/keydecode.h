// Terminal input to PC key words. A pure decoder: the terminal backend feeds it
// the bytes it reads and tells it when a short wait brought nothing more; the
// decoder does no I/O and keeps all its state in a Decoder value.
//
// A key word holds the character in its low byte and the scan code in its high
// byte; function and cursor keys have character 0 and their scan code.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace keydecode {

constexpr int kMaxSequence = 32;  // longest sequence kept; longer ones are skipped to their end

struct Decoder {
    uint8_t pending[kMaxSequence];  // bytes of a key not yet complete
    uint8_t count;                  // how many of them
    bool skipping;                  // inside an over-long control sequence: drop to its final byte
};

// Forgets everything pending.
void Reset(Decoder& d);

// Feeds n bytes; writes the keys they complete to keys[] and returns how many.
// Pre: keys has room for n + kMaxSequence entries.
int Feed(Decoder& d, const uint8_t* bytes, size_t n, uint16_t* keys);

// True while the bytes fed so far end inside a key (a lone ESC, part of a
// sequence or of a UTF-8 character): the caller waits briefly and then calls
// Timeout if nothing more came.
bool Pending(const Decoder& d);

// No more bytes came: finishes what is pending (a lone ESC is ESC, ESC and one
// key is that key with Alt, a broken sequence is dropped). Returns the number of
// keys written; afterwards nothing is pending. Pre: keys has room for kMaxSequence.
int Timeout(Decoder& d, uint16_t* keys);

}  // namespace keydecode
