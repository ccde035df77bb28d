// A DOS file date and time (function 5701h's packing: years from 1980, month,
// day; hours, minutes, seconds / 2) as the fields of a local time. Pure, so that
// the release tool dates the files it extracts exactly as the file layer does.
#pragma once
#include <stdint.h>
#include <string.h>
#include <time.h>

namespace dos {

inline struct tm DosTimeFields(uint16_t date, uint16_t time) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = (date >> 9) + 80;
    tm.tm_mon = ((date >> 5) & 15) - 1;
    tm.tm_mday = date & 31;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    tm.tm_sec = (time & 31) * 2;
    tm.tm_isdst = -1;  // the host's rules for that day
    return tm;
}

}  // namespace dos
