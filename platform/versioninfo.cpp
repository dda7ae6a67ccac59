// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/versioninfo.h"

#include <sys/stat.h>

#include <QFile>
#include <cstring>

namespace norva::platform {

namespace {

// Reads a version number from a note inside an ELF executable. The file is loaded whole, its
// header gives the places of the section and segment tables, and the note is looked for by section
// name first, then in the note segments. Both searches end in the same walk over notes, and their
// reads go through one bounds-checked reader that must be told the word size and byte order
// beforehand. Damaged or unsuitable input gives nullopt.
constexpr quint32 kSectionNoBits = 8;  // SHT_NOBITS: no bytes in the file
constexpr quint32 kSegmentNote = 4;    // PT_NOTE
constexpr quint64 kXIndex = 0xFFFF;    // SHN_XINDEX

// A view of the image, not a copy: the bytes must outlive the reader. `read` gives nullopt outside
// the image, so code that dereferences its result at once relies on a range check made earlier.
class ElfReader {
 public:
  explicit ElfReader(QByteArrayView image) : image_(image) {}

  bool within(quint64 offset, quint64 length) const {
    const auto size = static_cast<quint64>(image_.size());
    // Subtracting after the first test avoids the overflow that offset + length could have. In a
    // 100-byte image, offset 96 with length 8 fails because 8 > 4.
    return offset <= size && length <= size - offset;
  }

  std::optional<quint64> read(quint64 offset, int width) const {
    if (!within(offset, static_cast<quint64>(width))) return std::nullopt;
    quint64 v = 0;
    for (int i = 0; i < width; ++i) {
      // Takes the most significant byte first, which is the last one in a little-endian file: 34
      // 12 gives 0x12, then 0x1234.
      const auto byte = static_cast<quint64>(static_cast<uchar>(image_[static_cast<qsizetype>(
          offset + static_cast<quint64>(bigEndian_ ? i : width - 1 - i))]));
      v = v << 8 | byte;
    }
    return v;
  }

  // A word that is 4 bytes in ELF32 and 8 in ELF64.
  std::optional<quint64> addr(quint64 offset) const { return read(offset, wide_ ? 8 : 4); }

  bool is64() const { return wide_; }
  void setLayout(bool wide, bool bigEndian) {
    wide_ = wide;
    bigEndian_ = bigEndian;
  }

  // The NUL-terminated name at `offset` inside the region [start, start + size).
  bool nameEquals(quint64 start, quint64 size, quint64 offset, const char* name) const {
    // The NUL is compared too, so a longer name that merely starts with `name` does not match.
    const quint64 length = std::strlen(name) + 1;
    if (offset > size || length > size - offset || !within(start + offset, length)) return false;
    return std::memcmp(image_.data() + start + offset, name, length) == 0;
  }

 private:
  QByteArrayView image_;
  bool wide_ = true;
  bool bigEndian_ = false;
};

// Integer division drops the remainder: for alignment 4, 5 gives 8 / 4 * 4 = 8, and 8 gives 11 / 4
// * 4 = 8. `alignment` must not be 0.
quint64 alignUp(quint64 v, quint64 alignment) {
  return (v + alignment - 1) / alignment * alignment;
}

// Walks the notes in [start, start + size) looking for ours.
std::optional<quint64> versionFromNotes(const ElfReader& elf, quint64 start, quint64 size,
                                        quint64 alignment) {
  if (!elf.within(start, size)) return std::nullopt;
  // Files may state 0 or 1 here; all but 8 count as 4, which also keeps alignUp from dividing by
  // zero.
  alignment = alignment == 8 ? 8 : 4;
  const quint64 ownerLength = std::strlen(kVersionNoteOwner) + 1;
  quint64 pos = 0;
  // A note starts with three 4-byte words. `pos` never passes `size`, so the subtraction cannot
  // wrap and the three reads stay inside the region checked above.
  while (size - pos >= 12) {
    const quint64 nameSize = *elf.read(start + pos, 4);
    const quint64 descSize = *elf.read(start + pos + 4, 4);
    const quint64 type = *elf.read(start + pos + 8, 4);
    const quint64 nameAt = pos + 12;
    // With alignment 4, a 5-byte name and a 16-byte descriptor at pos 0, the name is at 12, the
    // descriptor at 20 and the next note at 36.
    const quint64 descAt = nameAt + alignUp(nameSize, alignment);
    const quint64 next = descAt + alignUp(descSize, alignment);
    // A note reaching past the region ends the walk, as its sizes cannot lead to a next one.
    if (descAt > size || next > size || descSize > size - descAt) return std::nullopt;
    // Sixteen bytes are needed because the words at 0, 8 and 12 of the descriptor are read.
    if (nameSize == ownerLength && type == kVersionNoteType && descSize >= 16 &&
        elf.nameEquals(start, size, nameAt, kVersionNoteOwner) &&
        elf.read(start + descAt, 4) == kFixedFileInfoSignature) {
      const quint64 ms = *elf.read(start + descAt + 8, 4);
      const quint64 ls = *elf.read(start + descAt + 12, 4);
      // The first word becomes the upper half: 0x00010002 and 0x00030004 give 0x0001000200030004.
      return ms << 32 | ls;
    }
    if (next <= pos) return std::nullopt;
    pos = next;
  }
  return std::nullopt;
}

// Fields are widened to 64 bits so that the searches serve both ELF classes.
struct Header {
  quint64 phoff, shoff, phentsize, phnum, shentsize, shnum, shstrndx;
};

// `name` is an offset into the section name table, not the text itself.
struct Section {
  quint64 name, type, offset, size, link, align;
};

std::optional<Section> sectionAt(const ElfReader& elf, const Header& h, quint64 index) {
  if (index >= h.shnum || h.shoff == 0) return std::nullopt;
  // shentsize was checked to hold a whole header; the product cannot overflow a real file.
  if (index > (~quint64{0} - h.shoff) / h.shentsize) return std::nullopt;
  const quint64 at = h.shoff + index * h.shentsize;
  // One check of the whole header covers the reads below, since the caller has made sure that
  // shentsize is at least 64 or 40 bytes.
  if (!elf.within(at, h.shentsize)) return std::nullopt;
  Section s{};
  s.name = *elf.read(at, 4);
  s.type = *elf.read(at + 4, 4);
  if (elf.is64()) {
    s.offset = *elf.read(at + 24, 8);
    s.size = *elf.read(at + 32, 8);
    s.link = *elf.read(at + 40, 4);
    s.align = *elf.read(at + 48, 8);
  } else {
    s.offset = *elf.read(at + 16, 4);
    s.size = *elf.read(at + 20, 4);
    s.link = *elf.read(at + 24, 4);
    s.align = *elf.read(at + 32, 4);
  }
  return s;
}

std::optional<quint64> versionFromSections(const ElfReader& elf, Header h) {
  if (h.shoff == 0 || h.shentsize < (elf.is64() ? 64u : 40u)) return std::nullopt;
  // Extended numbering: the real counts live in section 0.
  if (h.shnum == 0 || h.shstrndx == kXIndex) {
    // sectionAt refuses an index not below shnum, so a count of 0 is raised to 1 to let section 0
    // be read. `h` is a copy, and the segment search does not see these changes.
    h.shnum = std::max<quint64>(h.shnum, 1);
    const auto zero = sectionAt(elf, h, 0);
    if (!zero) return std::nullopt;
    if (h.shnum == 1 && zero->size > 0) h.shnum = zero->size;
    if (h.shstrndx == kXIndex) h.shstrndx = zero->link;
  }
  const auto names = sectionAt(elf, h, h.shstrndx);
  if (!names || names->type == kSectionNoBits || !elf.within(names->offset, names->size)) {
    return std::nullopt;
  }
  for (quint64 i = 0; i < h.shnum; ++i) {
    const auto s = sectionAt(elf, h, i);
    if (!s) break;  // past the end of the file: no later header can be read either
    if (s->type == kSectionNoBits) continue;
    if (!elf.nameEquals(names->offset, names->size, s->name, kVersionNoteSection)) continue;
    // A section of the right name without a usable note does not end the search.
    if (auto v = versionFromNotes(elf, s->offset, s->size, s->align)) return v;
  }
  return std::nullopt;
}

// A file whose section headers were stripped still has its note segments.
std::optional<quint64> versionFromSegments(const ElfReader& elf, const Header& h) {
  if (h.phoff == 0 || h.phentsize < (elf.is64() ? 56u : 32u)) return std::nullopt;
  for (quint64 i = 0; i < h.phnum; ++i) {
    // Dividing tests whether the offset below would wrap before it is computed.
    if (i > (~quint64{0} - h.phoff) / h.phentsize) break;
    const quint64 at = h.phoff + i * h.phentsize;
    if (!elf.within(at, h.phentsize)) break;
    if (*elf.read(at, 4) != kSegmentNote) continue;
    quint64 offset, size, align;
    if (elf.is64()) {
      offset = *elf.read(at + 8, 8);
      // This is the segment's size in the file, not in memory, because the notes are read from the
      // file's bytes.
      size = *elf.read(at + 32, 8);
      align = *elf.read(at + 48, 8);
    } else {
      offset = *elf.read(at + 4, 4);
      size = *elf.read(at + 16, 4);
      align = *elf.read(at + 28, 4);
    }
    if (auto v = versionFromNotes(elf, offset, size, align)) return v;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

std::optional<quint64> fileVersionFromElf(QByteArrayView image) {
  // 52 bytes is a full ELF32 header; the longer ELF64 one is checked for once the class is known.
  if (image.size() < 52 || std::memcmp(image.data(),
                                       "\x7f"
                                       "ELF",
                                       4) != 0)
    return std::nullopt;
  const auto elfClass = static_cast<uchar>(image[4]);
  const auto byteOrder = static_cast<uchar>(image[5]);
  if ((elfClass != 1 && elfClass != 2) || (byteOrder != 1 && byteOrder != 2)) return std::nullopt;
  ElfReader elf(image);
  // Must come before the first read, which depends on the byte order.
  elf.setLayout(elfClass == 2, byteOrder == 2);
  if (elf.is64() && image.size() < 64) return std::nullopt;
  Header h{};
  // The size checks above cover these reads: the last field ends at byte 64 here and at 52 in the
  // other branch.
  if (elf.is64()) {
    h.phoff = *elf.read(32, 8);
    h.shoff = *elf.read(40, 8);
    h.phentsize = *elf.read(54, 2);
    h.phnum = *elf.read(56, 2);
    h.shentsize = *elf.read(58, 2);
    h.shnum = *elf.read(60, 2);
    h.shstrndx = *elf.read(62, 2);
  } else {
    h.phoff = *elf.read(28, 4);
    h.shoff = *elf.read(32, 4);
    h.phentsize = *elf.read(42, 2);
    h.phnum = *elf.read(44, 2);
    h.shentsize = *elf.read(46, 2);
    h.shnum = *elf.read(48, 2);
    h.shstrndx = *elf.read(50, 2);
  }
  if (auto v = versionFromSections(elf, h)) return v;
  return versionFromSegments(elf, h);
}

}  // namespace detail

std::optional<quint64> readFileVersion(const QString& executablePath) {
  // Only regular files: opening a FIFO or a device could block or have side effects.
  struct stat st {};
  if (::stat(QFile::encodeName(executablePath).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  // Read rather than mapped: a file cut short while mapped would kill us with SIGBUS.
  constexpr qint64 kMaxExecutableSize = qint64{1} << 30;
  if (st.st_size <= 0 || st.st_size > kMaxExecutableSize) return std::nullopt;
  QFile file(executablePath);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // readAll sizes its buffer from the file; a read with a large cap would allocate the cap.
  const QByteArray image = file.readAll();
  // The file may have grown since stat, so the limit is applied again to what was read.
  if (image.size() > kMaxExecutableSize) return std::nullopt;
  return detail::fileVersionFromElf(image);
}

}  // namespace norva::platform
