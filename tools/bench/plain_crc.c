/* The reference for the integrity scan's speed: the four check values computed
 * the plain way, in C written apart from the installer's code, one byte at a
 * time through a CRC table, one whole pass over each chunk per check value.
 * MSB-first CRC-16, polynomial 1021h; each value starts from its own register,
 * leaves out the bytes at one position of every 256 in a chunk (1-based) and is
 * XORed with its mask at the end of every chunk of 16,384 bytes. */
#include "plain_crc.h"

static unsigned short table[256];

static void MakeTable(void) {
    for (int i = 0; i < 256; ++i) {
        unsigned r = (unsigned)i << 8;
        for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000u) ? (r << 1) ^ 0x1021u : r << 1;
        table[i] = (unsigned short)r;
    }
}

void PlainChecks(const unsigned char* data, size_t size, unsigned short out[4]) {
    static const unsigned short start[4] = {0x5A17, 0x0E6B, 0xB4C9, 0x7702};
    static const unsigned char excluded[4] = {0x21, 0x6E, 0xA9, 0xF3};
    static const unsigned short mask[4] = {0xC3D2, 0x3B81, 0x96F4, 0x4E2D};
    const size_t chunk = 16384;
    MakeTable();
    for (int k = 0; k < 4; ++k) out[k] = start[k];
    for (size_t off = 0; off < size; off += chunk) {
        size_t n = size - off < chunk ? size - off : chunk;
        for (int k = 0; k < 4; ++k) {
            unsigned reg = out[k];
            for (size_t i = 1; i <= n; ++i)
                if ((i & 255u) != excluded[k]) reg = (table[(reg >> 8) ^ data[off + i - 1]] ^ (reg << 8)) & 0xFFFFu;
            out[k] = (unsigned short)(reg ^ mask[k]);
        }
    }
}
