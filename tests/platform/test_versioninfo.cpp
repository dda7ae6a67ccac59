// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include "platform/versioninfo.h"

namespace norva::platform {
namespace {

// Checks that a version stored in an ELF note is read back, and that other, cut or damaged files
// give nothing or at least do no harm. ElfBuilder makes small images in memory for
// detail::fileVersionFromElf, while readFileVersion gets real paths, among them a helper program
// that carries this same version. A builder's fields are set first, then build() lays out the
// image from them. Each part of a version takes 16 bits, the first one highest.
constexpr quint64 kHelperVersion = 0x0002000A0003000Full;  // 2.10.3.15

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// The file is closed when f goes out of scope on return, so a reader given the path finds all the
// bytes written.
QString writeTemp(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
  const QString path = dir.filePath(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(bytes);
  return path;
}

// Builds small ELF files by hand, to reach the layouts the build machine does not produce
// (32-bit, big endian, no section headers).
struct ElfBuilder {
  bool wide = true;
  bool bigEndian = false;
  bool sections = true;
  bool segment = true;
  // Puts a foreign note ahead of ours, so that the reader has to step over it by its sizes.
  bool otherNoteFirst = true;
  // Six bytes: the five letters and the closing NUL, which an ELF note counts in its name size.
  QByteArray owner = QByteArray("NORVA", 6);
  quint32 noteType = 1;
  quint32 signature = 0xFEEF04BD;
  quint64 version = kHelperVersion;

  QByteArray image;

  // Writes the low width bytes of v in the chosen byte order, growing the image with zeros when
  // needed. For v = 0x0102 and width 2, the shifts are 0 then 8 in little endian (02 01), and 8
  // then 0 in big endian (01 02).
  void put(qsizetype at, quint64 v, int width) {
    if (image.size() < at + width) image.resize(at + width, '\0');
    for (int i = 0; i < width; ++i) {
      const int shift = 8 * (bigEndian ? width - 1 - i : i);
      image[at + i] = static_cast<char>((v >> shift) & 0xFF);
    }
  }
  void putBytes(qsizetype at, const QByteArray& bytes) {
    if (image.size() < at + bytes.size()) image.resize(at + bytes.size(), '\0');
    image.replace(at, bytes.size(), bytes);
  }
  // Appends one ELF note and returns the offset just past it, where the next one can start. The
  // size field holds the name's true length, but the words begin at the next multiple of 4: a
  // 6-byte name takes 8 bytes.
  qsizetype note(qsizetype at, const QByteArray& name, quint32 type, const QList<quint32>& desc) {
    put(at, static_cast<quint64>(name.size()), 4);
    put(at + 4, static_cast<quint64>(desc.size() * 4), 4);
    put(at + 8, type, 4);
    putBytes(at + 12, name);
    qsizetype pos = at + 12 + (name.size() + 3) / 4 * 4;
    for (quint32 word : desc) {
      put(pos, word, 4);
      pos += 4;
    }
    return pos;
  }

  // Lays out the file header, the notes, the section names, three section headers and one program
  // header, in that order, each offset following from the one before. The image is started afresh,
  // so a builder can be used again.
  QByteArray build() {
    image = QByteArray(wide ? 64 : 52, '\0');
    putBytes(0, QByteArray("\x7f"
                           "ELF",
                           4));
    image[4] = wide ? 2 : 1;
    image[5] = bigEndian ? 2 : 1;
    image[6] = 1;
    put(16, 2, 2);  // ET_EXEC

    // Lies beyond both header sizes, 64 and 52 bytes, and is a multiple of 4 as notes need.
    const qsizetype notes = 0x100;
    qsizetype end = notes;
    if (otherNoteFirst) end = note(end, QByteArray("GNU", 4), 3, {1, 2, 3, 4, 5});
    QList<quint32> fixed = {signature,
                            0x10000,
                            static_cast<quint32>(version >> 32),
                            static_cast<quint32>(version),
                            0,
                            0,
                            0x3F,
                            0,
                            0x40004,
                            1,
                            0,
                            0,
                            0};
    end = note(end, owner, noteType, fixed);

    // The length is given because the text holds NULs. The two names start at offsets 1 and 11,
    // the values passed to section() below; any change here must be carried over there.
    const QByteArray names("\0.shstrtab\0.note.norva.version\0", 31);
    const qsizetype namesAt = end;
    putBytes(namesAt, names);
    // Rounds up to a multiple of 8. With the default fields the names end at 395, so the section
    // headers start at 400.
    const qsizetype shoff = (namesAt + names.size() + 7) / 8 * 8;
    const int shentsize = wide ? 64 : 40;
    const qsizetype phoff = shoff + 3 * shentsize;
    const int phentsize = wide ? 56 : 32;

    // Fills one section header. The two ELF classes order the fields alike but give them other
    // widths, hence a pair of offsets for each.
    auto section = [&](int index, quint32 name, quint32 type, quint64 offset, quint64 size) {
      const qsizetype at = shoff + index * shentsize;
      put(at, name, 4);
      put(at + 4, type, 4);
      put(at + (wide ? 24 : 16), offset, wide ? 8 : 4);
      put(at + (wide ? 32 : 20), size, wide ? 8 : 4);
      put(at + (wide ? 48 : 32), 4, wide ? 8 : 4);
    };
    // ELF reserves entry 0 as an empty section, so the real ones start at 1.
    section(0, 0, 0, 0, 0);
    section(1, 11, 7, static_cast<quint64>(notes), static_cast<quint64>(end - notes));
    section(2, 1, 3, static_cast<quint64>(namesAt), static_cast<quint64>(names.size()));
    // PT_NOTE
    put(phoff, 4, 4);
    put(phoff + (wide ? 8 : 4), static_cast<quint64>(notes), wide ? 8 : 4);
    put(phoff + (wide ? 32 : 16), static_cast<quint64>(end - notes), wide ? 8 : 4);
    put(phoff + (wide ? 48 : 28), 4, wide ? 8 : 4);

    // Both tables are in the image whatever the flags say. Turning one off only zeroes its offset
    // and count in the file header, so a reader must go by the header to see it as absent.
    if (wide) {
      put(32, segment ? static_cast<quint64>(phoff) : 0, 8);
      put(40, sections ? static_cast<quint64>(shoff) : 0, 8);
      put(54, static_cast<quint64>(phentsize), 2);
      put(56, segment ? 1 : 0, 2);
      put(58, static_cast<quint64>(shentsize), 2);
      put(60, sections ? 3 : 0, 2);
      // Index of the section that holds the names, the third one written above.
      put(62, 2, 2);
    } else {
      put(28, segment ? static_cast<quint64>(phoff) : 0, 4);
      put(32, sections ? static_cast<quint64>(shoff) : 0, 4);
      put(42, static_cast<quint64>(phentsize), 2);
      put(44, segment ? 1 : 0, 2);
      put(46, static_cast<quint64>(shentsize), 2);
      put(48, sections ? 3 : 0, 2);
      put(50, 2, 2);
    }
    return image;
  }
};

TEST(VersionInfoTest, ReadsTheVersionEmbeddedAtBuildTime) {
  EXPECT_EQ(readFileVersion(QStringLiteral(NORVA_VERSIONED_HELPER)), kHelperVersion);
}

TEST(VersionInfoTest, FilesWithoutVersion) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QStringList paths = {
      QCoreApplication::applicationFilePath(),  // this test carries no version
      QStringLiteral("/bin/true"),
      writeTemp(dir, QStringLiteral("text.txt"), "just some text\n"),
      writeTemp(dir, QStringLiteral("empty"), QByteArray()),
      writeTemp(dir, QStringLiteral("magic-only"),
                QByteArray("\x7f"
                           "ELF",
                           4)),
      dir.filePath(QStringLiteral("missing")),
      dir.path(),  // a folder
      QStringLiteral("/dev/null"),
  };
  // These fail at different points: some cannot be opened as files, some are empty or stop after
  // the magic, and others are whole programs without the note.
  for (const QString& path : paths) {
    EXPECT_EQ(readFileVersion(path), std::nullopt) << path.toStdString();
  }
}

TEST(VersionInfoTest, HandBuiltLayouts) {
  struct Case {
    const char* what;
    bool wide, bigEndian, sections, segment, otherNoteFirst;
  };
  const Case cases[] = {
      {"64-bit little endian", true, false, true, true, true},
      {"32-bit little endian", false, false, true, true, true},
      {"64-bit big endian", true, true, true, true, false},
      {"32-bit big endian", false, true, true, true, true},
      {"sections only", true, false, true, false, false},
      {"stripped of section headers", true, false, false, true, true},
      {"32-bit stripped", false, false, false, true, false},
  };
  for (const Case& c : cases) {
    ElfBuilder b;
    b.wide = c.wide;
    b.bigEndian = c.bigEndian;
    b.sections = c.sections;
    b.segment = c.segment;
    b.otherNoteFirst = c.otherNoteFirst;
    // Differs from the builder's default, so the result must come from the field set here.
    b.version = 0x0001000100000000ull;  // 1.1.0.0
    EXPECT_EQ(detail::fileVersionFromElf(b.build()), 0x0001000100000000ull) << c.what;
  }
}

// The first three builders each spoil one mark of a version note and leave the rest valid. The
// signature is off by one only.
TEST(VersionInfoTest, OtherNotesAreNotVersions) {
  ElfBuilder wrongOwner;
  wrongOwner.owner = QByteArray("NORVB", 6);
  ElfBuilder wrongType;
  wrongType.noteType = 2;
  ElfBuilder wrongSignature;
  wrongSignature.signature = 0xFEEF04BC;
  // The note itself is still in the bytes, but no table leads to it; a plain search for its
  // content would wrongly find it.
  ElfBuilder nothing;
  nothing.sections = false;
  nothing.segment = false;
  for (ElfBuilder* b : {&wrongOwner, &wrongType, &wrongSignature, &nothing}) {
    EXPECT_EQ(detail::fileVersionFromElf(b->build()), std::nullopt);
  }
}

TEST(VersionInfoTest, TruncatedFilesGiveNothing) {
  for (bool wide : {true, false}) {
    ElfBuilder b;
    b.wide = wide;
    const QByteArray full = b.build();
    // Shows that the whole image is readable, without which the cuts below would prove nothing.
    ASSERT_EQ(detail::fileVersionFromElf(full), kHelperVersion);
    for (qsizetype n = 0; n < full.size(); ++n) {
      // Copied, so that a read past the end is a read past the allocation.
      const QByteArray cut(full.constData(), n);
      const auto v = detail::fileVersionFromElf(cut);
      // A version may still be found: the program header comes last, so a cut there leaves the
      // section headers intact. What must not come out is a different version.
      EXPECT_TRUE(!v || *v == kHelperVersion) << n;
    }
  }
  // The real program cut at a few places, read from disk.
  const QByteArray helper = readAll(QStringLiteral(NORVA_VERSIONED_HELPER));
  // Also shows that the helper was read at all, and keeps each cut below positive and shorter than
  // the file.
  ASSERT_GT(helper.size(), 4096);
  QTemporaryDir dir;
  for (qsizetype n : {qsizetype{3}, qsizetype{52}, qsizetype{64}, qsizetype{1000},
                      helper.size() / 2, helper.size() - 64, helper.size() - 1}) {
    const QString path = writeTemp(dir, QStringLiteral("cut-%1").arg(n), helper.left(n));
    const auto v = readFileVersion(path);
    EXPECT_TRUE(!v || *v == kHelperVersion) << n;
  }
}

TEST(VersionInfoTest, CorruptedFilesDoNotCrash) {
  const QByteArray helper = readAll(QStringLiteral(NORVA_VERSIONED_HELPER));
  ElfBuilder b;
  const QList<QByteArray> originals = {helper, b.build()};
  // A fixed seed gives the same damage on every run, so a failure can be repeated.
  QRandomGenerator rng(20050307);
  for (const QByteArray& original : originals) {
    for (int round = 0; round < 400; ++round) {
      QByteArray bytes = original;
      // Hit the headers most: that is where offsets and counts live.
      const int flips = 1 + static_cast<int>(rng.bounded(8));
      for (int i = 0; i < flips; ++i) {
        // About half the changes fall in the first 128 bytes, the others anywhere in the file.
        const qsizetype limit = rng.bounded(2) ? qMin<qsizetype>(bytes.size(), 128) : bytes.size();
        bytes[static_cast<qsizetype>(rng.bounded(static_cast<quint32>(limit)))] =
            static_cast<char>(rng.bounded(256));
      }
      (void)detail::fileVersionFromElf(bytes);
    }
  }
  // Counts and offsets at their largest.
  for (int field : {32, 40, 54, 56, 58, 60, 62}) {
    QByteArray bytes = b.build();
    // The fields from 54 on are two bytes wide, the two offsets before them eight. These positions
    // fit the 64-bit header, which the builder makes by default.
    for (int i = 0; i < (field >= 54 ? 2 : 8); ++i) bytes[field + i] = '\xff';
    (void)detail::fileVersionFromElf(bytes);
  }
}

}  // namespace
}  // namespace norva::platform
