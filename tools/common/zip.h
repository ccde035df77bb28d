// The ZIP writer of the tools: one archive built in memory, entry by entry
// (local header and data as each is added; the central directory and the end
// record at the end), deflated with zlib or stored. Every entry carries one DOS
// date and time. An entry's bytes are pulled from a source a piece at a time,
// so a large input costs no more memory than what the archive itself holds,
// and a limit on the archive's size stops an entry as soon as it cannot fit.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>

namespace tools {

class ZipWriter {
  public:
    enum Method {
        kStored,   // the bytes as they are
        kSmaller,  // deflated, unless storing is no larger
    };
    // Up to n bytes of an entry into buffer: the count, 0 at its end, -1 on a failure.
    using Source = std::function<long(uint8_t* buffer, size_t n)>;

    // An archive of at most limit bytes, central directory and end record
    // included (the comment is not).
    ZipWriter(uint16_t dosDate, uint16_t dosTime, size_t limit = SIZE_MAX);

    // Adds an entry: "" on success, kTooLarge when the archive would pass its
    // limit, kSourceFailed when source failed, else the reason. The archive is
    // unchanged when an entry fails.
    std::string Add(const std::string& name, const Source& source, Method method);
    std::string Add(const std::string& name, const std::string& bytes, Method method);

    // The whole archive with this comment (at most 65,535 bytes). The writer is
    // done then.
    std::string Finish(const std::string& comment);

    static const char kTooLarge[];
    static const char kSourceFailed[];

  private:
    uint16_t date_, time_;
    size_t limit_;
    std::string local_;    // local headers and data so far
    std::string central_;  // central directory entries so far
    uint32_t count_ = 0;
};

}  // namespace tools
