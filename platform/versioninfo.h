// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <optional>

namespace norva::platform {

// An executable carries its file version as an ELF note written at build time by the CMake
// function norva_embed_version (cmake/NorvaVersion.cmake): section ".note.norva.version", note
// owner "NORVA", type 1, whose descriptor is laid out as Windows' VS_FIXEDFILEINFO (signature
// 0xFEEF04BD, structure version, FileVersionMS = a<<16|b, FileVersionLS = c<<16|d, ...).
inline constexpr char kVersionNoteSection[] = ".note.norva.version";
inline constexpr char kVersionNoteOwner[] = "NORVA";
inline constexpr quint32 kVersionNoteType = 1;
inline constexpr quint32 kFixedFileInfoSignature = 0xFEEF04BD;

// The 64-bit file version (FileVersionMS << 32 | FileVersionLS) of the ELF file at
// `executablePath`; nullopt when the file cannot be read, is not ELF, or carries no version.
std::optional<quint64> readFileVersion(const QString& executablePath);

namespace detail {
// The same, from the file's bytes (32- and 64-bit ELF, either byte order). Every offset is
// checked against the bytes, so a truncated or hostile file gives nullopt.
std::optional<quint64> fileVersionFromElf(QByteArrayView image);
}  // namespace detail

}  // namespace norva::platform
